// morvelix-index as a sysop runs it, on a small host: the build and its one-line summary, the
// progress line on a terminal, a refresh that reads only what changed, --check and its exit
// status, the help and a bad argument, a damaged index made again, a build killed at any
// write gone on with; and the door and the check afterwards, which take the index's word for
// the files it holds.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "archivers.h"
#include "doubles.h"
#include "index/file_index.h"
#include "program.h"
#include "quarantined_host.h"

namespace morvelix {
namespace {

using namespace testing;
namespace fs = std::filesystem;

struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

// The small host: MANUAL.TXT in the area C:\FILES, GAME.EXE and LEVEL.DAT in C:\FILES\GAMES.
void write_index_host(const fs::path& host) {
  HostBuilder()
      .areas({{"C:\\FILES", 10}, {"C:\\FILES\\GAMES", 10}})
      .without("FILES/GAME.ARJ")
      .file("FILES/MANUAL.TXT", std::string(3000, 'm'))
      .file("FILES/GAMES/GAME.EXE", noise_bytes(20000, 1))
      .file("FILES/GAMES/LEVEL.DAT", noise_bytes(9000, 2))
      .write(host);
}

// `relative` files of `host` (all of them when none is named) an hour old: an entry made of
// a file written within a second is read again by the next run, and the test would wait
// out that second.
void settle_files(const fs::path& host, const std::vector<std::string>& relative = {}) {
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  if (!relative.empty()) {
    for (const std::string& file : relative) fs::last_write_time(host / file, old);
    return;
  }
  for (const auto& entry : fs::recursive_directory_iterator(host)) {
    if (entry.is_regular_file()) fs::last_write_time(entry.path(), old);
  }
}

// A run of `program` in `host` with `args`, after `wrapper`, standard error kept apart in
// `host`/../stderr.txt (so that it is no terminal) or sent to `terminal`.
Ran run_in(const fs::path& host, const std::vector<std::string>& args,
           const std::string& program = kIndexProgram,
           const std::vector<std::string>& settings = {}, const std::string& terminal = "",
           const std::vector<std::string>& wrapper = {}) {
  const fs::path err = host.parent_path() / "stderr.txt";
  std::vector<std::string> environment = {"MORVELIX_DRIVE_C=" + host.string(),
                                          "ASAN_OPTIONS=detect_leaks=0"};
  environment.insert(environment.end(), settings.begin(), settings.end());
  std::vector<std::string> command = {
      "sh", "-c", "exec \"$0\" \"$@\" 2>" + (terminal.empty() ? err.string() : terminal)};
  command.insert(command.end(), wrapper.begin(), wrapper.end());
  ProgramResult result = ProgramRun(host, args, environment, command, program).finish();
  Ran ran{result.status, result.output, file_bytes(err)};
  if (ran.err == "<missing>") ran.err.clear();
  fs::remove(err);
  if (result.signal != 0) ran.status = 128 + result.signal;
  return ran;
}

std::string index_of(const fs::path& host) { return (host / kIndexFileName).string(); }

// The one line a build ends with, its time left out.
std::string summary_line(const fs::path& host, int files, int read, int dropped) {
  return "morvelix-index: " + index_of(host) + ": " + std::to_string(files) +
         " files in 2 areas, 0 MB, " + std::to_string(read) + " read, " + std::to_string(dropped) +
         " dropped, 0 unreadable, in";
}

class IndexBinaryTest : public ::testing::Test {
 protected:
  IndexBinaryTest() {
    write_index_host(host());
    settle_files(host());
  }

  fs::path host() const { return root_.path() / "host"; }
  std::string index() const { return index_of(host()); }
  void settle(const std::vector<std::string>& relative = {}) const {
    settle_files(host(), relative);
  }
  Ran run(const std::vector<std::string>& args, const std::string& program = kIndexProgram,
          const std::vector<std::string>& settings = {}, const std::string& terminal = "") const {
    return run_in(host(), args, program, settings, terminal);
  }
  std::string summary(int files, int read, int dropped) const {
    return summary_line(host(), files, read, dropped);
  }

  TempDir root_;
};

// The build's output without its time, which no test can know.
std::string without_time(const std::string& out) {
  return std::regex_replace(out, std::regex(" [0-9]+\\.[0-9] s\n$"), "");
}

TEST_F(IndexBinaryTest, BuildRefreshAndCheck) {
  Ran built = run({});
  EXPECT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(without_time(built.out), summary(3, 3, 0));
  EXPECT_EQ(built.err, "") << "no progress line where standard error is no terminal";
  EXPECT_TRUE(fs::exists(index()));

  // Nothing changed: nothing is read again.
  Ran again = run({});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(without_time(again.out), summary(3, 0, 0));

  Ran holds = run({"--check"});
  EXPECT_EQ(holds.status, 0) << holds.err;
  EXPECT_EQ(holds.out, "morvelix-index: " + index() + ": 3 entries, 3 hold, 0 changed, 0 gone\n");

  // A file changed, one gone, one new: --check names the first two and changes nothing.
  root_.write("host/FILES/MANUAL.TXT", std::string(2999, 'm'));
  fs::remove(host() / "FILES/GAMES/LEVEL.DAT");
  root_.write("host/FILES/GAMES/LEVEL2.DAT", noise_bytes(9000, 3));
  settle({"FILES/MANUAL.TXT", "FILES/GAMES/LEVEL2.DAT"});
  const auto before = tree_snapshot(host());
  Ran differs = run({"--check"});
  EXPECT_EQ(differs.status, 1) << differs.err;
  EXPECT_EQ(differs.out, "changed or gone: " + (host() / "FILES/MANUAL.TXT").string() +
                             "\nchanged or gone: " + (host() / "FILES/GAMES/LEVEL.DAT").string() +
                             "\nmorvelix-index: " + index() +
                             ": 3 entries, 1 hold, 1 changed, 1 gone\n");
  EXPECT_EQ(tree_snapshot(host()), before);

  // The refresh reads the changed file and the new one, and drops the gone one's entry.
  Ran refreshed = run({});
  EXPECT_EQ(refreshed.status, 0) << refreshed.err;
  EXPECT_EQ(without_time(refreshed.out), summary(3, 2, 1));
  Ran holds_again = run({"--check"});
  EXPECT_EQ(holds_again.status, 0);
  EXPECT_EQ(holds_again.out,
            "morvelix-index: " + index() + ": 3 entries, 3 hold, 0 changed, 0 gone\n");
}

TEST_F(IndexBinaryTest, TheSummaryCountsTheAreasSearchedNotTheBlankSlots) {
  // Unused slots of FILES.RA around the two areas, as the check and the door tell them: an
  // empty path, one blank, a path that begins below the blank; and one area named twice.
  std::string list;
  for (const char* path : {"", "C:\\FILES", " ", "\x01FILES", "C:\\FILES\\GAMES", "c:\\files"}) {
    list += area_record_bytes(path, 10);
  }
  root_.write("host/FILES.RA", list);
  Ran built = run({});
  EXPECT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(without_time(built.out), summary(3, 3, 0)) << "the blank slots are no areas";
  Ran holds = run({"--check"});
  EXPECT_EQ(holds.status, 0) << holds.out << holds.err;
  EXPECT_EQ(holds.out, "morvelix-index: " + index() + ": 3 entries, 3 hold, 0 changed, 0 gone\n")
      << "nothing of the host's own directory was indexed for a blank slot";
}

TEST_F(IndexBinaryTest, ATerminalSeesTheProgressLine) {
  PtyPair terminal;
  Ran built = run({}, kIndexProgram, {}, terminal.slave_path());
  EXPECT_EQ(built.status, 0);
  EXPECT_EQ(without_time(built.out), summary(3, 3, 0));
  const std::string progress = terminal.read_caller();
  EXPECT_TRUE(std::regex_search(
      progress, std::regex("\r3 of 3 files, 0 of 0 MB, [0-9.]+ MB/s, [0-9]+ s left +\n$")))
      << progress;
}

TEST_F(IndexBinaryTest, HelpVersionAndWrongArguments) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // what standard output begins with
    std::string err;  // what standard error begins with
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage: morvelix-index [--check]\n", ""},
      {{"--version"}, 0, "morvelix-index ", ""},
      {{"--bogus"}, 2, "", "morvelix-index: unknown argument \"--bogus\"\nusage: morvelix-index"},
      {{"--check", "--check"}, 2, "", "morvelix-index: unknown argument \"--check\"\nusage:"},
      {{"check"}, 2, "", "morvelix-index: unknown argument \"check\"\nusage:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    Ran ran = run(c.args);
    EXPECT_EQ(ran.status, c.status);
    EXPECT_EQ(ran.out.substr(0, c.out.size()), c.out) << ran.out;
    EXPECT_EQ(ran.err.substr(0, c.err.size()), c.err) << ran.err;
    EXPECT_FALSE(fs::exists(index())) << "a run that did nothing made the index";
  }
  // No host, no index: FILES.RA is missing.
  fs::remove(host() / "FILES.RA");
  Ran no_host = run({});
  EXPECT_EQ(no_host.status, 2);
  EXPECT_EQ(no_host.out, "");
  EXPECT_NE(no_host.err.find((host() / "FILES.RA").string() + " cannot be opened"),
            std::string::npos)
      << no_host.err;
  EXPECT_FALSE(fs::exists(index()));
  // Nothing to check: there is no index yet.
  Ran no_index = run({"--check"});
  EXPECT_EQ(no_index.status, 2);
  EXPECT_EQ(no_index.err, "morvelix-index: " + index() +
                              ": there is no index yet; morvelix-index without --check builds "
                              "it\n");
  EXPECT_FALSE(fs::exists(index()));
}

TEST_F(IndexBinaryTest, ADamagedIndexIsMadeAgainNeverTrusted) {
  ASSERT_EQ(run({}).status, 0);
  const std::string whole = root_.read("host/" + std::string(kIndexFileName));
  struct Damage {
    const char* name;
    std::string bytes;
    std::string why;
  };
  const std::string no_database = "it is no SQLite database, or a damaged one";
  const Damage damages[] = {
      {"garbage", noise_bytes(8192, 9), no_database},
      {"cut short", whole.substr(0, whole.size() / 2), no_database},
      {"a header over garbage", whole.substr(0, 100) + noise_bytes(whole.size() - 100, 4),
       "it is damaged (SQLite's quick check fails)"},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(index() + suffix);
    root_.write("host/" + std::string(kIndexFileName), damage.bytes);
    Ran check = run({"--check"});
    EXPECT_EQ(check.status, 2) << check.out;
    EXPECT_EQ(check.out, "");
    EXPECT_NE(check.err.find("morvelix-index: " + index() + " cannot be checked: "),
              std::string::npos)
        << check.err;
    Ran built = run({});
    EXPECT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(built.err,
              "morvelix-index: the index " + index() + " was made again: " + damage.why + "\n");
    EXPECT_EQ(without_time(built.out), summary(3, 3, 0));
    EXPECT_EQ(run({"--check"}).status, 0);
  }
}

// The files the door opened by name, from an strace of its openat calls.
bool opened(const std::string& trace, const std::string& name) {
  return trace.find("/" + name + "\", O_") != std::string::npos ||
         trace.find("\"" + name + "\", O_") != std::string::npos;
}

TEST_F(IndexBinaryTest, TheDoorAndTheCheckTakeTheIndexsWord) {
  if (!have_program("strace")) GTEST_SKIP() << "strace is not installed";
  // Uploads of the sizes of two area files, of other bytes: with the files' hashes in the
  // index, their bytes need not be read to tell them apart.
  root_.write("host/UP/NOTES.TXT", std::string(3000, 'n'));
  root_.write("host/UP/DATA.BIN", noise_bytes(9000, 5));
  root_.write("host/RA/RA.LOG", std::string(kSampleLogHeader) +
                                    sample_upload_line("C:\\UP\\NOTES.TXT") +
                                    sample_upload_line("C:\\UP\\DATA.BIN"));
  root_.write("host/UP/files.bbs", "NOTES.TXT  Notes\r\nDATA.BIN  Data\r\n");
  settle();
  const std::vector<std::string> rules = {"MORVELIX_MATCH=base,content"};
  Ran unindexed = run({}, kCheckProgram, rules);
  EXPECT_NE(unindexed.out.find("  index       " + index() + ", not there yet"), std::string::npos)
      << unindexed.out;
  ASSERT_EQ(run({}).status, 0);
  Ran indexed = run({}, kCheckProgram, rules);
  EXPECT_NE(indexed.out.find("  index       " + index() + ", 3 of 3 files of the areas indexed"),
            std::string::npos)
      << indexed.out;

  // The files a door run with `settings` opens, its pauses skipped.
  const fs::path trace = root_.path() / "trace.txt";
  auto door_opens = [&](const std::vector<std::string>& settings) {
    Ran door = run_in(host(), {}, kDoorProgram, settings, "",
                      {"strace", "-f", "-qq", "-o", trace.string(), "-e", "trace=open,openat", "-e",
                       "inject=ppoll:retval=0"});
    EXPECT_EQ(door.status, 0) << door.err;
    return file_bytes(trace);
  };
  const std::string calls = door_opens(rules);
  EXPECT_TRUE(opened(calls, "NOTES.TXT")) << calls;
  EXPECT_FALSE(opened(calls, "MANUAL.TXT")) << calls;
  EXPECT_FALSE(opened(calls, "LEVEL.DAT")) << calls;
  EXPECT_TRUE(root_.exists("host/UP/NOTES.TXT"));
  EXPECT_TRUE(root_.exists("host/UP/DATA.BIN"));

  // Without the index the same run reads them.
  root_.write("host/KESTRAN.DAT", HostBuilder().files().at("KESTRAN.DAT"));
  const std::string plain_calls =
      door_opens({rules[0], "MORVELIX_INDEX=" + (root_.path() / "other.idx").string()});
  EXPECT_TRUE(opened(plain_calls, "MANUAL.TXT")) << plain_calls;
  EXPECT_TRUE(opened(plain_calls, "LEVEL.DAT")) << plain_calls;
}

TEST_F(IndexBinaryTest, TheCheckNamesTwentyAndCountsTheRest) {
  for (int i = 0; i < 25; ++i) root_.write("host/FILES/F" + std::to_string(i) + ".TXT", "a file");
  settle();
  ASSERT_EQ(run({}).status, 0);
  for (int i = 0; i < 25; ++i) fs::remove(host() / "FILES" / ("F" + std::to_string(i) + ".TXT"));
  Ran check = run({"--check"});
  EXPECT_EQ(check.status, 1);
  std::size_t named = 0;
  for (std::size_t at = 0; (at = check.out.find("changed or gone: ", at)) != std::string::npos;
       ++at) {
    ++named;
  }
  EXPECT_EQ(named, 20u) << check.out;
  EXPECT_NE(check.out.find(": 28 entries, 3 hold, 0 changed, 25 gone\n"), std::string::npos)
      << check.out;
}

// The calls with which SQLite writes the index, each a place to kill the build.
const std::vector<std::string> kIndexWrites = {"pwrite64",  "write",     "fsync",
                                               "fdatasync", "ftruncate", "unlink"};

TEST(IndexKillTest, AKilledBuildLeavesAnIndexTheNextRunGoesOnWith) {
  if (!have_program("strace")) GTEST_SKIP() << "strace is not installed";
  // Address randomisation off, so that the Nth call of a kind is the same in every run.
  const std::vector<std::string> trace = {"setarch", "-R", "strace", "-f", "-qq", "-o"};
  TempDir clean;
  write_index_host(clean.path() / "host");
  settle_files(clean.path() / "host");
  std::vector<std::string> wrapper = trace;
  wrapper.push_back((clean.path() / "trace.txt").string());
  wrapper.push_back("-e");
  wrapper.push_back("trace=" + comma_list(kIndexWrites));
  ASSERT_EQ(run_in(clean.path() / "host", {}, kIndexProgram, {}, "", wrapper).status, 0);
  std::vector<std::string> kills;
  for (const TraceCall& call : trace_calls(file_bytes(clean.path() / "trace.txt"))) {
    kills.push_back(call.name + ":signal=SIGKILL:" + call.when().substr(call.name.size() + 1));
  }
  ASSERT_GT(kills.size(), 5u);
  RecordProperty("kills", static_cast<int>(kills.size()));
  int resumed_with_less = 0;
  for (const std::string& kill : kills) {
    SCOPED_TRACE(kill);
    TempDir root;
    const fs::path host = root.path() / "host";
    write_index_host(host);
    settle_files(host);
    std::vector<std::string> killing = trace;
    for (const char* word : {"/dev/null", "-e"}) killing.emplace_back(word);
    killing.push_back("trace=" + comma_list(kIndexWrites));
    killing.push_back("-e");
    killing.push_back("inject=" + kill);
    Ran killed = run_in(host, {}, kIndexProgram, {}, "", killing);
    EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.out;
    // The next run takes the index as the kill left it: whole, never made again.
    Ran next = run_in(host, {});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.err.find("made again"), std::string::npos) << next.err;
    std::smatch read;
    const std::regex line(" 3 files in 2 areas, 0 MB, ([0-9]) read, 0 dropped, 0 unreadable");
    ASSERT_TRUE(std::regex_search(next.out, read, line)) << next.out;
    if (std::stoi(read[1]) < 3) ++resumed_with_less;
    Ran check = run_in(host, {"--check"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
  }
  // What was committed before a kill stays: some next runs had less to read.
  EXPECT_GT(resumed_with_less, 0);
}

}  // namespace
}  // namespace morvelix
