// The index of the files of the file areas: for each file its directory and name (Linux
// paths, as the file services translated them), its stat facts to the nanosecond, and what
// was computed of it at first need (the hash of its bytes). A cache, never the truth: an
// entry is used only when the file's stat still gives the facts it was made from, and not
// when the file was written in the same second as the entry (a "racy" entry, which is read
// again).
//
// Principles of operation:
// - One SQLite database, WAL journal, a busy timeout, every change in a transaction: nodes
//   share it, and a kill at any point leaves the last committed state.
// - A missing file is created; one of another schema version, another program's file or a
//   damaged one is rebuilt from nothing, never read.
// - Queries are prepared once and stepped row by row: nothing holds the index in memory.
//
// Interface:
//   FileIndex::open(path, access)  the index, created or rebuilt as needed
//   find(directory, name)          the entry of one file
//   entries_in(directory, each)    every entry of one directory, in one query
//   record(...), record_hash(...)  a file's facts taken in, its hash added
//   put(directory, name, entry)    an entry written whole
//   forget(directory, name)        an entry dropped
//   each_entry(callback)           every entry, streamed
//   begin(), commit()              one transaction around many changes
#ifndef MORVELIX_INDEX_FILE_INDEX_H_
#define MORVELIX_INDEX_FILE_INDEX_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_members.h"
#include "index/content_hash.h"
#include "platform/environment.h"

struct sqlite3;
struct sqlite3_stmt;

namespace morvelix {

inline constexpr char kIndexFileName[] = "MORVELIX.IDX";
inline constexpr char kIndexVariable[] = "MORVELIX_INDEX";
// The schema this program writes; an index of any other is rebuilt. It is raised, too, when
// what a reader lists of an archive changes, so that no listing of an older reader is kept:
// 3 lists RAR and 7z from their headers.
inline constexpr int kIndexSchemaVersion = 3;
// How long a change waits for another node's transaction.
inline constexpr int kIndexBusyMilliseconds = 5000;
// An entry whose file was written less than this before the entry is racy.
inline constexpr std::int64_t kRacyNanoseconds = 1'000'000'000;

// What a stat of a file gives that tells whether it changed.
struct FileFacts {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileFacts&) const = default;
};

// What the file's bytes told of it as an archive: kNone and kNotArchive for a file of no
// archive format.
struct StoredListing {
  ArchiveFormat format = ArchiveFormat::kNone;
  ArchiveVerdict verdict = ArchiveVerdict::kNotArchive;
  std::vector<ArchiveMember> members;
  bool operator==(const StoredListing&) const = default;
};

// One file's entry.
struct IndexEntry {
  FileFacts facts;
  std::int64_t recorded_ns = 0;  // when the facts (and what was computed) were read
  std::optional<ContentHash> hash;
  std::optional<StoredListing> listing;
};

// Whether `entry` may stand for a file whose stat now gives `now`: the same facts, and the
// file last written at least kRacyNanoseconds before the entry was made.
bool entry_holds(const IndexEntry& entry, const FileFacts& now);

enum class IndexAccess { kReadWrite, kReadOnly };

// How much of the file is checked when it is opened: its header and schema alone (a door,
// which then stops using an index whose pages SQLite finds damaged), or every page too.
enum class IndexOpenCheck { kEveryPage, kHeader };

// How the index was found when it was opened.
enum class IndexState { kOpened, kCreated, kRebuilt };

class FileIndex {
 public:
  ~FileIndex();
  FileIndex(const FileIndex&) = delete;
  FileIndex& operator=(const FileIndex&) = delete;

  // The index at the Linux path `path`: created when missing and rebuilt when of another
  // version or damaged (read-only: neither, and nothing for an index that is not whole
  // and current). Null with `error` set when it cannot be opened; `state` says how it was
  // found, `why` why it was rebuilt.
  static std::unique_ptr<FileIndex> open(const std::string& path, IndexAccess access,
                                         IndexState& state, std::string& why, std::string& error,
                                         IndexOpenCheck check = IndexOpenCheck::kEveryPage);

  // The entry of `name` in `directory`, or nothing.
  std::optional<IndexEntry> find(std::string_view directory, std::string_view name);

  // Calls `each` with the name and entry of every file the index holds in `directory`,
  // ordered by name (bytewise): false when the query failed (the index is then damaged, or
  // held too long by another node).
  bool entries_in(std::string_view directory,
                  const std::function<void(std::string_view name, IndexEntry&& entry)>& each);

  // Another connection to the same file, read-only and checked as a door checks it, for
  // another thread: null when it cannot be opened.
  std::unique_ptr<FileIndex> open_reader();

  // Takes in `facts` for the file, read at `recorded_ns`, dropping what was computed of
  // it before: false on failure.
  bool record(std::string_view directory, std::string_view name, const FileFacts& facts,
              std::int64_t recorded_ns);

  // The same with the hash of its bytes.
  bool record_hash(std::string_view directory, std::string_view name, const FileFacts& facts,
                   std::int64_t recorded_ns, const ContentHash& hash);

  // Writes `entry` for the file as it stands: false on failure.
  bool put(std::string_view directory, std::string_view name, const IndexEntry& entry);

  // Drops the entry of `name` in `directory`: false on failure.
  bool forget(std::string_view directory, std::string_view name);

  // Calls `each` with every entry, by directory and name, until it gives false: false when
  // the query failed.
  bool each_entry(const std::function<bool(std::string_view directory, std::string_view name,
                                           const IndexEntry& entry)>& each);

  // A transaction around the changes until commit(); without one each change is its own.
  bool begin();
  bool commit();

  // The last failure of SQLite, for the sysop.
  std::string last_error() const;

 private:
  explicit FileIndex(sqlite3* database, bool read_only);
  bool prepare();

  sqlite3* database_ = nullptr;
  bool read_only_ = false;
  bool in_transaction_ = false;
  sqlite3_stmt* find_ = nullptr;
  sqlite3_stmt* in_directory_ = nullptr;
  sqlite3_stmt* write_ = nullptr;
  sqlite3_stmt* forget_ = nullptr;
  sqlite3_stmt* each_ = nullptr;
};

// The Linux path of the index: MORVELIX_INDEX when set, else MORVELIX.IDX in
// `host_directory`.
std::string index_path(std::string_view variable_value, std::string_view host_directory);

// The index the sysop's settings name (MORVELIX_INDEX, or MORVELIX.IDX in the Linux
// directory `host_directory`) opened for `access`, its Linux path set into `path`: null
// when it cannot be opened. `note` gets the sysop's line when it could not be, or was made
// again; it is left empty otherwise.
std::unique_ptr<FileIndex> open_sysop_index(const Environment& environment,
                                            std::string_view host_directory, IndexAccess access,
                                            std::string& path, std::string& note,
                                            IndexOpenCheck check = IndexOpenCheck::kEveryPage);

// The real time now, in nanoseconds since the epoch, as file times are written.
std::int64_t wall_clock_ns();

}  // namespace morvelix

#endif  // MORVELIX_INDEX_FILE_INDEX_H_
