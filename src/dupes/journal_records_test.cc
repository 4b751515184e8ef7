/*
 * Journal text is built in memory by the real Journal class, so that the reader is tested against
 * the lines the writer gives, with hand-written lines added where a broken one is needed. That
 * text goes through kept_uploads, and the paths that come back are compared, order included, with
 * those still waiting for a retry. The tail test stands apart: it needs a real file in a temporary
 * directory, because it is about byte offsets from the file's end.
 */
#include "dupes/journal_records.h"

#include <gtest/gtest.h>

#include "doubles.h"
#include "journal_doubles.h"

namespace morvelix {
namespace {

using namespace testing;

// Journal lines as the door writes them, for the runs `run`.
class Lines {
 public:
  // Each call makes its own Journal over the one file_, so lines of several runs can follow one
  // another in the order of the calls. Without `try_again` the line is that of a duplicate kept
  // for no cause that may pass.
  Lines& upload(const std::string& run, const std::string& path, Decision decision,
                std::optional<TryAgainRecord> try_again = {},
                std::optional<std::string> removal = {}) {
    Journal journal(file_, "/host/MORVELIX.LOG", clock_, messages_, run);
    UploadRecord record;
    record.upload = path;
    record.decision = decision;
    record.reason = "same-base-name";
    record.removal = std::move(removal);
    record.try_again = try_again;
    journal.upload_examined(record);
    return *this;
  }
  // The removal ID is the fixed "R1-1". The "Restored" case keeps its upload without a removal ID,
  // so there it is the path that ties the two lines together.
  Lines& restore(const std::string& path) {
    Journal journal(file_, "/host/MORVELIX.LOG", clock_, messages_, "restore-run");
    journal.restored(RestoreRecord{"R1-1", path, "/held/x", "C:\\UP\\files.bbs", 1, 0});
    return *this;
  }
  // Goes round Journal, which could not be made to write a broken line. The newline is added here:
  // callers leave it out.
  Lines& raw(const std::string& line) {
    file_.lines.push_back(line + "\n");
    return *this;
  }
  // Nothing is put between the lines, as each already ends in its own newline.
  std::string text() const {
    std::string all;
    for (const std::string& line : file_.lines) all += line;
    return all;
  }

 private:
  // No Journal is held beside these: a Lines is copied into its SettleCase, and a copied Journal
  // would go on writing to the file_ of the one it was copied from.
  MemoryAppender file_;
  RecordingMessages messages_;
  FakeClock clock_{make_time(2026, 12, 20, 9, 5, 7)};
};

// The settle cases need only a size and a security that the reader accepts.
constexpr TryAgainRecord kThen{6144, 10};

std::vector<std::string> kept_paths(const Lines& lines) {
  std::vector<std::string> paths;
  for (const KeptUpload& kept : kept_uploads(lines.text())) paths.push_back(kept.upload);
  return paths;
}

// The run and removal ID must come back too, since the retry's own line names the one it follows.
TEST(KeptUploadsTest, AKeptUploadIsTriedAgainAsItsLineGivesIt) {
  const std::vector<KeptUpload> kept =
      kept_uploads(Lines().upload("R1", "C:\\UP\\GAME.ZIP", Decision::kKept, kThen, "R1-1").text());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].upload, "C:\\UP\\GAME.ZIP");
  EXPECT_EQ(kept[0].line.run, "R1");
  EXPECT_EQ(kept[0].line.removal, "R1-1");
  EXPECT_EQ(kept[0].then.size, 6144);
  EXPECT_EQ(kept[0].then.security, 10);
}

// `name` becomes part of the test's name, so it must be unique and hold only letters and digits.
// `kept` is in the order expected.
struct SettleCase {
  const char* name;
  Lines lines;
  std::vector<std::string> kept;
};

// Without this GoogleTest would print a failing case as raw bytes. It is found through the
// namespace of SettleCase, so it must stay in the same one.
void PrintTo(const SettleCase& c, std::ostream* out) { *out << c.name; }

class KeptUploadsSettleTest : public ::testing::TestWithParam<SettleCase> {};

TEST_P(KeptUploadsSettleTest, OnlyTheLatestLineOfAPathCounts) {
  EXPECT_EQ(kept_paths(GetParam().lines), GetParam().kept);
}

const std::string kGame = "C:\\UP\\GAME.ZIP";
const std::string kDemo = "C:\\UP\\DEMO.ZIP";

// "RemovedLater" spells the path in another case and with '/', so it fails if paths are compared
// byte for byte. In "InTheOrderOfTheirLatestLines" the second line for kGame moves it behind
// kDemo. Among the broken lines, those for GAME.ZIP would settle kGame if one were taken as whole,
// and those for DEMO.ZIP would add kDemo, so {kGame} alone shows that both kinds were passed over.
INSTANTIATE_TEST_SUITE_P(
    Journals, KeptUploadsSettleTest,
    ::testing::Values(
        SettleCase{"RemovedLater",
                   Lines()
                       .upload("R1", kGame, Decision::kKept, kThen)
                       .upload("R2", "c:/up/game.zip", Decision::kRemoved),
                   {}},
        SettleCase{"UniqueLater",
                   Lines()
                       .upload("R1", kGame, Decision::kKept, kThen)
                       .upload("R2", kGame, Decision::kUnique),
                   {}},
        SettleCase{"SkippedLater",
                   Lines()
                       .upload("R1", kGame, Decision::kKept, kThen)
                       .upload("R2", kGame, Decision::kSkipped),
                   {}},
        SettleCase{
            "Restored", Lines().upload("R1", kGame, Decision::kKept, kThen).restore(kGame), {}},
        SettleCase{"KeptForNoCauseThatPasses", Lines().upload("R1", kGame, Decision::kKept), {}},
        SettleCase{"KeptAgainLater",
                   Lines()
                       .upload("R1", kGame, Decision::kKept, kThen)
                       .upload("R2", kGame, Decision::kRemoved)
                       .upload("R3", kGame, Decision::kKept, kThen),
                   {kGame}},
        SettleCase{"InTheOrderOfTheirLatestLines",
                   Lines()
                       .upload("R1", kGame, Decision::kKept, kThen)
                       .upload("R1", kDemo, Decision::kKept, kThen)
                       .upload("R2", kGame, Decision::kKept, kThen),
                   {kDemo, kGame}},
        SettleCase{"AnotherPathSettlesNothing",
                   Lines()
                       .upload("R1", kGame, Decision::kKept, kThen)
                       .upload("R2", "C:\\UP\\GAME.ARJ", Decision::kRemoved),
                   {kGame}},
        // Lines that are not well-formed neither ask for a retry nor settle one.
        SettleCase{"LinesNotWellFormedArePassedOver",
                   Lines()
                       .upload("R1", kGame, Decision::kKept, kThen)
                       .raw(R"({"event":"upload","run":"R2","upload":"C:\\UP\\GAME.ZIP",)"
                            R"("decision":"removed")")
                       .raw(R"({"event":"upload","upload":"C:\\UP\\GAME.ZIP","decision":"unique"})")
                       .raw(R"({"event":"upload","run":"R2","upload":"C:\\UP\\GAME.ZIP"})")
                       .raw(R"({"event":"upload","run":"R2","upload":7,"decision":"unique"})")
                       .raw(R"({"event":"upload","run":"R2","upload":"C:\\UP\\GAME.ZIP",)"
                            R"("decision":"kept","try_again":{"size":"big","security":10}})")
                       .raw(R"({"event":"upload","run":"R2","upload":"C:\\UP\\DEMO.ZIP",)"
                            R"("decision":"kept","try_again":{"size":-1,"security":10}})")
                       .raw(R"({"event":"upload","run":"R2","upload":"C:\\UP\\DEMO.ZIP",)"
                            R"("decision":"kept","try_again":{"size":1,"security":70000}})")
                       .raw(R"({"event":"upload","run":"R2","upload":"C:\\UP\\DEMO.ZIP",)"
                            R"("decision":"kept","try_again":[1,10]})")
                       .raw("not JSON at all, \"upload\""),
                   {kGame}},
        // A line cut short by a full disk, and the whole line written after it.
        SettleCase{"ALineRunIntoByACutShortOne",
                   Lines()
                       .upload("R1", kGame, Decision::kKept, kThen)
                       .raw(R"({"event":"upload","run":"R2","upload":"C:\\UP\\GAME.ZIP","de)"
                            R"({"event":"upload","run":"R3","upload":"C:\\UP\\DEMO.ZIP",)"
                            R"("decision":"kept","try_again":{"size":1,"security":10}})"),
                   {kGame, kDemo}}),
    [](const ::testing::TestParamInfo<SettleCase>& param) { return param.param.name; });

// The three lines are 11, 12 and 6 bytes, 29 together. At 29 or more the first line must be kept
// although no newline stands before it.
TEST(JournalTailTest, GivesTheWholeLinesOfTheEnd) {
  TempDir dir;
  const std::string journal = "first line\nsecond line\nthird\n";
  dir.write("MORVELIX.LOG", journal);
  auto files = make_dos_file_services({}, dir.path().string());
  const std::string path = (dir.path() / "MORVELIX.LOG").string();
  EXPECT_EQ(journal_tail(*files, path), journal);
  EXPECT_EQ(journal_tail(*files, path, journal.size()), journal);
  EXPECT_EQ(journal_tail(*files, path, 8), "third\n");  // "e\nthird\n": cut inside a line
  // The cut falls exactly where "third" begins. Skipping to the first newline without looking at
  // the byte before the cut would lose this whole line.
  EXPECT_EQ(journal_tail(*files, path, 6), "third\n");
  // The five bytes "hird\n" hold no beginning of a line, so nothing is left.
  EXPECT_EQ(journal_tail(*files, path, 5), "");
  EXPECT_EQ(journal_tail(*files, (dir.path() / "NONE.LOG").string()), "");
}

}  // namespace
}  // namespace morvelix
