// Temporary files through the file services, and their random names.
#include "data/temporary_file.h"

#include <random>

namespace morvelix {

namespace {

// A temporary file's name: the prefix, kTemporaryRandomLength characters, the suffix.
constexpr std::string_view kTemporaryPrefix = ".MVX";
constexpr std::string_view kTemporarySuffix = ".TMP";
constexpr std::size_t kTemporaryRandomLength = 5;
constexpr std::string_view kTemporaryAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

}  // namespace

std::string random_temporary_name() {
  // Seeded once, on the first call; later calls carry on the same sequence.
  static std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kTemporaryAlphabet.size() - 1);
  std::string name(kTemporaryPrefix);
  for (std::size_t i = 0; i < kTemporaryRandomLength; ++i) {
    name += kTemporaryAlphabet[pick(generator)];
  }
  name += kTemporarySuffix;
  return name;
}

bool is_temporary_name(std::string_view name) {
  // The length of 4 + 5 + 4 = 13 is tested first, so prefix and suffix cannot overlap and the five
  // characters between them exist.
  if (name.size() != kTemporaryPrefix.size() + kTemporaryRandomLength + kTemporarySuffix.size() ||
      !name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) {
    return false;
  }
  const std::string_view random = name.substr(kTemporaryPrefix.size(), kTemporaryRandomLength);
  return random.find_first_not_of(kTemporaryAlphabet) == std::string_view::npos;
}

TemporaryFile::~TemporaryFile() {
  if (stream_) stream_->close();
  // The path is empty after put_in_place or a failed create, so only an abandoned file is removed.
  if (!path_.empty()) files_.remove(path_);
}

bool TemporaryFile::create(std::string_view directory, OpenMode mode) {
  stream_ = files_.create_temporary(directory, mode, path_);
  if (!stream_) path_.clear();
  return stream_ != nullptr;
}

bool TemporaryFile::finish() {
  // Two separate calls, not one &&, so that the stream is closed even when the flush failed.
  bool flushed = stream_->flush(true);
  bool closed = stream_->close();
  // Taken before reset() destroys the stream that holds it.
  error_ = stream_->error();
  stream_.reset();
  return flushed && closed;
}

bool TemporaryFile::put_in_place(std::string_view target) {
  // On failure path_ stays set, and the destructor still removes the file.
  if (!files_.replace(path_, target)) return false;
  path_.clear();
  return true;
}

}  // namespace morvelix
