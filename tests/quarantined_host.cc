/*
 * Runs the door once on a prepared host and reads the removal IDs back from its journal; the paths
 * and records handed to tests are built from those IDs. A copy takes the tree and the IDs from a
 * finished model without running the door again. Restores run as separate processes on the tree,
 * while forged removals are appended to the journal from within the test process.
 */
#include "quarantined_host.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "doubles.h"
#include "journal_doubles.h"
#include "platform/append_file.h"
#include "platform/json_reader.h"

namespace morvelix::testing {

namespace fs = std::filesystem;

namespace {

// Standard error joined to standard output, so that a test sees the refusals.
const std::vector<std::string> kBothOutputs = {"sh", "-c", "exec \"$0\" \"$@\" 2>&1"};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains the original ends:
  // changing /t/a to /t/a/b in /t/a/host inserts at 0 and goes on from 6.
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

std::string comma_list(const std::vector<std::string>& words) {
  std::string list;
  for (const std::string& word : words) list += (list.empty() ? "" : ",") + word;
  return list;
}

std::vector<TraceCall> trace_calls(const std::string& trace) {
  std::vector<TraceCall> calls;
  std::map<std::string, int> seen;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t space = line.find(' ');
    const std::size_t paren = line.find('(');
    if (space == std::string::npos || paren == std::string::npos || paren < space) continue;
    const std::size_t start = line.find_first_not_of(' ', space);
    std::string name = line.substr(start, paren - start);
    // Drops strace's notes on signals and exits and the resumed half of an interrupted call, whose
    // first half was already counted. Reads by thread 12, thread 12 and thread 13 get the counts
    // 1, 2 and 1.
    if (name.empty() || name.find_first_of("+-<") != std::string::npos) continue;
    // strace counts each thread's calls apart: the line's first word is its thread.
    const int nth = ++seen[line.substr(0, space) + " " + name];
    calls.push_back({std::move(name), nth, std::move(line)});
  }
  return calls;
}

std::string file_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

const std::string kDemoUpload(7000, 'd');

// FILES, UP and RA must exist already, since a stream creates no directories. The listing and the
// log are replaced whole, so both name the two uploads in the same order.
void add_demo_duplicate(const fs::path& host) {
  std::ofstream(host / "FILES" / "DEMO.LZH") << std::string(3000, 'l');
  std::ofstream(host / "UP" / "DEMO.ZIP") << kDemoUpload;
  std::ofstream(host / "UP" / "files.bbs", std::ios::trunc) << kListingWithDemo;
  std::ofstream(host / "RA" / "RA.LOG", std::ios::trunc)
      << kSampleLogHeader << sample_upload_line("C:\\UP\\GAME.ZIP")
      << sample_upload_line("C:\\UP\\DEMO.ZIP", "14:20:40");
}

QuarantinedHost::QuarantinedHost(const fs::path& root,
                                 const std::function<void(const fs::path&)>& change)
    : root_(root) {
  write_host_with_sentinel(root_);
  if (change) change(host());
  fs::create_directory(held());
  fs::create_directory(outside());
  std::vector<std::string> wrapper;
  if (have_program("strace")) {
    // The injected zero is ppoll's answer for a timeout, so each wait ends at once; -f extends
    // this to threads and child processes.
    wrapper = {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=ppoll:retval=0"};
  }
  ProgramResult door = ProgramRun(host(), {}, environment(), wrapper).finish();
  EXPECT_EQ(door.status, 0);
  EXPECT_FALSE(fs::exists(host() / "UP" / "GAME.ZIP"));
  std::istringstream lines(journal());
  // IDs are kept in journal order, and lines that do not parse are passed over. The run ID is that
  // of the last removal read.
  for (std::string line; std::getline(lines, line);) {
    std::optional<JsonValue> value = parse_json(line);
    if (value && value->text_of("event") == "removal") {
      removal_ids_.push_back(value->text_of("id").value_or(""));
      run_id_ = value->text_of("run").value_or("");
    }
  }
  if (!removal_ids_.empty()) removal_id_ = removal_ids_.front();
  EXPECT_FALSE(removal_id_.empty()) << journal();
  EXPECT_TRUE(fs::exists(held_file()));
}

QuarantinedHost::QuarantinedHost(const QuarantinedHost& model, const fs::path& root)
    : root_(root),
      removal_id_(model.removal_id_),
      removal_ids_(model.removal_ids_),
      run_id_(model.run_id_) {
  // Links are copied as links, not as the files they point to. The journal copied here still names
  // the model's root, so it is then rewritten from the model's text.
  fs::copy(model.root_, root_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  std::ofstream(host() / "MORVELIX.LOG", std::ios::binary | std::ios::trunc)
      << replace_all(model.journal(), model.root_.string(), root_.string());
}

std::vector<std::string> QuarantinedHost::environment() const {
  // LeakSanitizer does not work under ptrace, which strace uses, so the leak check is off.
  return {"MORVELIX_DRIVE_C=" + host().string(), "MORVELIX_QUARANTINE=" + held().string(),
          "ASAN_OPTIONS=detect_leaks=0"};
}

std::unique_ptr<ProgramRun> QuarantinedHost::start_restore(
    const std::vector<std::string>& args, const std::vector<std::string>& wrapper) const {
  std::vector<std::string> command = wrapper;
  // The shell goes inside the wrapper, directly before the program: the program's path becomes $0
  // and its arguments $@. Because of exec the program takes over the shell's process, so without a
  // wrapper the run's pid is that of the restore itself.
  command.insert(command.end(), kBothOutputs.begin(), kBothOutputs.end());
  return std::make_unique<ProgramRun>(host(), args, environment(), command, kRestoreProgram);
}

ProgramResult QuarantinedHost::restore(const std::vector<std::string>& args) const {
  return start_restore(args)->finish();
}

// Going through Journal gives the forged line the journal's own format, stamped by a fixed clock.
void QuarantinedHost::forge_removal(const RemovalRecord& record, const std::string& run,
                                    bool with_start) const {
  const std::string path = (host() / "MORVELIX.LOG").string();
  std::unique_ptr<LineAppender> file = open_append_file(path);
  FakeClock clock(make_time(1991, 1, 4, 10, 0, 0));
  RecordingMessages messages;
  Journal journal(*file, path, clock, messages, run);
  if (with_start) journal.run_started({});
  EXPECT_TRUE(journal.removal_prepared(record));
}

RemovalRecord QuarantinedHost::door_removal() const {
  RemovalRecord record;
  record.id = removal_id_;
  record.upload = "C:\\UP\\GAME.ZIP";
  record.upload_path = (host() / "UP" / "GAME.ZIP").string();
  record.listing = "C:\\UP\\files.bbs";
  // Worked out from the sample listings rather than read from the journal, so the record fits only
  // a host whose listing began as kSampleListing.
  record.blocks = removed_blocks(kSampleListing, kSampleListingAfter);
  record.quarantine = held_file().string();
  return record;
}

std::string QuarantinedHost::journal() const { return file_bytes(host() / "MORVELIX.LOG"); }

}  // namespace morvelix::testing
