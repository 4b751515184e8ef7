#include "data/temporary_file.h"

namespace morvelix {

TemporaryFile::~TemporaryFile() {
  if (stream_) stream_->close();
  if (!path_.empty()) files_.remove(path_);
}

bool TemporaryFile::create(std::string_view directory, OpenMode mode) {
  stream_ = files_.create_temporary(directory, mode, path_);
  if (!stream_) path_.clear();
  return stream_ != nullptr;
}

bool TemporaryFile::finish() {
  bool flushed = stream_->flush(true);
  bool closed = stream_->close();
  error_ = stream_->error();
  stream_.reset();
  return flushed && closed;
}

bool TemporaryFile::put_in_place(std::string_view target) {
  if (!files_.replace(path_, target)) return false;
  path_.clear();
  return true;
}

}  // namespace morvelix
