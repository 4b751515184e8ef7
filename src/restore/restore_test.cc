#include "restore/restore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "doubles.h"
#include "dupes/journal.h"
#include "journal_doubles.h"
#include "other_filesystem.h"

namespace morvelix {
namespace {

using namespace testing;

constexpr char kId[] = "19910104-100000-77-1";
const std::string kBefore = "HEAD.ZIP  h\r\nGAME.ZIP  A game \xc4\r\n +more\r\nTAIL.ZIP  t\r\n";
const std::string kAfter = "HEAD.ZIP  h\r\nTAIL.ZIP  t\r\n";

// A host after one removal into quarantine: the listing without the upload's lines, the
// upload in HELD/, and the journal that records it.
class RestoreTest : public ::testing::Test {
 public:
  RestoreTest() {
    host_.write("UP/files.bbs", kAfter);
    host_.write("UP/files.bak", kBefore);
    host_.write(std::string("HELD/") + kId + ".GAME.ZIP", "the upload");
    environment_["MORVELIX_DRIVE_C"] = host_.path().string();
    environment_["MORVELIX_QUARANTINE"] = "HELD";
    files_ = make_dos_file_services(environment_, host_.path().string());
    journal_path_ = (host_.path() / "MORVELIX.LOG").string();
    journal_file_ = open_append_file(journal_path_);
  }

  // The journal lines of one run: its start, and for each removal its line and the upload
  // line with `decision`.
  void journal_removal(Decision decision = Decision::kRemoved, bool quarantined = true,
                       const std::string& id = kId,
                       const std::function<void(RemovalRecord&)>& edit = {}) {
    Journal journal(*journal_file_, journal_path_, clock_, messages_, "19910104-100000-77");
    journal.run_started({});
    RemovalRecord removal;
    removal.id = id;
    removal.upload = "C:\\UP\\GAME.ZIP";
    removal.upload_path = (host_.path() / "UP" / "GAME.ZIP").string();
    removal.listing = "C:\\UP\\files.bbs";
    removal.blocks = removed_blocks(kBefore, kAfter);
    if (quarantined) removal.quarantine = held_path();
    if (edit) edit(removal);
    ASSERT_TRUE(journal.removal_prepared(removal));
    UploadRecord upload;
    upload.upload = removal.upload;
    upload.decision = decision;
    upload.reason = "same-base-name";
    if (decision != Decision::kRemoved) upload.detail = "no lock";
    upload.found = FoundRecord{"C:\\FILES\\GAME.ARJ", "C:\\FILES", 5000};
    upload.removal = id;
    journal.upload_examined(upload);
  }

  // The start line of another run of the ID `run`.
  void journal_run(const std::string& run) {
    Journal journal(*journal_file_, journal_path_, clock_, messages_, run);
    journal.run_started({});
  }

  std::string held_path() const {
    return (host_.path() / "HELD").string() + "/" + kId + ".GAME.ZIP";
  }

  // A restore through `files` (the real services when none).
  int restore(std::vector<std::string> args, FileServices* files = nullptr) {
    args.insert(args.begin(), "morvelix-restore");
    std::optional<RestoreRequest> request = parse_restore_arguments(args);
    EXPECT_TRUE(request);
    if (!request) return -1;
    out_.str("");
    err_.str("");
    RestoreSetting setting{files ? *files : *files_,
                           environment_,
                           host_.path().string(),
                           clock_,
                           *journal_file_,
                           messages_,
                           journal_path_,
                           88,
                           static_cast<unsigned>(::geteuid())};
    return restore_main(*request, setting, out_, err_);
  }

  // The restore lines the journal holds.
  std::vector<JsonValue> restore_lines() {
    std::vector<std::string> lines;
    std::istringstream journal(host_.read("MORVELIX.LOG"));
    std::string line;
    while (std::getline(journal, line)) {
      if (line.rfind("{\"event\":\"restore\"", 0) == 0) lines.push_back(line);
    }
    return parse_lines(lines);
  }

  TempDir host_;
  Environment environment_;
  std::unique_ptr<FileServices> files_;
  std::string journal_path_;
  std::unique_ptr<LineAppender> journal_file_;
  FakeClock clock_{make_time(1991, 1, 4, 10, 0, 0)};
  RecordingMessages messages_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(RestoreTest, NeighboursStillListedTakeTheLinesBackAtTheirOldPlace) {
  journal_removal();
  EXPECT_EQ(restore({kId}), kRestoreDone) << err_.str();
  EXPECT_EQ(host_.read("UP/GAME.ZIP"), "the upload");
  EXPECT_FALSE(host_.exists(std::string("HELD/") + kId + ".GAME.ZIP"));
  EXPECT_EQ(host_.read("UP/files.bbs"), kBefore);
  EXPECT_EQ(host_.read("UP/files.bak"), kAfter);  // the listing as it was before the restore
  EXPECT_FALSE(host_.exists("EXITINFO.BBS"));
  EXPECT_EQ(out_.str(), std::string("restored ") + kId +
                            ": C:\\UP\\GAME.ZIP is back; 2 listing line(s) back in "
                            "C:\\UP\\files.bbs (2 at their old place, 0 at the end)\n");
  std::vector<JsonValue> lines = restore_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text_of("removal"), kId);
  EXPECT_EQ(lines[0].text_of("upload"), "C:\\UP\\GAME.ZIP");
  EXPECT_EQ(lines[0].text_of("from"), held_path());
  EXPECT_EQ(lines[0].number_of("lines_in_place"), 2);
  EXPECT_EQ(lines[0].number_of("lines_at_end"), 0);

  // Once back, it cannot be restored again.
  const auto tree = host_.tree();
  EXPECT_EQ(restore({kId}), kRestoreRefused);
  EXPECT_NE(err_.str().find("was restored already, at 1991-01-04T10:00:00"), std::string::npos)
      << err_.str();
  EXPECT_EQ(host_.tree(), tree);
}

TEST_F(RestoreTest, TheJournalsLinuxPathIsNeverRead) {
  const std::string elsewhere = (host_.path() / "NEW.ZIP").string();
  journal_removal(Decision::kRemoved, true, kId,
                  [&](RemovalRecord& r) { r.upload_path = elsewhere; });
  EXPECT_EQ(restore({kId}), kRestoreDone) << err_.str();
  EXPECT_EQ(host_.read("UP/GAME.ZIP"), "the upload");
  EXPECT_FALSE(host_.exists("NEW.ZIP"));
}

// A quarantine on another filesystem: the upload is copied back by descriptor, and nothing
// is left of the copy in either directory.
TEST_F(RestoreTest, FromAQuarantineOnAnotherFilesystem) {
  OtherFilesystem other(host_.path());
  if (other.path().empty()) GTEST_SKIP() << OtherFilesystem::kSkipMessage;
  environment_["MORVELIX_QUARANTINE"] = other.path().string();
  const std::string held = (other.path() / (std::string(kId) + ".GAME.ZIP")).string();
  std::filesystem::copy_file(held_path(), held);
  std::filesystem::remove(held_path());
  journal_removal(Decision::kRemoved, true, kId, [&](RemovalRecord& r) { r.quarantine = held; });
  EXPECT_EQ(restore({kId}), kRestoreDone) << err_.str();
  EXPECT_EQ(host_.read("UP/GAME.ZIP"), "the upload");
  EXPECT_EQ(host_.read("UP/files.bbs"), kBefore);
  EXPECT_TRUE(std::filesystem::is_empty(other.path()));
  for (const auto& entry : std::filesystem::directory_iterator(host_.path() / "UP")) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.starts_with(".morvelix-move-") || name.starts_with(".MVX")) << name;
  }
}

TEST_F(RestoreTest, NeighboursGoneTakeTheLinesBackAtTheEnd) {
  journal_removal();
  host_.write("UP/files.bbs", "NEW.ZIP  n\r\nTAIL.ZIP  t\r\n");
  EXPECT_EQ(restore({kId}), kRestoreDone) << err_.str();
  EXPECT_EQ(host_.read("UP/files.bbs"),
            "NEW.ZIP  n\r\nTAIL.ZIP  t\r\nGAME.ZIP  A game \xc4\r\n +more\r\n");
  EXPECT_EQ(host_.read("UP/GAME.ZIP"), "the upload");
  ASSERT_EQ(restore_lines().size(), 1u);
  EXPECT_EQ(restore_lines()[0].number_of("lines_at_end"), 2);
}

TEST_F(RestoreTest, ADryRunSaysWhatItWouldDoAndChangesNothing) {
  journal_removal();
  const auto tree = host_.tree();
  EXPECT_EQ(restore({"--dry-run", kId}), kRestoreDone) << err_.str();
  EXPECT_EQ(host_.tree(), tree);
  EXPECT_EQ(out_.str(), "would move " + held_path() + " back to " +
                            (host_.path() / "UP" / "GAME.ZIP").string() +
                            "\nwould put 2 listing line(s) back into C:\\UP\\files.bbs (2 at "
                            "their old place, 0 at the end)\n");
}

TEST_F(RestoreTest, ListsTheRemovalsNewestFirst) {
  journal_removal();
  journal_removal(Decision::kKept, true, "19910104-100000-77-2");
  journal_removal(Decision::kRemoved, false, "19910104-100000-77-3");
  EXPECT_EQ(restore({"--list"}), kRestoreDone);
  const std::string time = "1991-01-04T10:00:00+00:00";
  EXPECT_EQ(out_.str(), "19910104-100000-77-3  " + time +
                            "  C:\\UP\\GAME.ZIP  found C:\\FILES\\GAME.ARJ  deleted  made\n"
                            "19910104-100000-77-2  " +
                            time + "  C:\\UP\\GAME.ZIP  found ?  quarantine " + held_path() +
                            "  not made\n" + kId + "  " + time +
                            "  C:\\UP\\GAME.ZIP  found C:\\FILES\\GAME.ARJ  quarantine " +
                            held_path() + "  made\n");
}

struct RefusalCase {
  const char* name;
  std::function<void(RestoreTest&)> arrange;
  std::string id;
  std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class RestoreRefusalTest : public RestoreTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RestoreRefusalTest, LeavesEveryFileAsItWas) {
  GetParam().arrange(*this);
  const auto tree = host_.tree();
  EXPECT_EQ(restore({GetParam().id}), kRestoreRefused);
  EXPECT_EQ(host_.tree(), tree);
  EXPECT_NE(err_.str().find(GetParam().message), std::string::npos) << err_.str();
  EXPECT_NE(err_.str().find("; nothing changed\n"), std::string::npos) << err_.str();
  EXPECT_EQ(err_.str().rfind("morvelix-restore: ", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreRefusalTest,
    ::testing::Values(
        RefusalCase{"GoneFromQuarantine",
                    [](RestoreTest& fixture) {
                      fixture.journal_removal();
                      std::filesystem::remove(fixture.held_path());
                    },
                    kId, "GAME.ZIP is gone from quarantine"},
        RefusalCase{"UploadPathTaken",
                    [](RestoreTest& fixture) {
                      fixture.journal_removal();
                      fixture.host_.write("UP/game.zip", "a new upload of that name");
                    },
                    kId, "the upload path C:\\UP\\GAME.ZIP ("},
        RefusalCase{"ARunsId", [](RestoreTest& fixture) { fixture.journal_removal(); },
                    "19910104-100000-77", "19910104-100000-77 is a run, not a removal"},
        RefusalCase{"UnknownId", [](RestoreTest& fixture) { fixture.journal_removal(); }, "nope-1",
                    "records no removal nope-1"},
        RefusalCase{"NotMade",
                    [](RestoreTest& fixture) { fixture.journal_removal(Decision::kKept); }, kId,
                    "was not made (no lock)"},
        // A journal edited by hand is not taken on trust.
        RefusalCase{"HeldOutsideTheQuarantine",
                    [](RestoreTest& fixture) {
                      fixture.host_.write("UP/OTHER.ZIP", "not set aside");
                      const std::string other =
                          (fixture.host_.path() / "UP" / "OTHER.ZIP").string();
                      fixture.journal_removal(Decision::kRemoved, true, kId,
                                              [&](RemovalRecord& r) { r.quarantine = other; });
                    },
                    kId, "OTHER.ZIP is not in the quarantine "},
        RefusalCase{"TwoRemovalLinesOfOneId",
                    [](RestoreTest& fixture) {
                      fixture.journal_removal();
                      fixture.journal_removal();
                    },
                    kId, "the journal holds 2 removal lines of " + std::string(kId)},
        RefusalCase{"TwoRunsOfOneId",
                    [](RestoreTest& fixture) {
                      fixture.journal_removal();
                      fixture.journal_run("19910104-100000-77");
                    },
                    kId, "holds 2 runs of that ID"},
        RefusalCase{"NoUploadDirectory",
                    [](RestoreTest& fixture) {
                      fixture.host_.write("ETC/passwd", "root:x:0:0");
                      fixture.journal_removal(Decision::kRemoved, true, kId, [](RemovalRecord& r) {
                        r.upload = "C:\\ETC\\GAME.ZIP";
                        r.listing = "C:\\ETC\\files.bbs";
                      });
                    },
                    kId, "is no file area of FILES.RA and holds no files.bbs"},
        RefusalCase{"AnUnmappedDrive",
                    [](RestoreTest& fixture) {
                      fixture.journal_removal(Decision::kRemoved, true, kId, [](RemovalRecord& r) {
                        r.upload = "D:\\UP\\GAME.ZIP";
                        r.listing = "D:\\UP\\files.bbs";
                      });
                    },
                    kId, "D:\\UP\\GAME.ZIP lies on no mapped drive"},
        RefusalCase{"ANameTheDoorDoesNotGive",
                    [](RestoreTest& fixture) {
                      fixture.host_.write("HELD/secret", "not an upload");
                      const std::string other = (fixture.host_.path() / "HELD" / "secret").string();
                      fixture.journal_removal(Decision::kRemoved, true, kId,
                                              [&](RemovalRecord& r) { r.quarantine = other; });
                    },
                    kId, "secret is not a name the door gives the upload GAME.ZIP"},
        RefusalCase{"HeldAsALink",
                    [](RestoreTest& fixture) {
                      fixture.journal_removal();
                      std::filesystem::remove(fixture.held_path());
                      fixture.host_.write("SECRET", "root's");
                      std::filesystem::create_symlink(fixture.host_.path() / "SECRET",
                                                      fixture.held_path());
                    },
                    kId, "GAME.ZIP is a symbolic link"},
        RefusalCase{"HeldAsAFifo",
                    [](RestoreTest& fixture) {
                      fixture.journal_removal();
                      std::filesystem::remove(fixture.held_path());
                      ASSERT_EQ(::mkfifo(fixture.held_path().c_str(), 0600), 0);
                    },
                    kId, "GAME.ZIP is not a regular file"},
        RefusalCase{"HeldWithAnotherName",
                    [](RestoreTest& fixture) {
                      fixture.journal_removal();
                      std::filesystem::create_hard_link(fixture.held_path(),
                                                        fixture.host_.path() / "KEPT");
                    },
                    kId, "GAME.ZIP has 2 names"},
        RefusalCase{"AnotherListing",
                    [](RestoreTest& fixture) {
                      fixture.journal_removal(Decision::kRemoved, true, kId, [](RemovalRecord& r) {
                        r.listing = "C:\\FILES\\files.bbs";
                      });
                    },
                    kId, "the journal's listing C:\\FILES\\files.bbs is not that of"},
        RefusalCase{"ADotPath",
                    [](RestoreTest& fixture) {
                      fixture.journal_removal(Decision::kRemoved, true, kId, [](RemovalRecord& r) {
                        r.upload = "C:\\UP\\..\\UP\\GAME.ZIP";
                      });
                    },
                    kId, "component"},
        RefusalCase{"NoQuarantineSet",
                    [](RestoreTest& fixture) {
                      fixture.journal_removal();
                      fixture.environment_.erase("MORVELIX_QUARANTINE");
                    },
                    kId, "MORVELIX_QUARANTINE names no quarantine here"},
        RefusalCase{
            "Deleted",
            [](RestoreTest& fixture) { fixture.journal_removal(Decision::kRemoved, false); }, kId,
            "was deleted, not quarantined"}));

TEST_F(RestoreTest, AListingThatCannotBeReplacedSendsTheUploadBackToTheQuarantine) {
  journal_removal();
  const auto tree = host_.tree();
  // The backup goes in place first, then the listing: the second replace fails.
  int replaces = 0;
  FailingFileServices failing(*files_, [&](std::string_view call, std::string_view) {
    return call == "replace" && ++replaces == 2;
  });
  EXPECT_EQ(restore({kId}, &failing), kRestoreRefused);
  EXPECT_NE(err_.str().find("the listing C:\\UP\\files.bbs cannot be replaced (replace: "),
            std::string::npos)
      << err_.str();
  // files.bak may hold the listing as it was; everything else is as it was.
  auto after = host_.tree();
  auto expected = tree;
  after.erase("UP/files.bak");
  expected.erase("UP/files.bak");
  EXPECT_EQ(after, expected);
  EXPECT_TRUE(restore_lines().empty());
}

TEST_F(RestoreTest, AJournalThatCannotBeReadIsSaidSo) {
  EXPECT_EQ(restore({"--list"}), kRestoreRefused);
  EXPECT_EQ(err_.str(), "morvelix-restore: the journal " + journal_path_ + " cannot be read\n");
}

TEST(RestoreArgumentsTest, TakesTheListOrOneId) {
  using Args = std::vector<std::string>;
  auto parse = [](Args args) {
    args.insert(args.begin(), "morvelix-restore");
    return parse_restore_arguments(args);
  };
  EXPECT_TRUE(parse({"--list"})->list);
  EXPECT_EQ(parse({"ID-1"})->id, "ID-1");
  EXPECT_TRUE(parse({"--dry-run", "ID-1"})->dry_run);
  EXPECT_TRUE(parse({"ID-1", "-n"})->dry_run);
  for (const Args& wrong : {Args{}, Args{"--list", "ID-1"}, Args{"A", "B"}, Args{"--dry-run"},
                            Args{"--frobnicate"}, Args{""}}) {
    EXPECT_FALSE(parse(wrong)) << ::testing::PrintToString(wrong);
  }
}

}  // namespace
}  // namespace morvelix
