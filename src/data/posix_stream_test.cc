#include "data/posix_stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dos_tree.h"

namespace morvelix {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Streams opened through the services on the host tree: text and binary modes, lines,
// blocks and their reads that save work, writes and the end of a stream.
class PosixStreamTest : public DosTreeTest {};

TEST_F(PosixStreamTest, TextReadDropsCarriageReturnsAndEndsAtCtrlZ) {
  const std::string bytes =
      "one\r\ntwo\r\r\nth\rree\r\nfour\x1a"
      "after\r\n";
  temp_.write("drive/UP/LOG.TXT", bytes);

  auto lines = open_or_fail("C:\\UP\\LOG.TXT", OpenMode::kTextRead);
  EXPECT_EQ(read_each_line(*lines),
            (std::vector<std::string>{"one\n", "two\n", "three\n", "four"}));
  auto text = open_or_fail("C:\\UP\\LOG.TXT", OpenMode::kTextRead);
  EXPECT_EQ(read_all(*text), "one\ntwo\nthree\nfour");
  auto binary = open_or_fail("C:\\UP\\LOG.TXT", OpenMode::kBinaryRead);
  EXPECT_EQ(read_all(*binary), bytes);
}

TEST_F(PosixStreamTest, TextReadEndsAtCtrlZAlsoWithBlocksBehindIt) {
  temp_.write("drive/UP/LOG.TXT", "kept\r\n\x1a" + std::string(300000, 'x') + "\n");
  auto lines = open_or_fail("C:\\UP\\LOG.TXT", OpenMode::kTextRead);
  EXPECT_EQ(read_each_line(*lines), (std::vector<std::string>{"kept\n"}));
  auto text = open_or_fail("C:\\UP\\LOG.TXT", OpenMode::kTextRead);
  EXPECT_EQ(read_all(*text), "kept\n");
}

TEST_F(PosixStreamTest, TextReadKeepingLineEndsGivesTextModesLines) {
  // Files of some 1 MiB blocks: blocks kept as read sit beside blocks that hold what only
  // text mode may give (a lone CR, a CR LF cut by a block's end, a Ctrl-Z). With every CR
  // LF made a newline, the bytes given are those read() gives, and no other CR is left.
  constexpr std::size_t kBlock = 1024 * 1024;
  auto lines_to = [](std::size_t size) {
    std::string bytes;
    for (int i = 0; bytes.size() < size; ++i) bytes += "line " + std::to_string(i) + "\r\n";
    bytes.resize(size);
    return bytes;
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"CR LF lines only", lines_to(3 * kBlock + 100)},
      {"a lone CR in the second block",
       lines_to(kBlock + 5000) + "lo\rne\r\n" + lines_to(2 * kBlock)},
      {"a CR LF cut by the first block's end",
       std::string(kBlock - 1, 'x') + "\r\n" + lines_to(kBlock)},
      {"a CR ending the file", lines_to(2 * kBlock) + "\r"},
      {"a Ctrl-Z in the third block", lines_to(2 * kBlock + 7) + "\x1a" + lines_to(kBlock)},
      {"a Ctrl-Z after the first block", lines_to(kBlock) + "\x1a" + lines_to(100)},
  };
  for (const Case& c : cases) {
    temp_.write("drive/UP/LOG.TXT", c.bytes);
    for (bool line_first : {false, true}) {
      auto text = open_or_fail("C:\\UP\\LOG.TXT", OpenMode::kTextRead);
      auto kept = open_or_fail("C:\\UP\\LOG.TXT", OpenMode::kTextRead);
      std::string given;
      std::string_view line;
      if (line_first) {  // then the first bytes come from what the stream read ahead
        ASSERT_TRUE(kept->read_line(line)) << c.name;
        given = line;
      }
      auto buffer = std::make_unique<char[]>(kBlock);
      while (std::size_t count = read_keeping_line_ends(*kept, buffer.get(), kBlock)) {
        given.append(buffer.get(), count);
      }
      EXPECT_FALSE(kept->failed()) << c.name;
      std::string joined;
      for (std::size_t i = 0; i < given.size(); ++i) {
        if (given[i] == '\r' && i + 1 < given.size() && given[i + 1] == '\n') continue;
        joined += given[i];
      }
      EXPECT_EQ(joined.find('\r'), std::string::npos) << c.name;
      const std::string expected = read_all(*text);
      EXPECT_EQ(joined.size(), expected.size()) << c.name;
      EXPECT_TRUE(joined == expected) << c.name << (line_first ? ", after a line" : "");
    }
  }
}

TEST_F(PosixStreamTest, TextReadWatchingForANeedleClearsOnlyWhereItIsNot) {
  // Blocks of CR LF lines, kept as read or translated, with the needle here and there: in a
  // block kept as read the stream clears every offset up to the needle, or up to where a
  // whole needle no longer fits; in every block no needle begins at an offset it clears.
  constexpr std::size_t kBlock = 1024 * 1024;
  constexpr std::string_view kNeedle = " Upload ";
  auto lines_to = [](std::size_t size) {
    std::string bytes;
    for (int i = 0; bytes.size() < size; ++i) bytes += "line " + std::to_string(i) + "\r\n";
    bytes.resize(size);
    return bytes;
  };
  const std::string needle(kNeedle);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"no needle", lines_to(2 * kBlock + 100)},
      {"in the second block", lines_to(kBlock + 5000) + needle + lines_to(kBlock)},
      {"twice in a block", lines_to(300) + needle + lines_to(700) + needle + lines_to(kBlock)},
      {"beginning a block", lines_to(kBlock) + needle + lines_to(1000)},
      {"across a block's end", lines_to(kBlock - 3) + needle + lines_to(1000)},
      {"in the last bytes", lines_to(kBlock + 5000) + needle},
      {"beside a lone CR", lines_to(kBlock + 10) + "a\rb" + needle + lines_to(kBlock)},
      {"after a Ctrl-Z", lines_to(kBlock + 10) + "\x1a" + needle + lines_to(100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_.write("drive/UP/LOG.TXT", c.bytes);
    auto stream = open_or_fail("C:\\UP\\LOG.TXT", OpenMode::kTextRead);
    auto buffer = std::make_unique<char[]>(kBlock);
    std::size_t at = 0;  // where the block read begins in the file
    std::size_t needle_free = 0;
    while (std::size_t count =
               read_watching_for(*stream, buffer.get(), kBlock, kNeedle, needle_free)) {
      const std::string_view given(buffer.get(), count);
      const std::size_t found = given.find(kNeedle);
      EXPECT_TRUE(found == std::string_view::npos || found >= needle_free) << "block at " << at;
      if (given == std::string_view(c.bytes).substr(at, count)) {  // kept as read
        EXPECT_EQ(needle_free, std::min(found, count - (kNeedle.size() - 1))) << "block at " << at;
      }
      at += kBlock;
    }
    EXPECT_FALSE(stream->failed());
  }
}

TEST_F(PosixStreamTest, TextReadOfAFileOfNothingButCarriageReturnsIsEmpty) {
  temp_.write("drive/UP/CR.TXT", std::string(200000, '\r'));
  auto stream = open_or_fail("C:\\UP\\CR.TXT", OpenMode::kTextRead);
  std::string_view line;
  EXPECT_FALSE(stream->read_line(line));
  EXPECT_EQ(read_all(*stream), "");
}

TEST_F(PosixStreamTest, TextWriteStoresNewlinesAsCrLfAndEmptiesTheFile) {
  temp_.write("drive/UP/LIST.TXT", "an older and longer content\r\n");
  auto stream = open_or_fail("C:\\UP\\LIST.TXT", OpenMode::kTextWrite);
  EXPECT_TRUE(stream->write("a\nb\n"));
  EXPECT_TRUE(stream->write("\nc"));
  EXPECT_TRUE(stream->close());
  EXPECT_EQ(temp_.read("drive/UP/LIST.TXT"), "a\r\nb\r\n\r\nc");
}

TEST_F(PosixStreamTest, BinaryModesPassBytesUnchanged) {
  const std::string bytes = std::string("a\r\nb\n\x1a\r\0z", 10);
  temp_.write("drive/UP/BIN.DAT", bytes);
  auto reader = open_or_fail("C:\\UP\\BIN.DAT", OpenMode::kBinaryRead);
  EXPECT_EQ(read_all(*reader), bytes);

  auto updater = open_or_fail("C:\\UP\\BIN.DAT", OpenMode::kBinaryUpdate);
  EXPECT_TRUE(updater->write("\n\n"));
  EXPECT_TRUE(updater->close());
  EXPECT_EQ(temp_.read("drive/UP/BIN.DAT"), "\n\n" + bytes.substr(2));
}

TEST_F(PosixStreamTest, ReadLineAssemblesLinesAcrossBlocks) {
  // Lines of every length up to some thousands, lines of about a block's length (1 MiB) and
  // one of several blocks, and a last line without newline: line ends fall at many block
  // offsets. Read line by line, they are the same lines.
  constexpr std::size_t kBlock = 1024 * 1024;
  std::string text;
  for (std::size_t length = 0; length < 3000; length += 7) text += std::string(length, 'a') + "\n";
  for (std::size_t length = kBlock - 3; length <= kBlock + 2; ++length) {
    text += std::string(length, 'b') + "\n";
  }
  text += std::string(3 * kBlock + 5, 'c') + "\n\n";
  text += "last line without newline";
  temp_.write("drive/UP/LONG.LOG", text);

  auto binary = open_or_fail("C:\\UP\\LONG.LOG", OpenMode::kBinaryRead);
  EXPECT_EQ(read_each_line(*binary), split_lines(text));

  // The same lines in text mode from CR LF line ends, a CR also falling on block ends.
  std::string dos_text;
  for (char c : text) dos_text += c == '\n' ? std::string("\r\n") : std::string(1, c);
  temp_.write("drive/UP/DOS.LOG", dos_text);
  auto translated = open_or_fail("C:\\UP\\DOS.LOG", OpenMode::kTextRead);
  EXPECT_EQ(read_each_line(*translated), split_lines(text));
  auto whole = open_or_fail("C:\\UP\\DOS.LOG", OpenMode::kTextRead);
  EXPECT_EQ(read_all(*whole), text);
}

TEST_F(PosixStreamTest, ReadLineGivesTheLastLineWithoutNewlineAsItIs) {
  temp_.write("drive/UP/END.LOG", "first\nC:\\UP\\GAME.ZIP");
  auto stream = open_or_fail("C:\\UP\\END.LOG", OpenMode::kTextRead);
  EXPECT_EQ(read_each_line(*stream), (std::vector<std::string>{"first\n", "C:\\UP\\GAME.ZIP"}));
}

TEST_F(PosixStreamTest, BinaryUpdateWritesInPlaceKeepingTheFileLength) {
  std::string original(1024, '\0');
  for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<char>(i * 7 + 3);
  temp_.write("drive/EXITINFO.BBS", original);

  auto stream = open_or_fail("C:\\exitinfo.bbs", OpenMode::kBinaryUpdate);
  char counters[2];
  ASSERT_TRUE(stream->seek(373));
  ASSERT_EQ(stream->read(counters, 2), 2u);
  EXPECT_EQ(std::string(counters, 2), original.substr(373, 2));
  ASSERT_TRUE(stream->seek(377));
  EXPECT_TRUE(stream->write("UP"));
  // Bytes read ahead are dropped: a write after a read lands right behind what was taken.
  ASSERT_TRUE(stream->seek(0));
  ASSERT_EQ(stream->read(counters, 2), 2u);
  EXPECT_TRUE(stream->write("XY"));
  ASSERT_EQ(stream->read(counters, 2), 2u);
  EXPECT_EQ(std::string(counters, 2), original.substr(4, 2));
  EXPECT_TRUE(stream->close());

  std::string expected = original;
  expected.replace(377, 2, "UP");
  expected.replace(2, 2, "XY");
  EXPECT_EQ(temp_.read("drive/EXITINFO.BBS"), expected);
}

TEST_F(PosixStreamTest, AStreamRefusesWhatItsModeDoesNotAllow) {
  auto reader = open_or_fail("C:\\UP\\A.TXT", OpenMode::kTextRead);
  EXPECT_FALSE(reader->write("x"));
  auto binary_reader = open_or_fail("C:\\UP\\A.TXT", OpenMode::kBinaryRead);
  EXPECT_FALSE(binary_reader->write("x"));
  auto writer = open_or_fail("C:\\UP\\B.TXT", OpenMode::kTextWrite);
  char byte;
  EXPECT_EQ(writer->read(&byte, 1), 0u);
  std::string_view line;
  EXPECT_FALSE(writer->read_line(line));
  EXPECT_EQ(temp_.read("drive/UP/A.TXT"), "file a");
}

TEST_F(PosixStreamTest, AClosedStreamFailsEveryCall) {
  auto stream = open_or_fail("C:\\UP\\A.TXT", OpenMode::kBinaryUpdate);
  EXPECT_TRUE(stream->close());
  char byte;
  std::string_view line;
  EXPECT_EQ(stream->read(&byte, 1), 0u);
  EXPECT_FALSE(stream->read_line(line));
  EXPECT_FALSE(stream->write("x"));
  EXPECT_FALSE(stream->seek(0));
  EXPECT_FALSE(stream->flush(false));
  EXPECT_FALSE(stream->close());
  EXPECT_EQ(temp_.read("drive/UP/A.TXT"), "file a");
}

TEST_F(PosixStreamTest, FlushHandsDataToTheFileAndAStreamLetGoClosesItself) {
  auto stream = open_or_fail("C:\\UP\\NEW.TXT", OpenMode::kTextWrite);
  EXPECT_TRUE(stream->write("flushed\n"));
  EXPECT_TRUE(stream->flush(true));
  EXPECT_EQ(temp_.read("drive/UP/NEW.TXT"), "flushed\r\n");
  EXPECT_TRUE(stream->write("buffered\n"));
  stream.reset();
  EXPECT_EQ(temp_.read("drive/UP/NEW.TXT"), "flushed\r\nbuffered\r\n");
}

TEST_F(PosixStreamTest, WritesLargerThanABlockArriveWhole) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
  auto stream = open_or_fail("C:\\UP\\BIG.TXT", OpenMode::kTextWrite);
  for (std::size_t at = 0; at < text.size(); at += 1000) {
    EXPECT_TRUE(stream->write(std::string_view(text).substr(at, 1000)));
  }
  EXPECT_TRUE(stream->close());
  auto reader = open_or_fail("C:\\UP\\BIG.TXT", OpenMode::kTextRead);
  EXPECT_EQ(read_all(*reader), text);
}

}  // namespace
}  // namespace morvelix
