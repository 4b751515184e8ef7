// The bytes of one archive as its readers see them: reads at an offset from the open
// descriptor, each counted against the listing's limits of bytes read, bytes decompressed
// and time. The first limit reached, or a read that fails, is kept as the listing's stop.
#ifndef MORVELIX_ARCHIVE_ARCHIVE_SOURCE_H_
#define MORVELIX_ARCHIVE_ARCHIVE_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archive/archive_members.h"

namespace morvelix {

// Why a listing stopped before it was whole.
struct ListingStop {
  ArchiveVerdict verdict = ArchiveVerdict::kDamaged;
  std::string why;
};

class ArchiveSource {
 public:
  // Reads from `fd`, whose size is `file_size`, within `limits`.
  ArchiveSource(int fd, std::uint64_t file_size, const ArchiveLimits& limits);

  std::uint64_t file_size() const { return file_size_; }
  const ArchiveLimits& limits() const { return limits_; }

  // Reads up to `size` bytes at `offset` into `out`: how many were read (fewer only where
  // the file ends), or -1 when the read failed or a limit was reached (see `stop`).
  std::int64_t read_at(std::uint64_t offset, char* out, std::size_t size);
  // Reads exactly `size` bytes at `offset` into `bytes` from its byte `at` on (the bytes
  // before kept, those after dropped): false, with the stop set, when the read fails or the
  // file ends first ("the `format` archive ends inside a header").
  bool read_exactly(std::uint64_t offset, std::size_t size, std::string& bytes,
                    std::string_view format, std::size_t at = 0);
  // Whether one more member fits beside the `listed` ones: false, with the stop set, at
  // the limit.
  bool room_for_member(std::size_t listed);
  // Counts `bytes` decompressed: false, with the stop set, past the limit.
  bool count_streamed(std::uint64_t bytes);
  // Whether the time is up: true, with the stop set, once the deadline has passed.
  bool out_of_time();

  // Keeps the first reason to stop; later ones are dropped.
  void set_stop(ArchiveVerdict verdict, std::string why);
  const std::optional<ListingStop>& stop() const { return stop_; }

 private:
  int fd_;
  std::uint64_t file_size_;
  ArchiveLimits limits_;
  std::uint64_t bytes_read_ = 0;
  std::uint64_t bytes_streamed_ = 0;
  std::optional<ListingStop> stop_;
};

}  // namespace morvelix

#endif  // MORVELIX_ARCHIVE_ARCHIVE_SOURCE_H_
