// Counted reads from an archive's descriptor.
#include "archive/archive_source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/descriptor.h"

namespace morvelix {

// The limits are copied, so a temporary may be passed; the descriptor is kept but not closed here.
ArchiveSource::ArchiveSource(int fd, std::uint64_t file_size, const ArchiveLimits& limits)
    : fd_(fd), file_size_(file_size), limits_(limits) {}

std::int64_t ArchiveSource::read_at(std::uint64_t offset, char* out, std::size_t size) {
  // A stop is final: later reads fail here without touching the descriptor.
  if (stop_ || out_of_time()) return -1;
  // Reading at or past the end is no error, and returning here keeps the subtraction below from
  // wrapping.
  if (offset >= file_size_) return 0;
  std::uint64_t wanted = std::min<std::uint64_t>(size, file_size_ - offset);
  // The whole request is checked before a byte of it is read: with a limit of 200 and 150 already
  // read, 60 more are refused but 50 are not.
  if (bytes_read_ + wanted > limits_.max_bytes_read) {
    set_stop(ArchiveVerdict::kTooLarge,
             "more than " + std::to_string(limits_.max_bytes_read) + " bytes to read");
    return -1;
  }
  std::uint64_t done = 0;
  while (done < wanted) {
    ssize_t got = retry_on_interrupt([&] {
      return ::pread(fd_, out + done, static_cast<std::size_t>(wanted - done),
                     static_cast<off_t>(offset + done));
    });
    if (got < 0) {
      set_stop(ArchiveVerdict::kDamaged, std::string("cannot be read: ") + std::strerror(errno));
      return -1;
    }
    if (got == 0) break;  // shorter now than when it was measured
    done += static_cast<std::uint64_t>(got);
  }
  bytes_read_ += done;
  return static_cast<std::int64_t>(done);
}

bool ArchiveSource::read_exactly(std::uint64_t offset, std::size_t size, std::string& bytes,
                                 std::string_view format, std::size_t at) {
  // Resized before data() is taken, since growing may move the buffer that read_at writes into.
  bytes.resize(at + size);
  std::int64_t got = read_at(offset, bytes.data() + at, size);
  if (got < 0) return false;
  if (static_cast<std::size_t>(got) == size) return true;
  set_stop(ArchiveVerdict::kDamaged,
           "the " + std::string(format) + " archive ends inside a header");
  return false;
}

bool ArchiveSource::room_for_member(std::size_t listed) {
  // With max_members at 2, the second member passes (listed is 1) and a third is refused.
  if (listed < limits_.max_members) return true;
  set_stop(ArchiveVerdict::kTooLarge, "more than " + std::to_string(listed) + " members");
  return false;
}

bool ArchiveSource::count_streamed(std::uint64_t bytes) {
  bytes_streamed_ += bytes;
  // Reaching the limit exactly still passes.
  if (bytes_streamed_ <= limits_.max_bytes_streamed) return true;
  set_stop(ArchiveVerdict::kTooLarge,
           "more than " + std::to_string(limits_.max_bytes_streamed) + " bytes to decompress");
  return false;
}

bool ArchiveSource::out_of_time() {
  // The deadline itself already counts as too late, so one set to the current time stops the first
  // read.
  if (std::chrono::steady_clock::now() < limits_.deadline) return false;
  set_stop(ArchiveVerdict::kTooLarge, "out of time");
  return true;
}

void ArchiveSource::set_stop(ArchiveVerdict verdict, std::string why) {
  // A reader that reports damage after a limit was hit thus leaves the kTooLarge verdict in place.
  if (!stop_) stop_ = ListingStop{verdict, std::move(why)};
}

}  // namespace morvelix
