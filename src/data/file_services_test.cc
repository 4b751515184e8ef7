#include "data/file_services.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>

#include "data/dos_path.h"
#include "data/text_rules.h"
#include "doubles.h"

namespace morvelix {
namespace {

using morvelix::testing::TempDir;
namespace fs = std::filesystem;

// Every byte `stream` still gives, read in pieces of an odd size.
std::string read_all(Stream& stream) {
  std::string bytes;
  char piece[333];
  while (std::size_t count = stream.read(piece, sizeof piece)) bytes.append(piece, count);
  return bytes;
}

std::vector<std::string> read_each_line(Stream& stream) {
  std::vector<std::string> lines;
  std::string_view line;
  while (stream.read_line(line)) lines.emplace_back(line);
  return lines;
}

// `text` cut after each newline, a last piece without one kept.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    std::size_t end = std::min(text.find('\n'), text.size() - 1) + 1;
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return lines;
}

// True when `path` is `directory` followed by a temporary name: MVX, five of 0-9 and A-Z,
// and .TMP.
bool is_temporary_path(std::string_view path, std::string_view directory) {
  if (!path.starts_with(directory)) return false;
  std::string_view name = path.substr(directory.size());
  constexpr std::string_view kPrefix = ".MVX", kSuffix = ".TMP";
  if (name.size() != kPrefix.size() + 5 + kSuffix.size() || !name.starts_with(kPrefix) ||
      !name.ends_with(kSuffix)) {
    return false;
  }
  return std::all_of(name.begin() + kPrefix.size(), name.end() - kSuffix.size(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); });
}

std::vector<std::string> entries_of(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A host tree: drive C: is <temp>/drive, holding FILES (GAME.ZIP, MIXED.TXT, Mixed.Txt),
// UP (A.TXT, B.TXT) and AREA (empty); relative paths are taken from the drive.
class FileServicesTest : public ::testing::Test {
 protected:
  FileServicesTest() {
    temp_.write("drive/FILES/GAME.ZIP", "zip bytes");
    temp_.write("drive/FILES/MIXED.TXT", "upper");
    temp_.write("drive/FILES/Mixed.Txt", "mixed");
    temp_.write("drive/UP/A.TXT", "file a");
    temp_.write("drive/UP/B.TXT", "file b");
    fs::create_directories(at("drive/AREA"));
    environment_["MORVELIX_DRIVE_C"] = at("drive");
    files_ = make_dos_file_services(environment_, at("drive"));
  }

  // The Linux path of `relative` in the temporary directory.
  std::string at(const std::string& relative) const {
    return relative.empty() ? temp_.path().string() : (temp_.path() / relative).string();
  }

  std::unique_ptr<Stream> open_or_fail(std::string_view path, OpenMode mode) {
    auto stream = files_->open(path, mode);
    EXPECT_NE(stream, nullptr) << path;
    return stream;
  }

  TempDir temp_;
  Environment environment_;
  std::unique_ptr<FileServices> files_;
};

// --- Open modes ------------------------------------------------------------------------

TEST(ParseOpenModeTest, KnowsTheProgramsModesOnly) {
  struct Case {
    const char* text;
    std::optional<OpenMode> mode;
  };
  const Case cases[] = {
      {"r", OpenMode::kTextRead},   {"rt", OpenMode::kTextRead},   {"w", OpenMode::kTextWrite},
      {"wt", OpenMode::kTextWrite}, {"rb", OpenMode::kBinaryRead}, {"rb+", OpenMode::kBinaryUpdate},
      {"", std::nullopt},           {"a", std::nullopt},           {"r+", std::nullopt},
      {"wb", std::nullopt},         {"RB", std::nullopt},          {"r+b", std::nullopt},
      {"rb+x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_open_mode(c.text), c.mode) << c.text;
}

// --- Path rules ------------------------------------------------------------------------

TEST_F(FileServicesTest, AnUnmappedDriveNamesNothingForAnyOperation) {
  EXPECT_EQ(files_->open("D:\\FILES\\GAME.ZIP", OpenMode::kBinaryRead), nullptr);
  EXPECT_EQ(files_->open("D:\\FILES\\NEW.TXT", OpenMode::kTextWrite), nullptr);
  EXPECT_EQ(files_->find_first("D:\\FILES\\GAME.*"), std::nullopt);
  EXPECT_FALSE(files_->rename("D:\\UP\\A.TXT", "D:\\UP\\C.TXT"));
  EXPECT_FALSE(files_->replace("D:\\UP\\A.TXT", "D:\\UP\\B.TXT"));
  EXPECT_FALSE(files_->remove("D:\\UP\\A.TXT"));
  EXPECT_EQ(files_->identify("D:\\UP\\A.TXT"), std::nullopt);
  EXPECT_EQ(files_->lock_directory("D:\\UP", 0), nullptr);
  std::string path;
  EXPECT_EQ(files_->create_temporary("D:\\UP", OpenMode::kTextWrite, path), nullptr);
  EXPECT_EQ(entries_of(at("drive/UP")), (std::vector<std::string>{"A.TXT", "B.TXT"}));
}

// --- Text and binary modes -------------------------------------------------------------

TEST_F(FileServicesTest, TextReadDropsCarriageReturnsAndEndsAtCtrlZ) {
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

TEST_F(FileServicesTest, TextReadEndsAtCtrlZAlsoWithBlocksBehindIt) {
  temp_.write("drive/UP/LOG.TXT", "kept\r\n\x1a" + std::string(300000, 'x') + "\n");
  auto lines = open_or_fail("C:\\UP\\LOG.TXT", OpenMode::kTextRead);
  EXPECT_EQ(read_each_line(*lines), (std::vector<std::string>{"kept\n"}));
  auto text = open_or_fail("C:\\UP\\LOG.TXT", OpenMode::kTextRead);
  EXPECT_EQ(read_all(*text), "kept\n");
}

TEST_F(FileServicesTest, TextReadKeepingLineEndsGivesTextModesLines) {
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

TEST_F(FileServicesTest, TextReadWatchingForANeedleClearsOnlyWhereItIsNot) {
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

TEST_F(FileServicesTest, TextReadOfAFileOfNothingButCarriageReturnsIsEmpty) {
  temp_.write("drive/UP/CR.TXT", std::string(200000, '\r'));
  auto stream = open_or_fail("C:\\UP\\CR.TXT", OpenMode::kTextRead);
  std::string_view line;
  EXPECT_FALSE(stream->read_line(line));
  EXPECT_EQ(read_all(*stream), "");
}

TEST_F(FileServicesTest, TextWriteStoresNewlinesAsCrLfAndEmptiesTheFile) {
  temp_.write("drive/UP/LIST.TXT", "an older and longer content\r\n");
  auto stream = open_or_fail("C:\\UP\\LIST.TXT", OpenMode::kTextWrite);
  EXPECT_TRUE(stream->write("a\nb\n"));
  EXPECT_TRUE(stream->write("\nc"));
  EXPECT_TRUE(stream->close());
  EXPECT_EQ(temp_.read("drive/UP/LIST.TXT"), "a\r\nb\r\n\r\nc");
}

TEST_F(FileServicesTest, BinaryModesPassBytesUnchanged) {
  const std::string bytes = std::string("a\r\nb\n\x1a\r\0z", 10);
  temp_.write("drive/UP/BIN.DAT", bytes);
  auto reader = open_or_fail("C:\\UP\\BIN.DAT", OpenMode::kBinaryRead);
  EXPECT_EQ(read_all(*reader), bytes);

  auto updater = open_or_fail("C:\\UP\\BIN.DAT", OpenMode::kBinaryUpdate);
  EXPECT_TRUE(updater->write("\n\n"));
  EXPECT_TRUE(updater->close());
  EXPECT_EQ(temp_.read("drive/UP/BIN.DAT"), "\n\n" + bytes.substr(2));
}

TEST_F(FileServicesTest, ACreatedFileKeepsTheCaseGivenUnlessTheNameExists) {
  auto created = open_or_fail("c:\\up\\NewName.Txt", OpenMode::kTextWrite);
  EXPECT_TRUE(created->close());
  auto existing = open_or_fail("C:\\up\\a.txt", OpenMode::kTextWrite);
  EXPECT_TRUE(existing->write("new\n"));
  EXPECT_TRUE(existing->close());
  EXPECT_EQ(entries_of(at("drive/UP")),
            (std::vector<std::string>{"A.TXT", "B.TXT", "NewName.Txt"}));
  EXPECT_EQ(temp_.read("drive/UP/A.TXT"), "new\r\n");
}

TEST_F(FileServicesTest, ReadLineAssemblesLinesAcrossBlocks) {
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

TEST_F(FileServicesTest, ReadLineGivesTheLastLineWithoutNewlineAsItIs) {
  temp_.write("drive/UP/END.LOG", "first\nC:\\UP\\GAME.ZIP");
  auto stream = open_or_fail("C:\\UP\\END.LOG", OpenMode::kTextRead);
  EXPECT_EQ(read_each_line(*stream), (std::vector<std::string>{"first\n", "C:\\UP\\GAME.ZIP"}));
}

TEST_F(FileServicesTest, BinaryUpdateWritesInPlaceKeepingTheFileLength) {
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

TEST_F(FileServicesTest, OpensExistingRegularFilesOnly) {
  ASSERT_EQ(::mkfifo(at("drive/UP/PIPE").c_str(), 0600), 0);
  const OpenMode modes[] = {OpenMode::kTextRead, OpenMode::kTextWrite, OpenMode::kBinaryRead,
                            OpenMode::kBinaryUpdate};
  for (OpenMode mode : modes) {
    SCOPED_TRACE(static_cast<int>(mode));
    EXPECT_EQ(files_->open("C:\\UP", mode), nullptr);
    EXPECT_EQ(files_->open("C:\\UP\\PIPE", mode), nullptr);
    EXPECT_EQ(files_->open("/dev/null", mode), nullptr);
  }
  EXPECT_EQ(files_->open("C:\\UP\\MISSING.TXT", OpenMode::kTextRead), nullptr);
  EXPECT_EQ(files_->open("C:\\UP\\MISSING.TXT", OpenMode::kBinaryRead), nullptr);
  EXPECT_EQ(files_->open("C:\\UP\\MISSING.TXT", OpenMode::kBinaryUpdate), nullptr);
  EXPECT_EQ(files_->open("C:\\NOPE\\NEW.TXT", OpenMode::kTextWrite), nullptr);
  EXPECT_FALSE(temp_.exists("drive/UP/MISSING.TXT"));
}

TEST_F(FileServicesTest, AStreamRefusesWhatItsModeDoesNotAllow) {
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

TEST_F(FileServicesTest, AClosedStreamFailsEveryCall) {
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

TEST_F(FileServicesTest, FlushHandsDataToTheFileAndAStreamLetGoClosesItself) {
  auto stream = open_or_fail("C:\\UP\\NEW.TXT", OpenMode::kTextWrite);
  EXPECT_TRUE(stream->write("flushed\n"));
  EXPECT_TRUE(stream->flush(true));
  EXPECT_EQ(temp_.read("drive/UP/NEW.TXT"), "flushed\r\n");
  EXPECT_TRUE(stream->write("buffered\n"));
  stream.reset();
  EXPECT_EQ(temp_.read("drive/UP/NEW.TXT"), "flushed\r\nbuffered\r\n");
}

TEST_F(FileServicesTest, WritesLargerThanABlockArriveWhole) {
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

// --- Find first ------------------------------------------------------------------------

TEST_F(FileServicesTest, FindFirstFindsRegularFilesOfTheBaseNameUnderAnyExtension) {
  struct Case {
    std::vector<std::string> entries;  // in AREA; a trailing '/' makes a directory
    const char* pattern;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {{"GAME.ZIP"}, "C:\\AREA\\GAME.*", "GAME.ZIP"},
      {{"game.arj"}, "C:\\AREA\\GAME.*", "game.arj"},
      {{"GAME"}, "c:\\area\\game.*", "GAME"},
      {{"GAME.TAR.GZ"}, "C:/AREA/Game.*", "GAME.TAR.GZ"},
      {{"GAME."}, "C:\\AREA\\GAME.*", "GAME."},
      {{"GAMEBAR.ZIP", "GAM.ZIP", "GAME_ZIP"}, "C:\\AREA\\GAME.*", std::nullopt},
      {{".GAME.ZIP", ".GAME"}, "C:\\AREA\\.GAME.*", std::nullopt},
      {{"GAME.ZIP/", "GAME/"}, "C:\\AREA\\GAME.*", std::nullopt},
      {{"GAME.ZIP/", "GAME.ARJ"}, "C:\\AREA\\GAME.*", "GAME.ARJ"},
      {{"A.B.C", "A.BC"}, "C:\\AREA\\A.B.*", "A.B.C"},
      // NAME is taken literally: '*' and '?' in it are characters.
      {{"G*ME.ZIP"}, "C:\\AREA\\G*ME.*", "G*ME.ZIP"},
      {{"GAME.ZIP"}, "C:\\AREA\\G*ME.*", std::nullopt},
      {{"GAME.ZIP"}, "C:\\AREA\\G?ME.*", std::nullopt},
      {{"GAME.ZIP"}, "C:\\AREA\\*.*", std::nullopt},
      {{"GAME.ZIP"}, "C:\\AREA\\.*", std::nullopt},
      // Only NAME.* is a pattern; a missing directory or drive holds nothing.
      {{"GAME.ZIP"}, "C:\\AREA\\GAME.ZIP", std::nullopt},
      {{"GAME.ZIP"}, "C:\\AREA\\GAME*", std::nullopt},
      {{"GAME.ZIP"}, "C:\\NOPE\\GAME.*", std::nullopt},
      {{"GAME.ZIP"}, "D:\\AREA\\GAME.*", std::nullopt},
      // Without a drive, from the current directory.
      {{"GAME.ZIP"}, "AREA\\GAME.*", "GAME.ZIP"},
      {{"GAME.ZIP"}, "..\\drive\\AREA\\GAME.*", "GAME.ZIP"},
  };
  for (const Case& c : cases) {
    fs::remove_all(at("drive/AREA"));
    fs::create_directories(at("drive/AREA"));
    for (const std::string& entry : c.entries) {
      if (entry.back() == '/') {
        fs::create_directories(at("drive/AREA/" + entry));
      } else {
        temp_.write("drive/AREA/" + entry, entry);  // its size is its name's length
      }
    }
    auto services = make_dos_file_services(environment_, at("drive"));
    std::optional<FoundFile> found = services->find_first(c.pattern);
    ASSERT_EQ(found.has_value(), c.found.has_value()) << c.pattern << " in " << c.entries[0];
    // find_all finds what find_first does, and nothing where it finds nothing.
    std::vector<FoundFile> all = services->find_all(c.pattern);
    ASSERT_EQ(all.empty(), !found) << c.pattern;
    if (found) {
      EXPECT_EQ(found->name, *c.found) << c.pattern;
      EXPECT_EQ(found->size, static_cast<std::int64_t>(c.found->size())) << c.pattern;
      EXPECT_EQ(all.front().name, found->name) << c.pattern;
      EXPECT_EQ(all.size(), 1u) << c.pattern;
    }
  }
}

TEST_F(FileServicesTest, FindFirstGivesTheFirstMatchInDirectoryOrder) {
  for (int i = 0; i < 30; ++i) temp_.write("drive/AREA/DUP." + std::to_string(100 + i), "x");
  temp_.write("drive/AREA/OTHER.ZIP", "x");
  std::optional<std::string> first;
  for (const auto& entry : fs::directory_iterator(at("drive/AREA"))) {
    if (entry.path().filename().string().starts_with("DUP.")) {
      first = entry.path().filename().string();
      break;
    }
  }
  std::optional<FoundFile> found = files_->find_first("C:\\AREA\\dup.*");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->name, first);
}

TEST_F(FileServicesTest, FindAllGivesEveryMatchInDirectoryOrder) {
  for (int i = 0; i < 30; ++i) temp_.write("drive/AREA/DUP." + std::to_string(100 + i), "x");
  temp_.write("drive/AREA/DUP", "xy");
  temp_.write("drive/AREA/DUPE.ZIP", "x");
  temp_.write("drive/AREA/.DUP.ZIP", "x");
  fs::create_directories(at("drive/AREA/DUP.DIR"));
  std::vector<std::string> expected;
  for (const auto& entry : fs::directory_iterator(at("drive/AREA"))) {
    std::string name = entry.path().filename().string();
    if ((name == "DUP" || name.starts_with("DUP.")) && entry.is_regular_file()) {
      expected.push_back(name);
    }
  }
  ASSERT_EQ(expected.size(), 31u);
  std::vector<std::string> names;
  for (const FoundFile& file : files_->find_all("C:\\AREA\\dup.*")) {
    names.push_back(file.name);
    EXPECT_EQ(file.size, file.name == "DUP" ? 2 : 1);
  }
  EXPECT_EQ(names, expected);
}

TEST_F(FileServicesTest, FindFirstFollowsLinksToFilesButFindsNoDevicesOrPipes) {
  ASSERT_EQ(::mkfifo(at("drive/AREA/PIPE.ZIP").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", at("drive/AREA/NULL.ZIP"));
  fs::create_symlink(at("drive/UP"), at("drive/AREA/UPDIR.ZIP"));
  fs::create_symlink(at("drive/FILES/GAME.ZIP"), at("drive/AREA/LINK.ZIP"));
  EXPECT_EQ(files_->find_first("C:\\AREA\\PIPE.*"), std::nullopt);
  EXPECT_EQ(files_->find_first("C:\\AREA\\NULL.*"), std::nullopt);
  EXPECT_EQ(files_->find_first("C:\\AREA\\UPDIR.*"), std::nullopt);
  std::optional<FoundFile> link = files_->find_first("C:\\AREA\\LINK.*");
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->name, "LINK.ZIP");
  EXPECT_EQ(link->size, 9);
}

// What a find-first reports, as one text: "NAME SIZE", or "none".
// Hands `directories` to the services' listing ahead, one at a time: how many it took.
std::size_t list_ahead(FileServices& files, const std::vector<std::string>& directories) {
  std::size_t given = 0;
  files.list_ahead([&](std::string& directory) {
    if (given == directories.size()) return false;
    directory = directories[given++];
    return true;
  });
  return given;
}

std::string found_text(const std::optional<FoundFile>& found) {
  return found ? found->name + " " + std::to_string(found->size) : "none";
}

// What search_names gives in `directory` for `names` (each looked for, nothing skipped), and
// for `padding` names that no entry has: the identity and, by name, the files found. With
// few names it holds them against the directory's keys; padded, once the names outnumber
// its keys, the keys against the names.
struct NamesAnswer {
  std::string identity;
  std::map<std::string, std::vector<std::string>> found;
};
NamesAnswer search_names_text(FileServices& files, const std::string& directory,
                              const std::vector<std::string>& names, std::size_t padding,
                              NameMatches matches) {
  NameBatch batch;
  for (const std::string& name : names) batch.add(name, std::nullopt);
  for (std::size_t i = 0; i < padding; ++i) {
    std::string unmatched(1, '\x01');  // no entry's name begins with it
    batch.add(unmatched + std::to_string(i), std::nullopt);
  }
  std::vector<NameFound> found;
  NamesAnswer answer;
  std::optional<FileIdentity> identity = files.search_names(directory, batch, matches, found);
  answer.identity =
      identity ? std::to_string(identity->device) + ":" + std::to_string(identity->inode) : "none";
  for (const std::string& name : names) answer.found[name];
  for (const NameFound& one : found) {
    EXPECT_LT(one.index, names.size()) << directory;
    if (one.index < names.size()) answer.found[names[one.index]].push_back(found_text(one.file));
  }
  return answer;
}

TEST_F(FileServicesTest, FindFirstKeepsGivingTheAnswersOfAFreshLookup) {
  // Many names sharing prefixes, in one directory asked again and again through the same
  // services: each answer is that of services that never listed the directory before.
  const std::vector<std::string> bases = {"A", "a", "A.B", "a.b", "A..B", "AB", "B", "A.B.C"};
  std::vector<std::string> patterns;
  for (const std::string& base : bases) {
    for (const char* tail : {"", ".ZIP", ".B", ".b.C", ".", "..X"}) {
      temp_.write("drive/AREA/" + base + tail, base + tail);
    }
    patterns.push_back("C:\\AREA\\" + base + ".*");
  }
  for (const char* other : {"A.B.*", "A..*", "A.b.c.*", "ab.ZIP.*", "A.B.C.B.*", "C.*"}) {
    patterns.push_back(std::string("C:\\AREA\\") + other);
  }
  for (int round = 0; round < 2; ++round) {
    for (const std::string& pattern : patterns) {
      auto fresh = make_dos_file_services(environment_, at("drive"));
      EXPECT_EQ(found_text(files_->find_first(pattern)), found_text(fresh->find_first(pattern)))
          << pattern;
    }
  }
}

TEST_F(FileServicesTest, FindFirstSeesWhatTheServicesAndOthersChange) {
  // Drive D: is the same directory as C:, so a change through one spelling must show in the
  // answers for the other.
  environment_["MORVELIX_DRIVE_D"] = at("drive");
  files_ = make_dos_file_services(environment_, at("drive"));
  temp_.write("drive/AREA/DUP.ARJ", "arj");
  temp_.write("drive/AREA/dup.zip", "zip!");
  auto expect_fresh_answers = [&](const char* step) {
    for (const char* pattern : {"C:\\AREA\\DUP.*", "D:\\area\\dup.*", "C:\\AREA\\NEW.*",
                                "C:\\AREA\\OUTSIDE.*", "C:\\UP\\A.*"}) {
      auto fresh = make_dos_file_services(environment_, at("drive"));
      EXPECT_EQ(found_text(files_->find_first(pattern)), found_text(fresh->find_first(pattern)))
          << step << ": " << pattern;
    }
  };
  expect_fresh_answers("listed");
  std::optional<FoundFile> first = files_->find_first("C:\\AREA\\DUP.*");
  ASSERT_TRUE(first);
  EXPECT_TRUE(files_->remove("D:\\AREA\\" + first->name));
  expect_fresh_answers("removed the first match");
  EXPECT_NE(found_text(files_->find_first("C:\\AREA\\DUP.*")), "none");
  EXPECT_TRUE(files_->rename("C:\\UP\\A.TXT", "C:\\AREA\\NEW.TXT"));
  expect_fresh_answers("renamed into the directory");
  EXPECT_EQ(found_text(files_->find_first("C:\\AREA\\NEW.*")), "NEW.TXT 6");
  std::string temporary;
  auto stream = files_->create_temporary("C:\\AREA", OpenMode::kBinaryUpdate, temporary);
  ASSERT_TRUE(stream);
  EXPECT_TRUE(stream->write("replaced"));
  EXPECT_TRUE(stream->close());
  EXPECT_TRUE(files_->replace(temporary, "C:\\AREA\\NEW.TXT"));
  expect_fresh_answers("replaced");
  EXPECT_EQ(found_text(files_->find_first("C:\\AREA\\NEW.*")), "NEW.TXT 8");
  auto created = files_->open("D:\\AREA\\OUTSIDE.1", OpenMode::kTextWrite);
  ASSERT_TRUE(created);
  EXPECT_TRUE(created->close());
  expect_fresh_answers("created by an open for writing");
  EXPECT_EQ(found_text(files_->find_first("C:\\AREA\\OUTSIDE.*")), "OUTSIDE.1 0");
  // Another process adds a file; the directory's modification time moves on.
  temp_.write("drive/UP/A.LOG", "another");
  fs::remove(at("drive/UP/B.TXT"));
  fs::last_write_time(at("drive/UP"), fs::last_write_time(at("drive/UP")) + std::chrono::hours(1));
  expect_fresh_answers("changed by another process");
}

// What find-first gives with nothing kept: the path resolved by reading each directory, the
// directory then walked in order for the first regular file NAME or NAME.anything.
// What find_all gives with nothing kept, as texts ("NAME SIZE"), in directory order.
std::vector<std::string> plain_find_all(const Environment& environment, const std::string& current,
                                        std::string_view pattern) {
  const std::size_t name_start = last_component_start(pattern);
  std::string_view name = pattern.substr(name_start);
  if (!name.ends_with(".*")) return {};
  name.remove_suffix(2);
  std::optional<std::string> directory =
      resolve_dos_path(environment, pattern.substr(0, name_start), current);
  if (!directory) return {};
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(*directory, error)) {
    const std::string entry_name = entry.path().filename().string();
    if (entry_name.starts_with('.') || name.empty() ||
        !starts_with_ignoring_case(entry_name, name) ||
        (entry_name.size() > name.size() && entry_name[name.size()] != '.')) {
      continue;
    }
    struct stat status;
    if (::stat(entry.path().c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
      found.push_back(entry_name + " " + std::to_string(status.st_size));
    }
  }
  return found;
}

// What find_first gives with nothing kept, as a text: "NAME SIZE", or "none".
std::string plain_find_first(const Environment& environment, const std::string& current,
                             std::string_view pattern) {
  std::vector<std::string> found = plain_find_all(environment, current, pattern);
  return found.empty() ? "none" : found.front();
}

// What identify gives with nothing kept, as a text.
std::string plain_identity(const Environment& environment, const std::string& current,
                           std::string_view path) {
  std::optional<std::string> resolved = resolve_dos_path(environment, path, current);
  struct stat status;
  if (!resolved || ::stat(resolved->c_str(), &status) != 0) return "none";
  return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

std::string identity_text(const std::optional<FileIdentity>& identity) {
  return identity ? std::to_string(identity->device) + ":" + std::to_string(identity->inode)
                  : "none";
}

TEST_F(FileServicesTest, KeptListingsAndResolutionsGiveThePlainAnswersOnLowerCaseTrees) {
  // Lower-case directories under upper-case DOS paths, names that differ only in case, a
  // file where a directory is looked for, a hidden directory, a link, names with dots and
  // bytes above 127: through the same services, listed ahead, changed through them and by
  // another process, every answer is the one of a plain lookup.
  for (const char* name :
       {"game.zip", "GAME.ARJ", ".game.zip", "GAME.ZIP.BAK", "gamer.zip", "g\xE9me.zip", "Game"}) {
    temp_.write(std::string("drive/areas/area1/") + name, name);
  }
  temp_.write("drive/areas/Area1/GAME.LZH", "upper");
  temp_.write("drive/areas/area2.old/game", "no extension");
  temp_.write("drive/areas/AREA4", "a file, not a directory");
  temp_.write("drive/areas/.secret/GAME.ZIP", "hidden directory");
  fs::create_directories(at("drive/areas/area1/GAME.DIR"));
  fs::create_directory_symlink(at("drive/areas/area1"), at("drive/areas/area3"));
  std::vector<std::string> directories;
  for (const char* area : {"AREA1", "area1", "Area1", "aREA1", "AREA2.OLD", "AREA3", "AREA4",
                           ".SECRET", "AREA5", "MISSING"}) {
    directories.push_back(std::string("C:\\AREAS\\") + area + "\\");
  }
  directories.push_back("C:\\areas\\..\\AREAS\\AREA1\\");
  directories.push_back("C:\\UP\\");
  // Directories last changed long ago, so that their listings are kept and trusted.
  auto age = [&](const char* relative, std::chrono::minutes ago) {
    fs::last_write_time(at(relative), fs::file_time_type::clock::now() - ago);
  };
  for (const char* directory : {"drive", "drive/areas", "drive/areas/area1", "drive/areas/Area1",
                                "drive/areas/area2.old", "drive/areas/.secret", "drive/UP"}) {
    age(directory, std::chrono::minutes(60));
  }
  EXPECT_EQ(list_ahead(*files_, directories), directories.size());
  auto expect_plain_answers = [&](const char* step) {
    for (const std::string& directory : directories) {
      EXPECT_EQ(identity_text(files_->identify(directory)),
                plain_identity(environment_, at("drive"), directory))
          << step << ": " << directory;
      const std::vector<std::string> bases = {"GAME", "game", "gamer", "G\xE9ME", "GAME.ZIP",
                                              "NEW",  "A",    "",      ".GAME"};
      for (const std::string& base : bases) {
        const std::string pattern = directory + base + ".*";
        EXPECT_EQ(found_text(files_->find_first(pattern)),
                  plain_find_first(environment_, at("drive"), pattern))
            << step << ": " << pattern;
      }
      // The names looked for together, from either side, give the same answers.
      for (NameMatches matches : {NameMatches::kFirst, NameMatches::kEvery}) {
        for (std::size_t padding : {0, 40}) {
          NamesAnswer together = search_names_text(*files_, directory, bases, padding, matches);
          EXPECT_EQ(together.identity, plain_identity(environment_, at("drive"), directory))
              << step << ": " << directory;
          for (const std::string& base : bases) {
            std::vector<std::string> plain =
                plain_find_all(environment_, at("drive"), directory + base + ".*");
            if (matches == NameMatches::kFirst && !plain.empty()) plain.resize(1);
            EXPECT_EQ(together.found[base], plain)
                << step << ": " << directory << base << ".* among " << bases.size() + padding;
          }
        }
      }
    }
  };
  expect_plain_answers("listed ahead");
  expect_plain_answers("kept");
  EXPECT_TRUE(files_->remove("C:\\AREAS\\area1\\game.zip"));
  expect_plain_answers("removed through the services");
  EXPECT_TRUE(files_->rename("C:\\AREAS\\area1\\gamer.zip", "C:\\UP\\NEW.ZIP"));
  expect_plain_answers("renamed through the services");
  // Another process makes the directory an area path names, in both spellings, and adds a
  // file where a kept listing has none.
  temp_.write("drive/areas/area5/NEW.TXT", "area5");
  temp_.write("drive/areas/AREA5/NEW.ZIP", "AREA5");
  temp_.write("drive/areas/area1/a", "another");
  age("drive/areas", std::chrono::minutes(30));
  age("drive/areas/area1", std::chrono::minutes(30));
  expect_plain_answers("changed by another process");
}

TEST_F(FileServicesTest, ManyDirectoriesListedAheadGiveThePlainAnswers) {
  // More directories than are listed at one time: those listed in a later batch, the
  // missing ones among them and one named twice, answer as a plain lookup does.
  constexpr int kAreas = 700;
  std::vector<std::string> directories;
  for (int i = 0; i < kAreas; ++i) {
    const std::string name = "area" + std::to_string(i);
    if (i % 7 != 3)
      temp_.write("drive/areas/" + name + "/game" + std::to_string(i % 5) + ".zip", name);
    directories.push_back("C:\\AREAS\\" + (i % 2 == 0 ? name : "AREA" + std::to_string(i)) + "\\");
  }
  directories.push_back(directories[300]);
  for (int i = 0; i < kAreas; ++i) {
    if (i % 7 != 3) {
      fs::last_write_time(at("drive/areas/area" + std::to_string(i)),
                          fs::file_time_type::clock::now() - std::chrono::minutes(60));
    }
  }
  EXPECT_EQ(list_ahead(*files_, directories), directories.size());
  EXPECT_FALSE(files_->lists_ahead());
  for (const std::string& directory : directories) {
    for (const char* base : {"GAME0", "game3", "GAME4"}) {
      const std::string pattern = directory + base + ".*";
      EXPECT_EQ(found_text(files_->find_first(pattern)),
                plain_find_first(environment_, at("drive"), pattern))
          << pattern;
    }
  }
}

TEST_F(FileServicesTest, SearchNamesSkipsTheNamesOfTheDirectoryAndTheInactiveOnes) {
  temp_.write("drive/areas/GAME.ZIP", "game");
  temp_.write("drive/areas/SHAREWARE.TXT", "shareware");
  const std::optional<FileIdentity> areas = files_->identify("C:\\AREAS\\");
  ASSERT_TRUE(areas);
  for (std::size_t padding : {0, 10}) {
    NameBatch batch;
    const std::uint32_t skipped = batch.add("game", areas);
    const std::uint32_t other = batch.add("GAME", files_->identify("C:\\UP\\"));
    const std::uint32_t inactive = batch.add("SHAREWARE", std::nullopt);
    batch.set_active(inactive, false);
    for (std::size_t i = 0; i < padding; ++i) batch.add("NONE" + std::to_string(i), std::nullopt);
    std::vector<NameFound> found;
    EXPECT_EQ(files_->search_names("c:\\areas\\", batch, NameMatches::kFirst, found), areas);
    ASSERT_EQ(found.size(), 1u) << padding;
    EXPECT_EQ(found[0].index, other);
    EXPECT_EQ(found_text(found[0].file), "GAME.ZIP 4");
    EXPECT_NE(found[0].index, skipped);
  }
  NameBatch batch;
  batch.add("GAME", std::nullopt);
  std::vector<NameFound> found;
  EXPECT_EQ(files_->search_names("C:\\NONE\\", batch, NameMatches::kFirst, found), std::nullopt);
  EXPECT_TRUE(found.empty());
}

TEST_F(FileServicesTest, FindFirstSeesAnotherProcessChangeInTheSameTimestampStep) {
  // A file system whose directory times are coarse shows a change in the same step as the
  // listing by no change of the time at all.
  temp_.write("drive/AREA/OLD.ZIP", "old");
  EXPECT_EQ(found_text(files_->find_first("C:\\AREA\\NEW.*")), "none");
  const auto listed = fs::last_write_time(at("drive/AREA"));
  temp_.write("drive/AREA/NEW.ZIP", "new!");
  fs::last_write_time(at("drive/AREA"), listed);
  EXPECT_EQ(found_text(files_->find_first("C:\\AREA\\NEW.*")), "NEW.ZIP 4");
}

TEST_F(FileServicesTest, FindFirstSeesADirectoryAnotherProcessMakesOrRenames) {
  EXPECT_EQ(found_text(files_->find_first("C:\\NEWAREA\\GAME.*")), "none");
  temp_.write("drive/newarea/GAME.ZIP", "game");
  EXPECT_EQ(found_text(files_->find_first("C:\\NEWAREA\\GAME.*")), "GAME.ZIP 4");
  fs::rename(at("drive/newarea"), at("drive/Elsewhere"));
  temp_.write("drive/NewArea/GAME.ARJ", "arj");
  EXPECT_EQ(found_text(files_->find_first("C:\\NEWAREA\\GAME.*")), "GAME.ARJ 3");
}

// --- Rename, replace, remove, identify -------------------------------------------------

TEST_F(FileServicesTest, RenameMovesAFileAlsoIntoAnotherDirectoryOfTheDrive) {
  EXPECT_TRUE(files_->rename("C:\\UP\\A.TXT", "c:\\up\\NewCase.Txt"));
  EXPECT_EQ(temp_.read("drive/UP/NewCase.Txt"), "file a");
  EXPECT_TRUE(files_->rename("C:\\up\\newcase.txt", "C:\\FILES\\MOVED.TXT"));
  EXPECT_EQ(temp_.read("drive/FILES/MOVED.TXT"), "file a");
  EXPECT_EQ(entries_of(at("drive/UP")), (std::vector<std::string>{"B.TXT"}));
}

TEST_F(FileServicesTest, RenameNeverReplacesAndNeverCrossesDrives) {
  environment_["MORVELIX_DRIVE_D"] = at("drive");  // another letter for the same directory
  auto services = make_dos_file_services(environment_, at("drive"));
  EXPECT_FALSE(services->rename("C:\\UP\\A.TXT", "C:\\UP\\B.TXT"));
  EXPECT_FALSE(services->rename("C:\\UP\\A.TXT", "C:\\up\\b.txt"));
  EXPECT_FALSE(services->rename("C:\\UP\\A.TXT", "D:\\UP\\C.TXT"));
  EXPECT_FALSE(services->rename("C:\\UP\\A.TXT", "UP\\C.TXT"));
  EXPECT_FALSE(services->rename("UP\\A.TXT", "C:\\UP\\C.TXT"));
  EXPECT_FALSE(services->rename("C:\\UP\\MISSING.TXT", "C:\\UP\\C.TXT"));
  EXPECT_EQ(temp_.read("drive/UP/A.TXT"), "file a");
  EXPECT_EQ(temp_.read("drive/UP/B.TXT"), "file b");
  EXPECT_EQ(entries_of(at("drive/UP")), (std::vector<std::string>{"A.TXT", "B.TXT"}));
  EXPECT_TRUE(services->rename("UP\\A.TXT", "UP\\C.TXT"));  // both without a drive
}

TEST_F(FileServicesTest, ReplacePutsTheFileInPlaceOfTheOther) {
  EXPECT_TRUE(files_->replace("C:\\UP\\A.TXT", "c:\\up\\b.txt"));
  EXPECT_EQ(entries_of(at("drive/UP")), (std::vector<std::string>{"B.TXT"}));
  EXPECT_EQ(temp_.read("drive/UP/B.TXT"), "file a");
  EXPECT_TRUE(files_->replace("C:\\UP\\B.TXT", "C:\\UP\\files.bbs"));
  EXPECT_EQ(temp_.read("drive/UP/files.bbs"), "file a");
  EXPECT_FALSE(files_->replace("C:\\UP\\MISSING.TXT", "C:\\UP\\files.bbs"));
  EXPECT_EQ(temp_.read("drive/UP/files.bbs"), "file a");
}

TEST_F(FileServicesTest, RemoveDeletesFilesButNeverDirectories) {
  EXPECT_TRUE(files_->remove("c:\\up\\a.txt"));
  EXPECT_FALSE(temp_.exists("drive/UP/A.TXT"));
  EXPECT_FALSE(files_->remove("C:\\UP\\A.TXT"));
  fs::create_directories(at("drive/UP/EMPTY"));
  EXPECT_FALSE(files_->remove("C:\\UP\\EMPTY"));
  EXPECT_FALSE(files_->remove("C:\\UP"));
  EXPECT_TRUE(temp_.exists("drive/UP/EMPTY"));
  EXPECT_TRUE(temp_.exists("drive/UP/B.TXT"));
}

TEST_F(FileServicesTest, RemoveTakesALinkAwayButNeverItsTargetNorASpecialFile) {
  temp_.write("outside/TARGET.TXT", "target");
  fs::create_symlink(at("outside/TARGET.TXT"), at("drive/UP/LINK.TXT"));
  EXPECT_TRUE(files_->remove("C:\\UP\\LINK.TXT"));
  EXPECT_FALSE(temp_.exists("drive/UP/LINK.TXT"));
  EXPECT_EQ(temp_.read("outside/TARGET.TXT"), "target");
  ASSERT_EQ(::mkfifo(at("drive/UP/PIPE.ZIP").c_str(), 0600), 0);
  EXPECT_FALSE(files_->remove("C:\\UP\\PIPE.ZIP"));
  EXPECT_TRUE(temp_.exists("drive/UP/PIPE.ZIP"));
}

TEST_F(FileServicesTest, IdentifyTellsTheSameFileWhateverTheSpelling) {
  std::optional<FileIdentity> a = files_->identify("C:\\UP\\A.TXT");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(files_->identify("c:/up/./a.txt"), a);
  EXPECT_EQ(files_->identify(at("drive/UP/A.TXT")), a);
  EXPECT_EQ(files_->identify("UP\\..\\FILES\\..\\UP\\A.TXT"), a);
  EXPECT_NE(files_->identify("C:\\UP\\B.TXT"), a);
  std::optional<FileIdentity> up = files_->identify("C:\\UP\\");
  ASSERT_TRUE(up.has_value());
  EXPECT_EQ(files_->identify("UP"), up);
  EXPECT_EQ(files_->identify("C:\\UP\\MISSING.TXT"), std::nullopt);
}

// --- Directory locks -------------------------------------------------------------------

TEST_F(FileServicesTest, LockDirectoryExcludesASecondLockerUntilReleased) {
  const auto before = entries_of(at("drive/UP"));
  auto held = files_->lock_directory("C:\\UP", 0);
  ASSERT_NE(held, nullptr);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(files_->lock_directory("c:\\up\\", 50), nullptr);
  EXPECT_EQ(files_->last_error(), ETIMEDOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_NE(files_->lock_directory("C:\\FILES", 0), nullptr);  // another directory is free
  // The lock file is the one new entry, and no search, listing or clean-up sees it.
  auto after = entries_of(at("drive/UP"));
  EXPECT_EQ(after.size(), before.size() + 1);
  EXPECT_TRUE(fs::is_regular_file(at("drive/UP/.morvelix-lock")));
  EXPECT_TRUE(files_->find_all("C:\\UP\\.*").empty());
  EXPECT_EQ(files_->find_first("C:\\UP\\.MORVELIX-LOCK.*"), std::nullopt);
  EXPECT_EQ(files_->find_first("C:\\UP\\.morvelix-lock.*"), std::nullopt);
  EXPECT_EQ(files_->remove_stale_temporaries("C:\\UP"), 0);
  EXPECT_TRUE(fs::is_regular_file(at("drive/UP/.morvelix-lock")));
  held.reset();
  EXPECT_NE(files_->lock_directory("C:\\UP", 0), nullptr);
  EXPECT_EQ(files_->lock_directory("C:\\NOPE", 0), nullptr);
  EXPECT_EQ(files_->lock_directory("C:\\UP\\A.TXT", 0), nullptr);
}

TEST_F(FileServicesTest, LockDirectoryWaitsForAnotherProcessToLetGo) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = files_->lock_directory("C:\\UP", 0);
    char byte = lock ? 'y' : 'n';
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    ::usleep(300 * 1000);
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(byte, 'y');
  EXPECT_EQ(files_->lock_directory("C:\\UP", 20), nullptr);
  EXPECT_NE(files_->lock_directory("C:\\UP", 10000), nullptr);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// --- Temporary files -------------------------------------------------------------------

TEST_F(FileServicesTest, CreateTemporaryMakesANewFileOfAnEightThreeName) {
  std::string path;
  auto stream = files_->create_temporary("C:\\up", OpenMode::kTextWrite, path);
  ASSERT_NE(stream, nullptr);
  EXPECT_TRUE(is_temporary_path(path, "C:\\up\\")) << path;
  EXPECT_TRUE(stream->write("entry\n"));
  EXPECT_TRUE(stream->close());
  std::string name = path.substr(6);
  EXPECT_EQ(temp_.read("drive/UP/" + name), "entry\r\n");
  auto reader = open_or_fail(path, OpenMode::kBinaryRead);
  EXPECT_EQ(read_all(*reader), "entry\r\n");
}

TEST_F(FileServicesTest, CreateTemporaryInUpdateModeReadsBackWhatItWrote) {
  std::string path;
  auto stream = files_->create_temporary("C:\\UP\\", OpenMode::kBinaryUpdate, path);
  ASSERT_NE(stream, nullptr);
  EXPECT_TRUE(is_temporary_path(path, "C:\\UP\\")) << path;
  EXPECT_TRUE(stream->write("a\nb"));
  ASSERT_TRUE(stream->seek(0));
  EXPECT_EQ(read_all(*stream), "a\nb");
}

TEST_F(FileServicesTest, CreateTemporaryNamesAreUnique) {
  std::set<std::string> paths;
  for (int i = 0; i < 200; ++i) {
    std::string path;
    auto stream = files_->create_temporary("C:\\AREA", OpenMode::kTextWrite, path);
    ASSERT_NE(stream, nullptr);
    paths.insert(path);
  }
  EXPECT_EQ(paths.size(), 200u);
  EXPECT_EQ(entries_of(at("drive/AREA")).size(), 200u);
}

TEST_F(FileServicesTest, CreateTemporaryNeedsAWriteModeAndADirectory) {
  std::string path = "unchanged";
  EXPECT_EQ(files_->create_temporary("C:\\UP", OpenMode::kTextRead, path), nullptr);
  EXPECT_EQ(files_->create_temporary("C:\\UP", OpenMode::kBinaryRead, path), nullptr);
  EXPECT_EQ(files_->create_temporary("C:\\NOPE", OpenMode::kTextWrite, path), nullptr);
  EXPECT_EQ(path, "unchanged");
  EXPECT_EQ(entries_of(at("drive/UP")), (std::vector<std::string>{"A.TXT", "B.TXT"}));
}

}  // namespace
}  // namespace morvelix
