// The index over SQLite. Every statement is prepared once when the index opens; each call
// binds, steps and resets one of them. A file that is not whole and current is moved out of
// the way and made again, so that no answer ever comes from it.
#include "index/file_index.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

namespace morvelix {

namespace {

// "MVIX": tells this program's index from any other SQLite file.
constexpr int kApplicationId = 0x4d564958;

constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS files("
    " directory TEXT NOT NULL, name TEXT NOT NULL,"
    " device INTEGER NOT NULL, inode INTEGER NOT NULL, size INTEGER NOT NULL,"
    " mtime_ns INTEGER NOT NULL, ctime_ns INTEGER NOT NULL, recorded_ns INTEGER NOT NULL,"
    " hash BLOB, archive_format INTEGER, archive_verdict INTEGER, members BLOB,"
    " PRIMARY KEY(directory, name)) WITHOUT ROWID;";

struct Closer {
  void operator()(sqlite3* database) const { sqlite3_close_v2(database); }
};
using Database = std::unique_ptr<sqlite3, Closer>;

bool run(sqlite3* database, const char* sql) {
  return sqlite3_exec(database, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The first column of the first row of `sql` as an integer, or nothing.
std::optional<std::int64_t> integer_of(sqlite3* database, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(database, sql, -1, &statement, nullptr) != SQLITE_OK) return std::nullopt;
  std::optional<std::int64_t> value;
  if (sqlite3_step(statement) == SQLITE_ROW) value = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  return value;
}

// Whether the file passes SQLite's own check of its pages and indexes.
bool passes_quick_check(sqlite3* database) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(database, "PRAGMA quick_check", -1, &statement, nullptr) != SQLITE_OK) {
    return false;
  }
  bool whole =
      sqlite3_step(statement) == SQLITE_ROW &&
      std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))) == "ok";
  sqlite3_finalize(statement);
  return whole;
}

// Why the open database is not an index this program may read, or nothing when it is one.
// An empty file (a new one) gives "empty".
std::optional<std::string> not_current(sqlite3* database, IndexOpenCheck check) {
  std::optional<std::int64_t> application = integer_of(database, "PRAGMA application_id");
  std::optional<std::int64_t> version = integer_of(database, "PRAGMA user_version");
  if (!application || !version) return "it is no SQLite database, or a damaged one";
  if (*application == 0 && *version == 0 &&
      integer_of(database, "SELECT count(*) FROM sqlite_schema").value_or(1) == 0) {
    return "empty";
  }
  if (*application != kApplicationId) return "it is not this program's index";
  if (*version != kIndexSchemaVersion) {
    return "it is of schema version " + std::to_string(*version) + ", not " +
           std::to_string(kIndexSchemaVersion);
  }
  if (check == IndexOpenCheck::kEveryPage && !passes_quick_check(database))
    return "it is damaged (SQLite's quick check fails)";
  return std::nullopt;
}

Database open_database(const std::string& path, int flags, std::string& error) {
  sqlite3* raw = nullptr;
  // Each connection is used by one thread at a time: SQLite's own locks would only cost.
  const int status = sqlite3_open_v2(path.c_str(), &raw,
                                     flags | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, nullptr);
  Database database(raw);
  if (status != SQLITE_OK) {
    error = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(status);
    return nullptr;
  }
  sqlite3_busy_timeout(raw, kIndexBusyMilliseconds);
  // In WAL mode a commit then waits for no sync: a crash of the machine may lose the last
  // transactions, never the index's consistency, and the index is a cache.
  run(raw, "PRAGMA synchronous=NORMAL");
  return database;
}

// The URI that opens `path` read-only as a file no one changes, for SQLite's URI rules.
std::string immutable_uri(const std::string& path) {
  // An absolute path after an empty authority, so that "//" cannot start one.
  std::string uri = path.starts_with('/') ? "file://" : "file:";
  for (const char byte : path) {
    if (byte == '%' || byte == '?' || byte == '#') {
      constexpr char kHex[] = "0123456789ABCDEF";
      const auto value = static_cast<unsigned char>(byte);
      uri += '%';
      uri += kHex[value >> 4];
      uri += kHex[value & 0xf];
    } else {
      uri += byte;
    }
  }
  return uri + "?immutable=1";
}

// A read-only open of an index in WAL mode makes its -wal and -shm files when they are not
// there, which is a write beside it, owned by whoever looked. Both are there while a
// connection has the index open, and gone when the last one closed it, its changes all in
// the main file: then it is read as a file no one changes. A node that opens it meanwhile
// writes into the WAL only, until it closes it; a read that overlaps that last close may
// meet a page being written, and then finds no entry or fails, as for a damaged index.
Database open_read_only(const std::string& path, std::string& error) {
  const bool in_use =
      ::access((path + "-wal").c_str(), F_OK) == 0 && ::access((path + "-shm").c_str(), F_OK) == 0;
  if (in_use) return open_database(path, SQLITE_OPEN_READONLY, error);
  return open_database(immutable_uri(path), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, error);
}

// Removes the index file and its WAL companions: false when the file is still there.
bool remove_index_files(const std::string& path) {
  for (const char* suffix : {"-wal", "-shm"}) ::unlink((path + suffix).c_str());
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool create_schema(sqlite3* database) {
  if (!run(database, "PRAGMA journal_mode=WAL") || !run(database, "BEGIN IMMEDIATE")) return false;
  const std::string set_ids = "PRAGMA application_id=" + std::to_string(kApplicationId) +
                              "; PRAGMA user_version=" + std::to_string(kIndexSchemaVersion) + ";";
  if (!run(database, kSchema) || !run(database, set_ids.c_str()) || !run(database, "COMMIT")) {
    run(database, "ROLLBACK");
    return false;
  }
  return true;
}

std::string_view column_text(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text == nullptr
             ? std::string_view()
             : std::string_view(text,
                                static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

void bind_text(sqlite3_stmt* statement, int column, std::string_view text) {
  sqlite3_bind_text(statement, column, text.data(), static_cast<int>(text.size()),
                    SQLITE_TRANSIENT);
}

// The members as the index stores them: for each, its size (8 bytes), its CRC-32 (4) and the
// length of its name (2), little-endian, then the name.
std::string members_blob(const std::vector<ArchiveMember>& members) {
  std::string blob;
  auto put = [&blob](std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) blob.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  for (const ArchiveMember& member : members) {
    const std::size_t length = std::min<std::size_t>(member.name.size(), 0xffff);
    put(member.size, 8);
    put(member.crc32, 4);
    put(length, 2);
    blob.append(member.name, 0, length);
  }
  return blob;
}

// The members of `blob`, or nothing when it is not whole.
std::optional<std::vector<ArchiveMember>> members_of(std::string_view blob) {
  std::vector<ArchiveMember> members;
  std::size_t at = 0;
  auto take = [&blob, &at](int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      value |= std::uint64_t{static_cast<unsigned char>(blob[at + i])} << (8 * i);
    }
    at += static_cast<std::size_t>(bytes);
    return value;
  };
  constexpr std::size_t kFixed = 14;
  while (at < blob.size()) {
    if (blob.size() - at < kFixed) return std::nullopt;
    ArchiveMember member;
    member.size = take(8);
    member.crc32 = static_cast<std::uint32_t>(take(4));
    const auto length = static_cast<std::size_t>(take(2));
    if (blob.size() - at < length) return std::nullopt;
    member.name = std::string(blob.substr(at, length));
    at += length;
    members.push_back(std::move(member));
  }
  return members;
}

constexpr int kLastFormat = static_cast<int>(ArchiveFormat::kSevenZip);
constexpr int kLastVerdict = static_cast<int>(ArchiveVerdict::kTooLarge);

// The entry of the row `statement` stands on, its facts from column `first` on.
IndexEntry entry_of(sqlite3_stmt* statement, int first) {
  IndexEntry entry;
  entry.facts.device = static_cast<std::uint64_t>(sqlite3_column_int64(statement, first));
  entry.facts.inode = static_cast<std::uint64_t>(sqlite3_column_int64(statement, first + 1));
  entry.facts.size = sqlite3_column_int64(statement, first + 2);
  entry.facts.mtime_ns = sqlite3_column_int64(statement, first + 3);
  entry.facts.ctime_ns = sqlite3_column_int64(statement, first + 4);
  entry.recorded_ns = sqlite3_column_int64(statement, first + 5);
  if (sqlite3_column_bytes(statement, first + 6) == static_cast<int>(kContentHashSize)) {
    const auto* bytes =
        static_cast<const unsigned char*>(sqlite3_column_blob(statement, first + 6));
    ContentHash hash;
    std::copy(bytes, bytes + kContentHashSize, hash.begin());
    entry.hash = hash;
  }
  if (sqlite3_column_type(statement, first + 7) == SQLITE_INTEGER) {
    const int format = sqlite3_column_int(statement, first + 7);
    const int verdict = sqlite3_column_int(statement, first + 8);
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, first + 9));
    std::optional<std::vector<ArchiveMember>> members = members_of(
        std::string_view(bytes == nullptr ? "" : bytes,
                         static_cast<std::size_t>(sqlite3_column_bytes(statement, first + 9))));
    // A listing not of this program's making is no listing: the file is read again.
    if (format >= 0 && format <= kLastFormat && verdict >= 0 && verdict <= kLastVerdict &&
        members) {
      entry.listing = StoredListing{static_cast<ArchiveFormat>(format),
                                    static_cast<ArchiveVerdict>(verdict), std::move(*members)};
    }
  }
  return entry;
}

constexpr char kColumns[] =
    "device, inode, size, mtime_ns, ctime_ns, recorded_ns, hash, archive_format, "
    "archive_verdict, members";

// Resets `statement` for its next use whatever became of this one.
struct Reset {
  sqlite3_stmt* statement;
  ~Reset() {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
  }
};

}  // namespace

bool entry_holds(const IndexEntry& entry, const FileFacts& now) {
  return entry.facts == now && now.mtime_ns <= entry.recorded_ns - kRacyNanoseconds;
}

FileIndex::FileIndex(sqlite3* database, bool read_only)
    : database_(database), read_only_(read_only) {}

FileIndex::~FileIndex() {
  if (in_transaction_) run(database_, "ROLLBACK");
  for (sqlite3_stmt* statement : {find_, in_directory_, write_, forget_, each_}) {
    sqlite3_finalize(statement);
  }
  sqlite3_close_v2(database_);
}

std::unique_ptr<FileIndex> FileIndex::open(const std::string& path, IndexAccess access,
                                           IndexState& state, std::string& why, std::string& error,
                                           IndexOpenCheck check) {
  const bool read_only = access == IndexAccess::kReadOnly;
  state = IndexState::kOpened;
  why.clear();
  Database database = read_only
                          ? open_read_only(path, error)
                          : open_database(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error);
  if (!database) return nullptr;
  if (std::optional<std::string> problem = not_current(database.get(), check)) {
    if (read_only) {
      error = *problem == "empty" ? "it holds no index yet" : *problem;
      return nullptr;
    }
    if (*problem == "empty") {
      state = IndexState::kCreated;
    } else {
      state = IndexState::kRebuilt;
      why = *problem;
      database.reset();
      if (!remove_index_files(path)) {
        error = std::string("it cannot be removed to be made again: ") + std::strerror(errno);
        return nullptr;
      }
      database = open_database(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error);
      if (!database) return nullptr;
    }
    if (!create_schema(database.get())) {
      error = sqlite3_errmsg(database.get());
      return nullptr;
    }
  } else if (!read_only) {
    run(database.get(), "PRAGMA journal_mode=WAL");
  }
  std::unique_ptr<FileIndex> index(new FileIndex(database.release(), read_only));
  if (!index->prepare()) {
    error = index->last_error();
    return nullptr;
  }
  return index;
}

bool FileIndex::prepare() {
  const std::string find =
      std::string("SELECT ") + kColumns + " FROM files WHERE directory = ?1 AND name = ?2";
  const std::string in_directory =
      std::string("SELECT name, ") + kColumns + " FROM files WHERE directory = ?1 ORDER BY name";
  const std::string each =
      std::string("SELECT directory, name, ") + kColumns + " FROM files ORDER BY directory, name";
  const std::string write = std::string("INSERT OR REPLACE INTO files(directory, name, ") +
                            kColumns +
                            ") VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
  auto prepared = [this](const std::string& sql, sqlite3_stmt*& statement) {
    return sqlite3_prepare_v3(database_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement,
                              nullptr) == SQLITE_OK;
  };
  if (!prepared(find, find_) || !prepared(in_directory, in_directory_) || !prepared(each, each_)) {
    return false;
  }
  if (read_only_) return true;
  return prepared(write, write_) &&
         prepared("DELETE FROM files WHERE directory = ?1 AND name = ?2", forget_);
}

std::optional<IndexEntry> FileIndex::find(std::string_view directory, std::string_view name) {
  Reset reset{find_};
  bind_text(find_, 1, directory);
  bind_text(find_, 2, name);
  if (sqlite3_step(find_) != SQLITE_ROW) return std::nullopt;
  return entry_of(find_, 0);
}

bool FileIndex::entries_in(
    std::string_view directory,
    const std::function<void(std::string_view name, IndexEntry&& entry)>& each) {
  Reset reset{in_directory_};
  bind_text(in_directory_, 1, directory);
  int status;
  while ((status = sqlite3_step(in_directory_)) == SQLITE_ROW) {
    each(column_text(in_directory_, 0), entry_of(in_directory_, 1));
  }
  return status == SQLITE_DONE;
}

std::unique_ptr<FileIndex> FileIndex::open_reader() {
  const char* path = sqlite3_db_filename(database_, "main");
  if (path == nullptr || *path == '\0') return nullptr;
  IndexState state;
  std::string why;
  std::string error;
  std::unique_ptr<FileIndex> reader =
      open(path, IndexAccess::kReadOnly, state, why, error, IndexOpenCheck::kHeader);
  // A reader steps through one directory's entries after another: a small page cache of its
  // own serves, however large the index.
  if (reader) run(reader->database_, "PRAGMA cache_size=-64");
  return reader;
}

bool FileIndex::put(std::string_view directory, std::string_view name, const IndexEntry& entry) {
  if (read_only_) return false;
  Reset reset{write_};
  const FileFacts& facts = entry.facts;
  bind_text(write_, 1, directory);
  bind_text(write_, 2, name);
  sqlite3_bind_int64(write_, 3, static_cast<sqlite3_int64>(facts.device));
  sqlite3_bind_int64(write_, 4, static_cast<sqlite3_int64>(facts.inode));
  sqlite3_bind_int64(write_, 5, facts.size);
  sqlite3_bind_int64(write_, 6, facts.mtime_ns);
  sqlite3_bind_int64(write_, 7, facts.ctime_ns);
  sqlite3_bind_int64(write_, 8, entry.recorded_ns);
  if (entry.hash) {
    sqlite3_bind_blob(write_, 9, entry.hash->data(), static_cast<int>(entry.hash->size()),
                      SQLITE_TRANSIENT);
  }
  if (entry.listing) {
    sqlite3_bind_int(write_, 10, static_cast<int>(entry.listing->format));
    sqlite3_bind_int(write_, 11, static_cast<int>(entry.listing->verdict));
    const std::string blob = members_blob(entry.listing->members);
    sqlite3_bind_blob(write_, 12, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
  }
  return sqlite3_step(write_) == SQLITE_DONE;
}

bool FileIndex::record(std::string_view directory, std::string_view name, const FileFacts& facts,
                       std::int64_t recorded_ns) {
  return put(directory, name, IndexEntry{facts, recorded_ns, std::nullopt, std::nullopt});
}

bool FileIndex::record_hash(std::string_view directory, std::string_view name,
                            const FileFacts& facts, std::int64_t recorded_ns,
                            const ContentHash& hash) {
  return put(directory, name, IndexEntry{facts, recorded_ns, hash, std::nullopt});
}

bool FileIndex::forget(std::string_view directory, std::string_view name) {
  if (read_only_) return false;
  Reset reset{forget_};
  bind_text(forget_, 1, directory);
  bind_text(forget_, 2, name);
  return sqlite3_step(forget_) == SQLITE_DONE;
}

bool FileIndex::each_entry(
    const std::function<bool(std::string_view, std::string_view, const IndexEntry&)>& each) {
  Reset reset{each_};
  int status;
  while ((status = sqlite3_step(each_)) == SQLITE_ROW) {
    if (!each(column_text(each_, 0), column_text(each_, 1), entry_of(each_, 2))) return true;
  }
  return status == SQLITE_DONE;
}

bool FileIndex::begin() {
  if (read_only_ || in_transaction_) return false;
  in_transaction_ = run(database_, "BEGIN IMMEDIATE");
  return in_transaction_;
}

bool FileIndex::commit() {
  if (!in_transaction_) return false;
  in_transaction_ = false;
  if (run(database_, "COMMIT")) return true;
  run(database_, "ROLLBACK");
  return false;
}

std::string FileIndex::last_error() const { return sqlite3_errmsg(database_); }

std::string index_path(std::string_view variable_value, std::string_view host_directory) {
  if (!variable_value.empty()) return std::string(variable_value);
  std::string path(host_directory);
  if (!path.empty() && path.back() != '/') path.push_back('/');
  return path + kIndexFileName;
}

std::unique_ptr<FileIndex> open_sysop_index(const Environment& environment,
                                            std::string_view host_directory, IndexAccess access,
                                            std::string& path, std::string& note,
                                            IndexOpenCheck check) {
  auto setting = environment.find(kIndexVariable);
  path = index_path(setting == environment.end() ? std::string_view() : setting->second,
                    host_directory);
  note.clear();
  IndexState state;
  std::string why;
  std::string error;
  std::unique_ptr<FileIndex> index = FileIndex::open(path, access, state, why, error, check);
  if (!index) {
    note = "the index " + path + " cannot be opened (" + error +
           "); the areas are searched without it";
  } else if (state == IndexState::kRebuilt) {
    note = "the index " + path + " was made again: " + why;
  }
  return index;
}

std::int64_t wall_clock_ns() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace morvelix
