// The journal: the program's own record of every run, in a file of its own (MORVELIX.LOG in
// the host directory, or MORVELIX_JOURNAL), one JSON object a line. It lives with the
// duplicate handling because it speaks of uploads, matches and removals; the run and the
// restore feed it plain values, and it leans on the platform floor for the JSON form
// (texts are bytes, escaped losslessly: see platform/json_writer.h), the append-only file
// and the clock.
//
// Every line begins with "event" (start, upload, removal, stop, end, restore), then "time"
// (local ISO 8601 with the offset) and "run" (the run's ID). A removal line is on the disk
// before the removal is made (write-ahead), and a removal whose line may not be there is not
// made; the other lines are appended as they come. A journal that cannot be written never
// stops a run, which then keeps every duplicate: the sysop hears of it once. The journal
// is the program's alone: a path that names something else (a FIFO, a device, one of the
// host's files, a file in a file area, a file that does not begin with a journal line) is
// refused at the start, as one that cannot be written.
#ifndef MORVELIX_DUPES_JOURNAL_H_
#define MORVELIX_DUPES_JOURNAL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/host_records.h"
#include "dupes/journal_words.h"
#include "dupes/listing_blocks.h"
#include "platform/append_file.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/json_writer.h"
#include "platform/sysop_messages.h"

namespace morvelix {

inline constexpr char kJournalName[] = "MORVELIX.LOG";
inline constexpr char kJournalVariable[] = "MORVELIX_JOURNAL";

// The journal's Linux path: MORVELIX_JOURNAL when set and not empty (a relative path taken
// from `host_directory`), else MORVELIX.LOG in `host_directory`.
std::string journal_path(const Environment& environment, const std::string& host_directory);

struct RunStartRecord {
  std::string host_directory;  // Linux path
  std::string since;           // the previous run's stamp text, without its line end
  bool caller_on_line = false;
  int speed = 0;
  int port = 0;
  std::optional<std::string> quarantine;  // the quarantine in effect (Linux path)
};

struct FoundRecord {
  std::string path;  // DOS path of the file found in another area
  std::string area;  // the area's path as FILES.RA gives it
  std::int64_t size = 0;
  std::string evidence = {};  // why it is a duplicate, under the rules of content and archives
};

// What a kept upload's line gives the next run to try it again by: the upload's size then,
// and the security of the caller it was decided for.
struct TryAgainRecord {
  std::int64_t size = 0;
  int security = 0;
};

// The kept upload's line that a retry tries again: its run and its removal's ID, if any.
struct RetryOfRecord {
  std::string run;
  std::optional<std::string> removal;
};

// The object the journal writes for `of` ("run", "removal"), and the check's report too.
JsonObject retry_of_object(const RetryOfRecord& of);

struct UploadRecord {
  std::string upload;  // DOS path as the log gives it
  Decision decision = Decision::kUnique;
  std::string reason;  // the decision's reason (dupes/journal_words.h)
  std::string detail;  // what else the sysop should know, such as a step that failed
  std::optional<FoundRecord> found;
  // The counters before and after this upload; nothing when it charged nothing.
  std::optional<UserCounters> before;
  std::optional<UserCounters> after;
  std::optional<std::string> removal;  // the ID of its removal line
  // A duplicate kept because its removal could not be made, for a cause that may pass (no
  // lock, no room, no right, the quarantine, the journal): the next run tries it again.
  std::optional<TryAgainRecord> try_again = {};
  std::optional<RetryOfRecord> retry_of = {};  // a kept upload tried again: the line it retries
};

struct RemovalRecord {
  std::string id;
  std::string upload;       // DOS path
  std::string upload_path;  // the Linux path it resolved to
  std::string listing;      // DOS path of the listing the lines leave
  std::vector<ListingBlock> blocks;
  std::optional<std::string> quarantine;  // where the upload goes (Linux), or deleted
};

// An early stop, or a failure that the run goes on after.
struct StopRecord {
  std::string file;   // the file concerned, as the program names it
  std::string path;   // the Linux path tried
  std::string error;  // the system's error text
  bool run_ends = true;
};

struct RunEndRecord {
  int removed = 0;
  int kept = 0;
  int unique = 0;
  int skipped = 0;
  bool counters_written = false;
};

struct RestoreRecord {
  std::string removal;  // the ID restored
  std::string upload;   // DOS path
  std::string from;     // the quarantine path it came back from
  std::string listing;  // DOS path
  int lines_in_place = 0;
  int lines_at_end = 0;
};

class Journal {
 public:
  // A journal of the run `run_id` appended to `file`, timed by `clock`; its first failure
  // is told through `messages` (naming `path`).
  Journal(LineAppender& file, std::string path, Clock& clock, SysopMessages& messages,
          std::string run_id);

  const std::string& run_id() const { return run_id_; }
  const std::string& path() const { return path_; }
  // A new removal ID, unique to this run: the run's ID, '-', a count from 1.
  std::string next_removal_id();

  void run_started(const RunStartRecord& record);
  void upload_examined(const UploadRecord& record);
  // Written through to the disk before it returns: false when it may not be there.
  bool removal_prepared(const RemovalRecord& record);
  // The journal is not to be written, `why` (what the path names): told to the sysop once,
  // and every later line fails as one that cannot be written.
  void refuse(const std::string& why);
  bool refused() const { return refused_; }
  void stopped(const StopRecord& record);
  void run_ended(const RunEndRecord& record);
  bool restored(const RestoreRecord& record);

 private:
  bool append(const std::string& line, bool to_disk);

  LineAppender& file_;
  std::string path_;
  Clock& clock_;
  SysopMessages& messages_;
  std::string run_id_;
  int removals_ = 0;
  bool failure_told_ = false;
  bool refused_ = false;
};

// A run's ID from its start time, process ID and `unique_tag`: "YYYYMMDD-hhmmss-PID-TAG",
// or "YYYYMMDD-hhmmss-PID" with no tag. The tag (platform/unique_tag.h) tells apart runs of
// nodes and machines that share a journal and start in the same second with the same PID.
std::string make_run_id(const std::tm& start, long process_id, std::string_view unique_tag = {});

}  // namespace morvelix

#endif  // MORVELIX_DUPES_JOURNAL_H_
