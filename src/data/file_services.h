// The DOS file services every other module reaches files through. Paths are DOS paths as
// the host writes them (drive letters, '\' or '/' separators, names in any case), under the
// rules of data/dos_path.h for every operation; the real implementation maps them onto the
// Linux tree, and callers never see a Linux path.
#ifndef MORVELIX_DATA_FILE_SERVICES_H_
#define MORVELIX_DATA_FILE_SERVICES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/file_identity.h"
#include "data/name_batch.h"
#include "data/stream.h"
#include "platform/environment.h"

namespace morvelix {

// What a find-first reports of the file it found.
struct FoundFile {
  std::string name;  // the name as stored in the directory
  std::int64_t size = 0;
};

// Which files of a name search_names gives: the first, as find_first, or all, as find_all.
enum class NameMatches { kFirst, kEvery };

// A name of a NameBatch and a file find-first gave for it in one directory.
struct NameFound {
  std::uint32_t index = 0;
  FoundFile file;
};

// A held lock; released when let go.
class Lock {
 public:
  virtual ~Lock() = default;
};

// The search of many names in many directories, which the real services answer with one
// look at each directory. Its answers are those of identify, find_first and find_all.
class BatchedSearch {
 public:
  virtual ~BatchedSearch() = default;

  // identify() of the directory path `directory` and, for each active name of `names`
  // whose skip is not that directory, what find_first(directory + NAME + ".*") gives (with
  // kFirst) or every file find_all gives for it (with kEvery), appended to `found`: the
  // files of one name in directory order, the names in no particular order. The identity,
  // or nothing when the directory is not there.
  virtual std::optional<FileIdentity> search_names(std::string_view directory,
                                                   const NameBatch& names, NameMatches matches,
                                                   std::vector<NameFound>& found) = 0;

  // Whether list_ahead would do anything now.
  virtual bool lists_ahead() const = 0;

  // A hint that find-first will look in each directory that `next_directory` gives (a
  // directory path ending in a separator, set into its argument; false when there is none
  // left): they are listed at once, several at a time. Changes no answer.
  virtual void list_ahead(const std::function<bool(std::string&)>& next_directory) = 0;
};

class FileServices {
 public:
  virtual ~FileServices() = default;

  // Opens `path` in `mode`: the stream, or null when the file cannot be opened.
  virtual std::unique_ptr<Stream> open(std::string_view path, OpenMode mode) = 0;

  // Creates a new file of a name of its own choosing in `directory`, open for writing in
  // `mode` (kTextWrite or kBinaryUpdate), and sets `path` to its DOS path: null when no
  // file could be created. The name begins with a '.', which no DOS name does, so that
  // find-first passes over it and no upload can have it.
  virtual std::unique_ptr<Stream> create_temporary(std::string_view directory, OpenMode mode,
                                                   std::string& path) = 0;

  // The first regular file, in directory order, matched by `pattern`, a path whose last
  // component is NAME.* (NAME, or NAME followed by '.' and anything, ignoring case; NAME
  // is taken literally): nothing when no file matches or the directory does not exist.
  // Directories, devices and hidden files (names beginning with '.') are never found.
  virtual std::optional<FoundFile> find_first(std::string_view pattern) = 0;

  // Every file find_first could give for `pattern`, in directory order: empty when none.
  virtual std::vector<FoundFile> find_all(std::string_view pattern) = 0;

  // Renames `from` to `to`, also into another directory of the same drive; never
  // replaces an existing file: false when `to` exists or the rename fails.
  virtual bool rename(std::string_view from, std::string_view to) = 0;

  // Puts `from` in the place of `to` in one atomic step, replacing `to` when it exists (a
  // symbolic link `to` is kept, and what it points at is replaced), and then syncs the
  // directory to disk: false on failure (also when the two paths lie on different drives
  // or file systems), when nothing moved.
  virtual bool replace(std::string_view from, std::string_view to) = 0;

  // Deletes the regular file `path`, or the symbolic link `path` (never what it points
  // at); never a directory, a device, a FIFO or a socket: false when nothing was deleted.
  virtual bool remove(std::string_view path) = 0;

  // The identity of the file or directory `path` names, or nothing when it names none.
  virtual std::optional<FileIdentity> identify(std::string_view path) = 0;

  // Takes the directory's lock, the record lock of its lock file (made when missing, and
  // kept: platform/directory_lock.h), waiting at most `wait_ms` for it: the held lock, or
  // null when the directory cannot be locked in that time.
  virtual std::unique_ptr<Lock> lock_directory(std::string_view directory, int wait_ms) = 0;

  // The size of the regular file `path` (a link followed), or nothing when it names none.
  virtual std::optional<std::int64_t> size_of(std::string_view path) = 0;

  // Gives the file `path` the owner, group and permission bits of `model` (a link
  // followed): false when they could not all be given, or read.
  virtual bool copy_attributes(std::string_view model, std::string_view path) = 0;

  // Removes what create_temporary made in `directory` and a run that was killed left
  // there: the number removed. To be called only under the directory's lock, which every
  // writer of temporary files there holds.
  virtual int remove_stale_temporaries(std::string_view directory) = 0;

  // For the sysop's messages: the Linux path `path` names, or nothing when no drive maps it.
  virtual std::optional<std::string> linux_path_of(std::string_view path) = 0;

  // The errno of the last call of these services that failed, 0 when none is known.
  virtual int last_error() const = 0;

  // The batched search of these services, or null when they have none (search_names and
  // list_ahead below then answer with the operations above).
  virtual BatchedSearch* batched_search() { return nullptr; }
};

// BatchedSearch::search_names of `files`, or where they have no batched search, its answer
// from identify, find_first and find_all.
std::optional<FileIdentity> search_names(FileServices& files, std::string_view directory,
                                         const NameBatch& names, NameMatches matches,
                                         std::vector<NameFound>& found);

// Whether list_ahead(files, ...) would do anything now: only the batched search lists ahead,
// once a run.
bool lists_ahead(FileServices& files);

// BatchedSearch::list_ahead of `files`; nothing where they have no batched search.
void list_ahead(FileServices& files, const std::function<bool(std::string&)>& next_directory);

// The file services over the Linux file system, drives mapped by MORVELIX_DRIVE_<L> of
// `environment`, relative paths taken from `current_directory` (a Linux path; empty means
// the process's current directory).
std::unique_ptr<FileServices> make_dos_file_services(const Environment& environment,
                                                     std::string current_directory = {});

}  // namespace morvelix

#endif  // MORVELIX_DATA_FILE_SERVICES_H_
