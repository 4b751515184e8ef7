// The door against a hostile or broken host directory, through the real programs: a journal
// that is no regular file, or one of the host's files, is refused at the start and every
// duplicate is kept; a refused quarantine keeps what it refuses; a log line naming a file
// outside the upload directories removes nothing; two nodes starting in the same second
// with the same PID get IDs of their own; the quarantine loses the copies a killed move left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "doubles.h"
#include "host_builder.h"
#include "journal_doubles.h"
#include "platform/descriptor.h"
#include "program.h"

namespace morvelix {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// A door run with standard error caught, the pauses skipped where strace can skip them.
struct DoorRun {
  ProgramResult result;
  std::string said;  // standard error
};

// Words to put before the program's command line. The shell points standard error at `errors` and
// then execs "$@", so it leaves no process of its own in between. The final "sh" becomes $0;
// without it the shell would take the first word of the command as its own name and drop it.
std::vector<std::string> door_wrapper(const fs::path& errors, const std::string& program) {
  std::vector<std::string> wrapper = {"sh", "-c", "exec \"$@\" 2>\"" + errors.string() + "\"",
                                      "sh"};
  // The injected ppoll returns 0 at once, which a caller reads as a timeout that has passed, so a
  // pause costs no time. The trace goes to /dev/null and -qq quiets strace, because the tests
  // compare standard error as an exact text. Without strace the run is the same, only slower.
  if (program == kDoorProgram && have_program("strace")) {
    for (const char* word :
         {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=ppoll:retval=0"}) {
      wrapper.emplace_back(word);
    }
  }
  return wrapper;
}

// A file that is missing or cannot be opened reads as an empty string. Comparing the result with a
// text that is not empty therefore also checks that the file exists.
std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Runs `program` to its end on `host` and gives its result with what it wrote to standard error.
// The error file lies beside the host directory, not in it, so that the run never meets a file the
// test did not put there.
DoorRun run_door(const fs::path& host, std::vector<std::string> environment,
                 const std::vector<std::string>& args = {},
                 const std::string& program = kDoorProgram) {
  const fs::path errors = host.parent_path() / ("errors-" + std::to_string(::getpid()) + ".txt");
  environment.push_back("MORVELIX_DRIVE_C=" + host.string());
  // LeakSanitizer cannot work in a process traced by ptrace, which is how strace follows the door;
  // left on, it would fail a sanitizer build's runs.
  environment.push_back("ASAN_OPTIONS=detect_leaks=0");
  ProgramRun run(host, args, environment, door_wrapper(errors, program), program);
  // Braced initialisers are evaluated from left to right, so the error file is read only after
  // finish() has returned. With the members of DoorRun in another order the text could be read too
  // early.
  DoorRun door{run.finish(30000), read_bytes(errors)};
  fs::remove(errors);
  return door;
}

// The journal's lines, each checked to be a JSON object.
std::vector<JsonValue> journal_lines(const fs::path& file) {
  // The strings stay in this vector until parse_lines has returned. A last line without a newline
  // is taken too, and a missing journal gives no lines, so a caller that only loops over the
  // result must check separately that it saw one.
  std::vector<std::string> lines;
  std::istringstream text(read_bytes(file));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return parse_lines(lines);
}

// The caller's record as the host builder writes it. Tests compare the whole file with it, so a
// change to any byte of the record shows, not only one in the upload counters.
const std::string kCallerBefore = exitinfo_bytes(10, 5, 300, 40);

// Holds for a host with the builder's own upload, listing and caller's record: the upload is
// there, its listing is unchanged and has no backup beside it, and the record is byte for byte
// what it was.
void expect_kept_and_not_charged(const fs::path& host) {
  EXPECT_EQ(read_bytes(host / "UP/GAME.ZIP"), "upload");
  EXPECT_EQ(read_bytes(host / "UP/files.bbs"), kSampleListing);
  EXPECT_FALSE(fs::exists(host / "UP/files.bak"));
  EXPECT_EQ(read_bytes(host / "EXITINFO.BBS"), kCallerBefore);
}

// --- The journal --------------------------------------------------------------------------

TEST(DoorGuardTest, AJournalThatIsNoRegularFileIsRefusedAndNothingIsRemoved) {
  // A duplicate can leave in two ways, deleted or moved to the quarantine, and a refused journal
  // must stop both.
  for (const bool quarantine : {false, true}) {
    TempDir root;
    const fs::path host = root.path() / "host";
    HostBuilder().write(host);
    // Made in both rounds, so that the check of its contents below also runs when no quarantine is
    // set.
    fs::create_directory(root.path() / "held");
    // A FIFO whose reader never reads, its buffer already full: a write to it never ends.
    const fs::path fifo = host / "NODE.FIFO";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reader has to be opened first: a non-blocking open for writing fails with ENXIO while a
    // FIFO has no reader. Both descriptors stay open through the cases, which keeps the buffer
    // full.
    UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
    UniqueFd writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    ASSERT_TRUE(reader.valid() && writer.valid());
    const std::string block(4096, 'x');
    // Ends when the full pipe makes the non-blocking write fail with EAGAIN. With Linux's default
    // capacity of 65536 bytes that is after 16 blocks of 4096.
    while (::write(writer.get(), block.data(), block.size()) > 0) {
    }
    fs::create_directory(host / "JOURNAL.DIR");
    // /dev/full opens like any file and fails each write with ENOSPC, so a door that only tried to
    // open its journal would accept it.
    const std::pair<std::string, std::string> cases[] = {
        {fifo.string(), "is a FIFO, not a regular file"},
        {"/dev/full", "is a device, not a regular file"},
        {(host / "JOURNAL.DIR").string(), "is a directory, not a regular file"},
    };
    for (const auto& [journal, why] : cases) {
      SCOPED_TRACE(journal + (quarantine ? ", quarantine" : ""));
      std::vector<std::string> environment = {"MORVELIX_JOURNAL=" + journal};
      if (quarantine)
        environment.push_back("MORVELIX_QUARANTINE=" + (root.path() / "held").string());
      const DoorRun door = run_door(host, environment);
      // Fatal, because a door stuck on the FIFO has not finished its work and the checks after
      // this one would say nothing about it.
      ASSERT_FALSE(door.result.timed_out) << "the door hung on its journal";
      EXPECT_EQ(door.result.status, 0);
      expect_kept_and_not_charged(host);
      EXPECT_TRUE(holds_nothing_but_its_lock(root.path() / "held"));
      // Compared as a whole, so a second message, or a missing one, fails as well.
      EXPECT_EQ(door.said, "morvelix: the journal " + journal + " " + why +
                               "; nothing is removed without its record\n");
    }
  }
}

TEST(DoorGuardTest, AJournalThatIsAHostFileOrLiesInAnAreaIsRefusedByTheRunAndTheCheck) {
  TempDir root;
  const fs::path host = root.path() / "host";
  // Each added file leaves one reason to refuse it. NOTES.LOG begins with a journal line, so only
  // its place in the file area speaks against it; NOTES.TXT lies in no area, so only its first
  // line does.
  const HostBuilder builder = HostBuilder()
                                  .file("FILES/NOTES.LOG", "{\"event\":\"start\"}\n")
                                  .file("NOTES.TXT", "the sysop's own notes\n");
  builder.write(host);
  // The journal as given, relative to the host directory, and the reason expected for it. The door
  // and the check must give the same reason word for word.
  const std::pair<std::string, std::string> cases[] = {
      {"EXITINFO.BBS", "is the host's file EXITINFO.BBS"},
      {"CONFIG.RA", "is the host's file CONFIG.RA"},
      {"FILES.RA", "is the host's file FILES.RA"},
      {"RA/RA.LOG", "is the host's file C:\\RA\\RA.LOG"},
      {"UP/files.bbs", "is a file listing, files.bbs"},
      {"FILES/NOTES.LOG", "lies in the file area C:\\FILES"},
      {"NOTES.TXT", "does not begin with a journal line"},
  };
  for (const auto& [relative, why] : cases) {
    SCOPED_TRACE(relative);
    // Puts the host back as it was before each case, so that no case depends on what the run
    // before it changed. The builder writes no files.bak, so one left over has to be removed by
    // hand.
    builder.write(host);
    fs::remove(host / "UP/files.bak");
    const std::string journal = (host / relative).string();
    // Taken after the rewrite and before the run, so that it is exactly what the door finds.
    const std::string bytes = read_bytes(journal);
    // The variable holds the relative name while the message must show the full path: EXITINFO.BBS
    // is reported as <host>/EXITINFO.BBS.
    const DoorRun door = run_door(host, {"MORVELIX_JOURNAL=" + relative});
    EXPECT_EQ(door.result.status, 0);
    EXPECT_EQ(read_bytes(journal), bytes) << "the refused journal was written";
    EXPECT_EQ(read_bytes(host / "UP/GAME.ZIP"), "upload");
    EXPECT_EQ(read_bytes(host / "EXITINFO.BBS"), kCallerBefore);
    EXPECT_EQ(door.said, "morvelix: the journal " + journal + " " + why +
                             "; nothing is removed without its record\n");

    // The check tells the reason twice: in its report on standard output, and as a warning on
    // standard error that says what the next run will do.
    const DoorRun check = run_door(host, {"MORVELIX_JOURNAL=" + relative}, {}, kCheckProgram);
    EXPECT_NE(check.result.output.find("  journal     " + journal + ", " + why + "\n"),
              std::string::npos)
        << check.result.output;
    EXPECT_NE(check.said.find("warning: the journal " + journal + " " + why +
                              "; the next run keeps every duplicate"),
              std::string::npos)
        << check.said;
  }
}

// --- The quarantine -----------------------------------------------------------------------

TEST(DoorGuardTest, AQuarantineRefusedAtTheStartKeepsEveryDuplicate) {
  TempDir root;
  const fs::path host = root.path() / "host";
  HostBuilder().write(host);
  // FILES is taken from the host directory and is the area C:\FILES. The run still goes on to the
  // end and journals its decision; only the removal is given up.
  const DoorRun door = run_door(host, {"MORVELIX_QUARANTINE=FILES"});
  EXPECT_EQ(door.result.status, 0);
  expect_kept_and_not_charged(host);
  // The area's own file, which the upload duplicates, must survive too.
  EXPECT_EQ(read_bytes(host / "FILES/GAME.ARJ"), std::string(5000, 'g'));
  EXPECT_NE(door.said.find("morvelix: MORVELIX_QUARANTINE=FILES is the file area C:\\FILES; "
                           "duplicate uploads are kept\n"),
            std::string::npos)
      << door.said;
  // Starts false, so a journal without any upload line fails the test instead of passing unseen.
  bool kept = false;
  for (const JsonValue& line : journal_lines(host / "MORVELIX.LOG")) {
    EXPECT_NE(line.text_of("event"), "removal");
    if (line.text_of("event") == "upload") kept = line.text_of("decision") == "kept";
  }
  EXPECT_TRUE(kept);
}

TEST(DoorGuardTest, AnUploadInTheQuarantineIsKeptAndTheQuarantineStaysOn) {
  TempDir root;
  const fs::path host = root.path() / "host";
  // Both uploads are duplicates by name: QUAKE.ZIP of the area's QUAKE.ARJ, GAME.ZIP of the
  // builder's GAME.ARJ. Only the first lies in the directory that is also the quarantine, so the
  // two must be treated differently in one run.
  HostBuilder()
      .log(sample_upload_line("C:\\INCOMING\\QUAKE.ZIP") + sample_upload_line("C:\\UP\\GAME.ZIP"))
      .file("INCOMING/QUAKE.ZIP", "quake upload")
      .file("INCOMING/files.bbs", "QUAKE.ZIP  A shooter\r\n")
      .file("FILES/QUAKE.ARJ", std::string(3000, 'q'))
      .write(host);
  const DoorRun door = run_door(host, {"MORVELIX_QUARANTINE=INCOMING"});
  EXPECT_EQ(door.result.status, 0);
  // The first is kept where it is, its listing untouched.
  EXPECT_EQ(read_bytes(host / "INCOMING/QUAKE.ZIP"), "quake upload");
  EXPECT_EQ(read_bytes(host / "INCOMING/files.bbs"), "QUAKE.ZIP  A shooter\r\n");
  EXPECT_NE(door.said.find("morvelix: kept C:\\INCOMING\\QUAKE.ZIP: its directory is the "
                           "quarantine (MORVELIX_QUARANTINE); nothing charged\n"),
            std::string::npos)
      << door.said;
  // The second goes to the quarantine, not for good.
  EXPECT_FALSE(fs::exists(host / "UP/GAME.ZIP"));
  // Stays empty when there is no removal line or when the line names no quarantine file; either
  // way the assertion below stops the test before the path is used.
  std::string held;
  for (const JsonValue& line : journal_lines(host / "MORVELIX.LOG")) {
    if (line.text_of("event") == "removal") held = line.text_of("quarantine").value_or("");
  }
  ASSERT_FALSE(held.empty()) << "the second upload was deleted";
  EXPECT_EQ(fs::path(held).parent_path(), host / "INCOMING");
  EXPECT_EQ(read_bytes(held), "upload");
  // The kept upload costs nothing and the quarantined one costs one, so the counter goes from 5 to
  // 4. A result of 3 would mean that the kept upload was charged as well.
  EXPECT_EQ(get_word(read_bytes(host / "EXITINFO.BBS"), kUploadsOffset), 4) << "one charged";
}

TEST(DoorGuardTest, TheQuarantineLosesTheCopiesAKilledMoveLeft) {
  TempDir root;
  const fs::path host = root.path() / "host";
  HostBuilder().log("").write(host);  // no upload: the clean-up is the run's own
  const fs::path held = root.path() / "held";
  // The first two names end in six letters or digits, the form mkstemp gives, and must go whatever
  // their size. The third shares only the prefix, and the last is an upload held on purpose; both
  // must stay.
  root.write("held/.morvelix-move-a1B2c3", std::string(100000, 'p'));
  root.write("held/.morvelix-move-Zz9x0Q", "part");
  root.write("held/.morvelix-move-longer-name", "not a copy of a move");
  root.write("held/20261220-090507-42-1.GAME.ZIP", "held upload");
  const DoorRun door = run_door(host, {"MORVELIX_QUARANTINE=" + held.string()});
  EXPECT_EQ(door.result.status, 0);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(held)) {
    const std::string name = entry.path().filename().string();
    // The run may leave its lock file here, which is no part of what is tested.
    if (!name.starts_with(".morvelix-lock")) names.push_back(name);
  }
  // A directory is walked in no fixed order. Sorted by bytes, the name beginning with a dot comes
  // before the one beginning with a digit.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".morvelix-move-longer-name",
                                             "20261220-090507-42-1.GAME.ZIP"}));
}

// --- Upload directories -------------------------------------------------------------------

TEST(DoorGuardTest, OnlyAnUploadDirectoryIsEverRemovedFrom) {
  TempDir root;
  const fs::path host = root.path() / "host";
  const fs::path outside = root.path() / "x";
  // Each logged file has a namesake in the area, USERS.ZIP and PASSWD.ZIP, so by name both would
  // be duplicates. Neither directory is a file area or holds a files.bbs, and that alone must keep
  // them.
  HostBuilder()
      .log(sample_upload_line("C:\\RA\\USERS.BBS") +
           sample_upload_line((outside / "PASSWD").string()))
      .file("RA/USERS.BBS", "the callers")
      .file("FILES/USERS.ZIP", "area file")
      .file("FILES/PASSWD.ZIP", "area file")
      .write(host);
  root.write("x/PASSWD", "root:x:0:0");
  // The check first: the run moves the stamp on.
  const DoorRun check = run_door(host, {}, {}, kCheckProgram);
  EXPECT_NE(check.result.output.find("      skipped: C:\\RA\\ is no file area and holds no "
                                     "files.bbs\n"),
            std::string::npos)
      << check.result.output;
  EXPECT_NE(check.result.output.find("no duplicate: EXITINFO.BBS would be left as it is"),
            std::string::npos)
      << check.result.output;

  const DoorRun door = run_door(host, {});
  EXPECT_EQ(door.result.status, 0);
  EXPECT_EQ(read_bytes(host / "RA/USERS.BBS"), "the callers");
  EXPECT_EQ(read_bytes(outside / "PASSWD"), "root:x:0:0");
  EXPECT_EQ(read_bytes(host / "EXITINFO.BBS"), kCallerBefore);
  // Counted, so that a log line passed over without a journal entry is noticed.
  int skipped = 0;
  for (const JsonValue& line : journal_lines(host / "MORVELIX.LOG")) {
    EXPECT_NE(line.text_of("event"), "removal");
    if (line.text_of("event") == "upload") {
      EXPECT_EQ(line.text_of("decision"), "skipped");
      EXPECT_EQ(line.text_of("reason"), "not-an-upload-directory");
      ++skipped;
    }
  }
  EXPECT_EQ(skipped, 2);
  EXPECT_NE(door.said.find("morvelix: skipped C:\\RA\\USERS.BBS: C:\\RA\\ is no file area and "
                           "holds no files.bbs"),
            std::string::npos)
      << door.said;
}

// --- The caller's record -------------------------------------------------------------------

TEST(DoorGuardTest, AFailedReadOrWriteBackOfTheCallersRecordIsToldWithItsOwnError) {
  if (!have_program("strace")) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* call;  // fails with EIO on EXITINFO.BBS alone
    const char* told;  // after "EXITINFO.BBS: <path>: "
  };
  // A failed lseek or read leaves no record to work with, so the run stops. A failed write or
  // fsync comes after the counters were worked out, so the message warns that they may not have
  // reached the disk. The exit status is 0 in each case.
  const Case cases[] = {
      {"lseek", "Input/output error; the run stops"},
      {"read", "Input/output error; the run stops"},
      {"write", "the corrected counters may not be on disk: Input/output error"},
      {"fsync", "the corrected counters may not be on disk: Input/output error"},
  };
  // The roots are declared before the runs, so on leaving the test the runs are destroyed first
  // and their directories after them.
  std::vector<std::unique_ptr<TempDir>> roots;
  std::vector<std::unique_ptr<ProgramRun>> runs;
  for (const Case& c : cases) {
    roots.push_back(std::make_unique<TempDir>());
    const fs::path host = roots.back()->path() / "host";
    HostBuilder().write(host);
    const std::string call = c.call;
    // Started together and finished in the loop below, because the pauses are not skipped here and
    // would otherwise add up. The -P option limits strace to calls on EXITINFO.BBS, so the
    // injected error does not touch the same call on other files. The error text goes to
    // ../errors.txt, outside the host directory.
    runs.push_back(std::make_unique<ProgramRun>(
        host, std::vector<std::string>{},
        std::vector<std::string>{"MORVELIX_DRIVE_C=" + host.string(),
                                 "ASAN_OPTIONS=detect_leaks=0"},
        std::vector<std::string>{"sh", "-c", "exec \"$@\" 2>../errors.txt", "sh", "strace", "-f",
                                 "-qq", "-o", "/dev/null", "-P", (host / "EXITINFO.BBS").string(),
                                 "-e", "trace=" + call, "-e", "inject=" + call + ":error=EIO"}));
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(cases[i].call);
    EXPECT_EQ(runs[i]->finish().status, 0);
    const fs::path host = roots[i]->path() / "host";
    const std::string said = read_bytes(roots[i]->path() / "errors.txt");
    EXPECT_EQ(said, "morvelix: EXITINFO.BBS: " + (host / "EXITINFO.BBS").string() + ": " +
                        cases[i].told + "\n");
  }
}

// --- The rule of the same bytes ----------------------------------------------------------------

TEST(DoorGuardTest, AFileThatCannotBeReadToCompareIsAReadFailureAndNothingIsRemoved) {
  if (!have_program("strace")) GTEST_SKIP() << "strace is not installed";
  // The area's GAME.ZIP holds the upload's bytes: read, it is a duplicate.
  for (const char* unreadable : {"FILES/GAME.ZIP", "UP/GAME.ZIP"}) {
    SCOPED_TRACE(unreadable);
    TempDir root;
    const fs::path host = root.path() / "host";
    // Gives the area a file with the upload's exact bytes. If the error did not stop the
    // comparison, the upload would be removed and the test would fail.
    HostBuilder().file("FILES/GAME.ZIP", "upload").write(host);
    // The error strikes one side of the comparison at a time: first the area's file, then the
    // upload. Only the traced program meets it; the test's own reads of the same files work.
    ProgramRun run(
        host, {},
        {"MORVELIX_DRIVE_C=" + host.string(), "MORVELIX_MATCH=bytes",
         "ASAN_OPTIONS=detect_leaks=0"},
        {"sh", "-c", "exec \"$@\" 2>../errors.txt", "sh", "strace", "-f", "-qq", "-o", "/dev/null",
         "-P", (host / unreadable).string(), "-e", "trace=read", "-e", "inject=read:error=EIO"});
    EXPECT_EQ(run.finish().status, 0);
    expect_kept_and_not_charged(host);
    std::optional<JsonValue> upload;
    for (const JsonValue& line : journal_lines(host / "MORVELIX.LOG")) {
      if (line.text_of("event") == "upload") upload = line;
    }
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->text_of("decision"), "skipped");
    EXPECT_EQ(upload->text_of("reason"), "read-failure");
    // The journal and standard error must carry the same detail, naming the file that failed and
    // not merely the upload.
    const std::string detail =
        "read failure: " + (host / unreadable).string() + ": Input/output error";
    EXPECT_EQ(upload->text_of("detail"), detail);
    EXPECT_EQ(read_bytes(root.path() / "errors.txt"),
              "morvelix: skipped C:\\UP\\GAME.ZIP: " + detail + "; nothing removed\n");
  }
}

// --- Run IDs ------------------------------------------------------------------------------

TEST(DoorGuardTest, TwoNodesWithOnePidInOneSecondGetIdsOfTheirOwn) {
  // Making a PID namespace needs a privilege that many machines and containers withhold, so it is
  // tried with a harmless command first.
  if (!have_program("unshare") || !have_program("strace") ||
      std::system("unshare -pf true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no PID namespaces here";
  }
  // Two nodes, each in a PID namespace of its own, sharing the journal and the quarantine;
  // started until a pair starts within one second.
  for (int attempt = 0; attempt < 10; ++attempt) {
    // New for each attempt: lines from an earlier pair in the shared journal would break the
    // counts of two below.
    TempDir root;
    fs::create_directory(root.path() / "held");
    const std::string journal = (root.path() / "shared.log").string();
    std::vector<std::unique_ptr<ProgramRun>> nodes;
    for (const char* node : {"node1", "node2"}) {
      HostBuilder().write(root.path() / node);
      // In each namespace strace is the first process and the door is started by the same steps,
      // so the two doors get the same PID.
      nodes.push_back(std::make_unique<ProgramRun>(
          root.path() / node, std::vector<std::string>{},
          std::vector<std::string>{"MORVELIX_DRIVE_C=" + (root.path() / node).string(),
                                   "MORVELIX_JOURNAL=" + journal,
                                   "MORVELIX_QUARANTINE=" + (root.path() / "held").string(),
                                   "ASAN_OPTIONS=detect_leaks=0"},
          std::vector<std::string>{"unshare", "-pf", "strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                   "inject=ppoll:retval=0"}));
    }
    // Both nodes must have ended before the journal is read, or the later one's lines could be
    // missing.
    for (auto& node : nodes) ASSERT_EQ(node->finish().status, 0);
    std::vector<std::string> runs;
    std::vector<std::string> removals;
    std::vector<std::string> held;
    for (const JsonValue& line : journal_lines(journal)) {
      if (line.text_of("event") == "start") runs.push_back(line.text_of("run").value_or(""));
      if (line.text_of("event") == "removal") {
        removals.push_back(line.text_of("id").value_or(""));
        held.push_back(line.text_of("quarantine").value_or(""));
      }
    }
    ASSERT_EQ(runs.size(), 2u);
    ASSERT_EQ(removals.size(), 2u);
    // "YYYYMMDD-hhmmss-PID-tag": the same second and PID are what a clash needs.
    const std::string shared = runs[0].substr(0, runs[0].rfind('-'));
    if (runs[1].substr(0, runs[1].rfind('-')) != shared) continue;
    EXPECT_NE(runs[0], runs[1]);
    EXPECT_NE(removals[0], removals[1]);
    // The 9 is the hyphen and a tag of eight characters.
    EXPECT_EQ(runs[0].size(), shared.size() + 9) << runs[0];
    // Each removal must have a copy of its own that can be read; one that is missing would read as
    // empty.
    for (const std::string& file : held) EXPECT_EQ(read_bytes(file), "upload") << file;
    // One pair within the same second is enough. Without one in ten attempts the test is skipped,
    // not failed, since nothing was shown either way.
    return;
  }
  GTEST_SKIP() << "no two runs started within one second";
}

}  // namespace
}  // namespace morvelix
