// The restore through the real programs, against a journal and a quarantine that a user who
// may write the host's directory has tampered with: each forged line or planted file is
// refused, with nothing changed anywhere, and what the journal names is never shown raw.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "doubles.h"
#include "quarantined_host.h"

namespace morvelix {
namespace {

using namespace testing;
namespace fs = std::filesystem;

constexpr char kUpload[] = "upload";  // the bytes of the sample host's C:\UP\GAME.ZIP

struct ForgeryCase {
  const char* name;
  std::function<std::string(const QuarantinedHost&)> forge;  // the ID then restored
  std::string message;                                       // what the refusal says
  bool needs_root = false;
};

void PrintTo(const ForgeryCase& c, std::ostream* out) { *out << c.name; }

// The held upload renamed as the door would have named it for removal `id`, and the door's
// removal record with that ID and `edit` made to it forged.
std::string forge_as(const QuarantinedHost& host, const std::string& id,
                     const std::function<void(RemovalRecord&)>& edit) {
  RemovalRecord record = host.door_removal();
  record.id = id;
  const fs::path renamed = host.held() / (id + ".GAME.ZIP");
  if (id != host.removal_id()) fs::rename(host.held_file(), renamed);
  record.quarantine = renamed.string();
  edit(record);
  host.forge_removal(record, host.run_id());
  return id;
}

// A directory outside every area, without a listing, as /etc/cron.d is.
void point_outside(const QuarantinedHost& host, RemovalRecord& record) {
  fs::create_directories(host.outside() / "cron.d");
  record.upload = (host.outside() / "cron.d" / "GAME.ZIP").string();
  record.upload_path = record.upload;
  record.listing = (host.outside() / "cron.d" / "files.bbs").string();
  record.blocks.clear();
}

class ForgedJournalTest : public ::testing::TestWithParam<ForgeryCase> {};

TEST_P(ForgedJournalTest, IsRefusedAndChangesNothing) {
  if (GetParam().needs_root && ::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  TempDir root;
  QuarantinedHost host(root.path());
  const std::string id = GetParam().forge(host);
  const auto before = tree_snapshot(root.path());
  ProgramResult result = host.restore({id});
  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_NE(result.output.find(GetParam().message), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("; nothing changed\n"), std::string::npos) << result.output;
  EXPECT_EQ(tree_snapshot(root.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Forgeries, ForgedJournalTest,
    ::testing::Values(
        // The door's own removal ID again, its upload sent to a directory of the machine.
        ForgeryCase{"ARealIdSentOutside",
                    [](const QuarantinedHost& host) {
                      return forge_as(host, host.removal_id(),
                                      [&](RemovalRecord& r) { point_outside(host, r); });
                    },
                    "removal lines of "},
        ForgeryCase{"TheSameLineTwice",
                    [](const QuarantinedHost& host) {
                      host.forge_removal(host.door_removal(), host.run_id());
                      return host.removal_id();
                    },
                    "the journal holds 2 removal lines of "},
        // Two nodes whose runs had one ID: which of them made the removal is not known.
        ForgeryCase{"TwoRunsOfTheId",
                    [](const QuarantinedHost& host) {
                      RemovalRecord other = host.door_removal();
                      other.id = host.run_id() + "-7";
                      host.forge_removal(other, host.run_id(), true);
                      return host.removal_id();
                    },
                    "runs of that ID"},
        // The run's ID, when two runs had it, restores none of their removals.
        ForgeryCase{"ARunsIdOfTwoRuns",
                    [](const QuarantinedHost& host) {
                      RemovalRecord other = host.door_removal();
                      other.id = host.run_id() + "-7";
                      host.forge_removal(other, host.run_id(), true);
                      return host.run_id();
                    },
                    "2 runs of the ID"},
        ForgeryCase{"ANewIdSentOutside",
                    [](const QuarantinedHost& host) {
                      return forge_as(host, host.run_id() + "-9",
                                      [&](RemovalRecord& r) { point_outside(host, r); });
                    },
                    "is no file area of FILES.RA and holds no files.bbs"},
        ForgeryCase{"AnotherDirectorysListing",
                    [](const QuarantinedHost& host) {
                      return forge_as(host, host.run_id() + "-9",
                                      [](RemovalRecord& r) { r.listing = "C:\\FILES\\files.bbs"; });
                    },
                    "is not that of C:\\UP\\GAME.ZIP"},
        // Out of the quarantine through a link in it, to a file beside a decoy of its name.
        ForgeryCase{"OutOfTheQuarantineThroughALink",
                    [](const QuarantinedHost& host) {
                      fs::create_directories(host.outside() / "sub");
                      std::ofstream(host.outside() / "secret") << "root's secret";
                      std::ofstream(host.held() / "secret") << "decoy";
                      fs::create_directory_symlink(host.outside() / "sub", host.held() / "lnk");
                      return forge_as(host, host.run_id() + "-9", [&](RemovalRecord& r) {
                        r.quarantine = (host.held() / "lnk" / ".." / "secret").string();
                      });
                    },
                    "is not a name the door gives the upload GAME.ZIP"},
        ForgeryCase{"TheHeldFileALink",
                    [](const QuarantinedHost& host) {
                      std::ofstream(host.outside() / "secret") << "root's secret";
                      fs::remove(host.held_file());
                      fs::create_symlink(host.outside() / "secret", host.held_file());
                      return host.removal_id();
                    },
                    "GAME.ZIP is a symbolic link"},
        ForgeryCase{"TheHeldFileAnotherName",
                    [](const QuarantinedHost& host) {
                      fs::create_hard_link(host.held_file(), host.outside() / "kept");
                      return host.removal_id();
                    },
                    "GAME.ZIP has 2 names"},
        ForgeryCase{"TheHeldFileAnotherUsers",
                    [](const QuarantinedHost& host) {
                      EXPECT_EQ(::chown(host.held_file().c_str(), 4321, 4321), 0);
                      return host.removal_id();
                    },
                    "GAME.ZIP belongs to user 4321", true}));

// The journal's Linux path is never read: the upload goes back where its DOS path resolves.
TEST(RestoreBinaryTest, TheJournalsLinuxPathIsNeverFollowed) {
  TempDir root;
  QuarantinedHost host(root.path());
  const std::string id = host.run_id() + "-9";
  forge_as(host, id, [&](RemovalRecord& r) {
    r.upload_path = (host.outside() / "GAME.ZIP").string();
    r.listing = "C:\\UP\\files.bbs";
  });
  ProgramResult result = host.restore({id});
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(file_bytes(host.host() / "UP" / "GAME.ZIP"), kUpload);
  EXPECT_EQ(file_bytes(host.host() / "UP" / "files.bbs"), kSampleListing);
  EXPECT_TRUE(fs::is_empty(host.outside()));
}

// An upload whose name holds ESC and other control bytes: the door removes it, and the
// restore lists it, restores it and refuses it again with those bytes escaped.
TEST(RestoreBinaryTest, ControlBytesOfNamesAreShownEscaped) {
  const std::string name = "G\x1b[2J\aAME.ZIP";
  const std::string shown = "G\\x1B[2J\\x07AME.ZIP";
  TempDir root;
  write_host_with_sentinel(root.path());
  const fs::path host = root.path() / "host";
  fs::remove(host / "UP" / "GAME.ZIP");
  fs::rename(host / "FILES" / "GAME.ARJ", host / "FILES" / "G\x1b[2J\aAME.ARJ");
  std::ofstream(host / "UP" / name) << kUpload;
  std::ofstream(host / "UP" / "files.bbs") << name + "  A game\r\nOTHER.ZIP  Other\r\n";
  std::ofstream(host / "RA" / "RA.LOG", std::ios::trunc)
      << kSampleLogHeader << sample_upload_line("C:\\UP\\" + name);
  fs::create_directory(root.path() / "held");
  const std::vector<std::string> environment = {
      "MORVELIX_DRIVE_C=" + host.string(), "MORVELIX_QUARANTINE=" + (root.path() / "held").string(),
      "ASAN_OPTIONS=detect_leaks=0"};
  std::vector<std::string> wrapper;
  if (have_program("strace")) {
    wrapper = {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=ppoll:retval=0"};
  }
  ASSERT_EQ(ProgramRun(host, {}, environment, wrapper).finish().status, 0);
  ASSERT_FALSE(fs::exists(host / "UP" / name));

  const std::vector<std::string> both = {"sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
  auto restore = [&](const std::vector<std::string>& args) {
    return ProgramRun(host, args, environment, both, kRestoreProgram).finish();
  };
  ProgramResult list = restore({"--list"});
  ASSERT_EQ(list.status, 0) << list.output;
  EXPECT_EQ(list.output.find('\x1b'), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("C:\\UP\\" + shown + "  found C:\\FILES\\G\\x1B[2J\\x07AME.ARJ"),
            std::string::npos)
      << list.output;
  const std::string id = list.output.substr(0, list.output.find(' '));
  auto expect_escaped = [&](const ProgramResult& result, int status) {
    EXPECT_EQ(result.status, status) << result.output;
    EXPECT_EQ(result.output.find('\x1b'), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find('\a'), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(shown), std::string::npos) << result.output;
  };
  expect_escaped(restore({"--dry-run", id}), 0);
  std::ofstream(host / "UP" / name) << "a new upload of that name";
  expect_escaped(restore({id}), 1);  // the upload path is taken
  fs::remove(host / "UP" / name);
  expect_escaped(restore({id}), 0);
  EXPECT_EQ(file_bytes(host / "UP" / name), kUpload);
}

// Two removals of one run from one listing, the second's lines listed right after the
// first's: the run's ID puts both back, the newer first, so that each group of lines finds
// its old neighbours, and the caller's credit is told for both together.
TEST(RestoreBinaryTest, ARunsIdRestoresEachOfItsRemovalsNewestFirst) {
  TempDir root;
  QuarantinedHost host(root.path(), add_demo_duplicate);
  ASSERT_EQ(host.removal_ids().size(), 2u) << host.journal();
  const fs::path up = host.host() / "UP";
  ASSERT_EQ(file_bytes(up / "files.bbs"), kSampleListingAfter);
  const std::string& game = host.removal_ids()[0];
  const std::string& demo = host.removal_ids()[1];

  ProgramResult result = host.restore({host.run_id()});
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(file_bytes(up / "files.bbs"), kListingWithDemo);
  EXPECT_EQ(file_bytes(up / "GAME.ZIP"), kUpload);
  EXPECT_EQ(file_bytes(up / "DEMO.ZIP"), kDemoUpload);
  EXPECT_TRUE(holds_nothing_but_its_lock(host.held()));
  EXPECT_EQ(result.output,
            "restored " + demo +
                ": C:\\UP\\DEMO.ZIP is back; 1 listing line(s) back in C:\\UP\\files.bbs (1 at "
                "their old place, 0 at the end)\nrestored " +
                game +
                ": C:\\UP\\GAME.ZIP is back; 1 listing line(s) back in C:\\UP\\files.bbs (1 at "
                "their old place, 0 at the end)\n"
                "give the caller back 2 uploads and 6 KB of upload credit (today's KB were "
                "raised by 6)\n");

  // Given again, each is passed over as restored already.
  const auto tree = tree_snapshot(root.path());
  result = host.restore({host.run_id()});
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("removal " + demo + " was restored already"), std::string::npos)
      << result.output;
  EXPECT_EQ(tree_snapshot(root.path()), tree);
}

// A removal's own ID restores it alone, and tells its own credit: DEMO.ZIP, 7000 bytes.
TEST(RestoreBinaryTest, ARemovalsIdRestoresItAloneWithItsOwnCredit) {
  TempDir root;
  QuarantinedHost host(root.path(), add_demo_duplicate);
  ASSERT_EQ(host.removal_ids().size(), 2u) << host.journal();
  ProgramResult result = host.restore({host.removal_ids()[1]});
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_TRUE(result.output.ends_with(
      "\ngive the caller back 1 upload and 6 KB of upload credit (today's KB were raised by "
      "6)\n"))
      << result.output;
  EXPECT_EQ(file_bytes(host.host() / "UP" / "DEMO.ZIP"), kDemoUpload);
  EXPECT_EQ(file_bytes(host.host() / "UP" / "files.bbs"),
            "DEMO.ZIP  A demo\r\nOTHER.ZIP  Other\r\n");
  EXPECT_EQ(file_bytes(host.held_file()), kUpload);
}

TEST(RestoreBinaryTest, ARemovalOfTheRunThatCannotGoBackIsNamedAndTheOtherGoes) {
  TempDir root;
  QuarantinedHost host(root.path(), add_demo_duplicate);
  ASSERT_EQ(host.removal_ids().size(), 2u) << host.journal();
  const fs::path up = host.host() / "UP";
  std::ofstream(up / "DEMO.ZIP") << "a new upload of that name";

  ProgramResult result = host.restore({host.run_id()});
  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_NE(result.output.find("morvelix-restore: removal " + host.removal_ids()[1] +
                               ": the upload path C:\\UP\\DEMO.ZIP ("),
            std::string::npos)
      << result.output;
  EXPECT_NE(
      result.output.find("1 of the 2 removals of the run " + host.run_id() + " was not restored"),
      std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("give the caller back 1 upload and 0 KB of upload credit "
                               "(today's KB were raised by 0)\n"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(file_bytes(up / "GAME.ZIP"), kUpload);
  EXPECT_EQ(file_bytes(up / "DEMO.ZIP"), "a new upload of that name");
  EXPECT_EQ(file_bytes(host.held() / (host.removal_ids()[1] + ".DEMO.ZIP")), kDemoUpload);
  // GAME.ZIP's neighbour DEMO.ZIP is not listed again, so its line goes to the end.
  EXPECT_EQ(file_bytes(up / "files.bbs"),
            kSampleListingAfter + std::string("GAME.ZIP  A game\r\n"));
}

// After logrotate has renamed the journal (and before any run makes a new one), the list
// names the journal it cannot read and the rotated one; MORVELIX_JOURNAL names that one,
// and the restore reads it and records its restore there.
TEST(RestoreBinaryTest, AfterARotationTheRotatedJournalIsNamedAndRead) {
  TempDir root;
  QuarantinedHost host(root.path());
  const fs::path journal = host.host() / "MORVELIX.LOG";
  fs::rename(journal, host.host() / "MORVELIX.LOG.1");
  const auto tree = tree_snapshot(root.path());
  ProgramResult list = host.restore({"--list"});
  EXPECT_EQ(list.status, 1);
  EXPECT_EQ(list.output, "morvelix-restore: the journal " + journal.string() +
                             " cannot be read: No such file or directory; after a rotation, name "
                             "the rotated journal: MORVELIX_JOURNAL=" +
                             journal.string() + ".1 morvelix-restore --list\n");
  EXPECT_EQ(tree_snapshot(root.path()), tree);

  std::vector<std::string> environment = host.environment();
  environment.push_back("MORVELIX_JOURNAL=MORVELIX.LOG.1");
  const std::vector<std::string> both = {"sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
  auto restore = [&](const std::vector<std::string>& args) {
    return ProgramRun(host.host(), args, environment, both, kRestoreProgram).finish();
  };
  list = restore({"--list"});
  EXPECT_EQ(list.status, 0) << list.output;
  EXPECT_EQ(list.output.rfind(host.removal_id() + "  ", 0), 0u) << list.output;
  ProgramResult back = restore({host.removal_id()});
  EXPECT_EQ(back.status, 0) << back.output;
  EXPECT_EQ(file_bytes(host.host() / "UP" / "GAME.ZIP"), kUpload);
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_NE(file_bytes(host.host() / "MORVELIX.LOG.1").find("{\"event\":\"restore\""),
            std::string::npos);
  EXPECT_NE(restore({"--list"}).output.find("  restored\n"), std::string::npos);

  // A run since has made a new journal, which knows nothing of the removal.
  ASSERT_EQ(ProgramRun(host.host(), {}, host.environment()).finish().status, 0);
  ASSERT_TRUE(fs::exists(journal));
  ProgramResult unknown = host.restore({host.removal_id()});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.output.find("records no removal " + host.removal_id() +
                                " and no run of that ID (a journal rotated since holds the "
                                "older ones: name it with MORVELIX_JOURNAL)"),
            std::string::npos)
      << unknown.output;
}

}  // namespace
}  // namespace morvelix
