// A host after one removal into the quarantine, for the restore's whole-program tests: the
// whole-run tests' host and its sentinel under a root, the quarantine held/ and a directory
// outside/ beside them, and the door run there once (its pauses skipped under strace where
// that is installed). Copies of it stand for as many hosts as a sweep needs.
#ifndef MORVELIX_TESTS_QUARANTINED_HOST_H_
#define MORVELIX_TESTS_QUARANTINED_HOST_H_

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dupes/journal.h"
#include "program.h"

namespace morvelix::testing {

class QuarantinedHost {
 public:
  // The door run on a new host under `root`, after `change` (when given) made to the host
  // directory.
  explicit QuarantinedHost(
      const std::filesystem::path& root,
      const std::function<void(const std::filesystem::path& host)>& change = {});
  // A copy of `model` under `root`, every path in its journal changed to match.
  QuarantinedHost(const QuarantinedHost& model, const std::filesystem::path& root);

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path host() const { return root_ / "host"; }
  std::filesystem::path held() const { return root_ / "held"; }
  std::filesystem::path outside() const { return root_ / "outside"; }
  // The quarantined upload, as the door named it.
  std::filesystem::path held_file() const { return held() / (removal_id_ + ".GAME.ZIP"); }
  // The ID of the door's first removal, that of C:\UP\GAME.ZIP; of all of them, in order.
  const std::string& removal_id() const { return removal_id_; }
  const std::vector<std::string>& removal_ids() const { return removal_ids_; }
  const std::string& run_id() const { return run_id_; }
  std::vector<std::string> environment() const;

  // A restore with `args`, standard error caught with standard output, under `wrapper`.
  std::unique_ptr<ProgramRun> start_restore(const std::vector<std::string>& args,
                                            const std::vector<std::string>& wrapper = {}) const;
  ProgramResult restore(const std::vector<std::string>& args) const;

  // A removal line of the run `run` appended to the journal, as a forger would write it;
  // a start line of that run first when `with_start`.
  void forge_removal(const RemovalRecord& record, const std::string& run,
                     bool with_start = false) const;
  // The door's own removal record, as its journal line gives it.
  RemovalRecord door_removal() const;
  std::string journal() const;

 private:
  std::filesystem::path root_;
  std::string removal_id_;
  std::vector<std::string> removal_ids_;
  std::string run_id_;
};

// The sample host with a second duplicate, C:\UP\DEMO.ZIP (kDemoUpload, 6 KB), logged just
// after GAME.ZIP and listed just after it, found as C:\FILES\DEMO.LZH.
void add_demo_duplicate(const std::filesystem::path& host);
inline constexpr char kListingWithDemo[] =
    "GAME.ZIP  A game\r\nDEMO.ZIP  A demo\r\nOTHER.ZIP  Other\r\n";
extern const std::string kDemoUpload;

// The words of a command line joined with commas, for strace's lists.
std::string comma_list(const std::vector<std::string>& words);

// One system call of an strace trace: its name, its count among the calls of that name by
// the same thread ("name:when=n" names it to strace's inject, which counts each thread's
// calls apart), and its whole line.
struct TraceCall {
  std::string name;
  int nth = 0;
  std::string line;
  std::string when() const { return name + ":when=" + std::to_string(nth); }
};

// The calls of the trace text `trace` (strace -f -o, one call a line), in order.
std::vector<TraceCall> trace_calls(const std::string& trace);

// The bytes of `file`, or "<missing>".
std::string file_bytes(const std::filesystem::path& file);

}  // namespace morvelix::testing

#endif  // MORVELIX_TESTS_QUARANTINED_HOST_H_
