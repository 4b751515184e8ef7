// A file written beside the one it is to replace and put in its place in one atomic step,
// so that a reader, a crash or a failed write never meets a part of it. Until it is put in
// place it is removed when let go. Its names are made here too: ".MVX", five random
// letters or digits and ".TMP", whose leading '.' keeps them apart from every DOS name.
#ifndef MORVELIX_DATA_TEMPORARY_FILE_H_
#define MORVELIX_DATA_TEMPORARY_FILE_H_

#include <memory>
#include <string>
#include <string_view>

#include "data/file_services.h"

namespace morvelix {

// A new temporary name, chosen at random: one that is_temporary_name accepts.
std::string random_temporary_name();

// Whether `name` is one that random_temporary_name could give.
bool is_temporary_name(std::string_view name);

class TemporaryFile {
 public:
  explicit TemporaryFile(FileServices& files) : files_(files) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  // Creates the file in `directory`, open in `mode`: false when it cannot be created.
  bool create(std::string_view directory, OpenMode mode);
  // The open file; only between a successful create and finish.
  Stream& stream() { return *stream_; }
  // Flushes to disk and closes: false when the content may not all be on the disk.
  bool finish();
  // The file's DOS path; only between a successful create and put_in_place.
  const std::string& path() const { return path_; }
  // Puts the finished file in the place of `target`: false when nothing moved.
  bool put_in_place(std::string_view target);
  // The errno of a failed finish, 0 when none is known.
  int error() const { return error_; }

 private:
  FileServices& files_;
  std::unique_ptr<Stream> stream_;
  std::string path_;
  int error_ = 0;
};

}  // namespace morvelix

#endif  // MORVELIX_DATA_TEMPORARY_FILE_H_
