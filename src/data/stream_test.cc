/*
 * Checks the mode parser and the two free functions that choose between a stream's block reads and
 * its plain read(). A hand-made stream without block reads has to fall back to read(). A stream
 * opened through the fault double has to reach real block reads, shown by the CR they leave
 * standing, and a fault injected there has to come out as a count of 0 with failed() and error()
 * set.
 */
#include "data/stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dos_tree.h"

namespace morvelix {
namespace {

using namespace testing;
namespace fs = std::filesystem;

TEST(ParseOpenModeTest, KnowsTheProgramsModesOnly) {
  struct Case {
    const char* text;
    std::optional<OpenMode> mode;
  };
  // The refused texts are near misses: "RB" shows that case counts, "r+b" that only one order of
  // the letters is known, "rb+x" that nothing may follow.
  const Case cases[] = {
      {"r", OpenMode::kTextRead},   {"rt", OpenMode::kTextRead},   {"w", OpenMode::kTextWrite},
      {"wt", OpenMode::kTextWrite}, {"rb", OpenMode::kBinaryRead}, {"rb+", OpenMode::kBinaryUpdate},
      {"", std::nullopt},           {"a", std::nullopt},           {"r+", std::nullopt},
      {"wb", std::nullopt},         {"RB", std::nullopt},          {"r+b", std::nullopt},
      {"rb+x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_open_mode(c.text), c.mode) << c.text;
}

// A stream of fixed bytes with no block reads of its own.
class PlainStream : public Stream {
 public:
  explicit PlainStream(std::string bytes) : bytes_(std::move(bytes)) {}
  std::size_t read(char* buffer, std::size_t size) override {
    // copy() throws when the position lies past the size, but at_ grows only by what was copied,
    // so it stops at the size, where copy() gives 0 as the end of file.
    const std::size_t count = bytes_.copy(buffer, size, at_);
    at_ += count;
    return count;
  }
  bool read_line(std::string_view&) override { return false; }
  bool write(std::string_view) override { return false; }
  bool seek(std::int64_t) override { return false; }
  bool flush(bool) override { return false; }
  bool close() override { return true; }
  bool failed() const override { return false; }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

TEST(BlockReadsTest, AStreamWithoutThemGivesItsPlainReads) {
  PlainStream stream("line\r\n Upload here");
  char buffer[64];
  // Starts at 99 so that the 0 expected below must come from the call.
  std::size_t needle_free = 99;
  EXPECT_EQ(std::string(buffer, read_watching_for(stream, buffer, 6, " Upload ", needle_free)),
            "line\r\n");
  EXPECT_EQ(needle_free, 0u);  // nothing looked at
  EXPECT_EQ(std::string(buffer, read_keeping_line_ends(stream, buffer, sizeof buffer)),
            " Upload here");
  EXPECT_EQ(read_keeping_line_ends(stream, buffer, sizeof buffer), 0u);
}

class BlockReadsThroughTheFaultDouble : public DosTreeTest {};

TEST_F(BlockReadsThroughTheFaultDouble, AreTheRealOnesAndTheirFaultsAreSeen) {
  // CR LF lines in text mode: the real block reads leave the CR standing where read()
  // drops it, which tells their path from the plain one.
  temp_.write("drive/UP/LOG.TXT", "one\r\ntwo\r\n");
  FailingFileServices passing(*files_, nullptr);
  std::unique_ptr<Stream> stream = passing.open("C:\\UP\\LOG.TXT", OpenMode::kTextRead);
  ASSERT_NE(stream, nullptr);
  ASSERT_NE(stream->block_reads(), nullptr);
  char buffer[64];
  std::size_t needle_free = 0;
  EXPECT_EQ(
      std::string(buffer, read_watching_for(*stream, buffer, sizeof buffer, "two", needle_free)),
      "one\r\ntwo\r\n");
  EXPECT_EQ(needle_free, 5u);  // "two" begins at none of the first five offsets

  int reads = 0;
  FailingFileServices failing(*files_, [&](std::string_view call, std::string_view) {
    // The && counts calls named "read" only, so opening the file does not use up the count.
    return call == "read" && ++reads == 2;
  });
  stream = failing.open("C:\\UP\\LOG.TXT", OpenMode::kTextRead);
  ASSERT_NE(stream, nullptr);
  // Five bytes take exactly the first line, so "two" is still unread and the 0 that follows is the
  // fault, not the end of the file.
  EXPECT_EQ(std::string(buffer, read_keeping_line_ends(*stream, buffer, 5)), "one\r\n");
  EXPECT_EQ(read_keeping_line_ends(*stream, buffer, 5), 0u);
  EXPECT_TRUE(stream->failed());
  EXPECT_EQ(stream->error(), EIO);
}

}  // namespace
}  // namespace morvelix
