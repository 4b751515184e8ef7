// The listing of one archive: its format told by its first bytes, then the reader of that
// format, within the limits; a listing that stops early keeps no member.
#include "archive/archive_members.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "archive/archive_source.h"
#include "archive/arj_reader.h"
#include "archive/library_reader.h"
#include "archive/rar_reader.h"
#include "archive/seven_zip_reader.h"
#include "archive/zip_directory.h"

namespace morvelix {

// Takes an open descriptor and gives back a format, a verdict, a reason and the members. The
// readers return only members; whether they got through is kept in the one source they all read
// from, which is asked after they finish. The early returns set only the reason and leave the
// verdict at its initial value.
ArchiveListing list_archive_members(int fd, const ArchiveLimits& limits) {
  ArchiveListing listing;
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    listing.why = std::string("cannot be examined: ") + std::strerror(errno);
    return listing;
  }
  // The size passed to the source below is only meaningful as a content length for a regular file.
  if (!S_ISREG(status.st_mode)) {
    listing.why = "not a regular file";
    return listing;
  }
  ArchiveSource source(fd, static_cast<std::uint64_t>(status.st_size), limits);
  std::string first(kSniffBytes, '\0');
  std::int64_t got = source.read_at(0, first.data(), first.size());
  if (got >= 0) {
    // Cuts off the zero padding when the file is shorter than the sniff, so only bytes really read
    // are judged.
    first.resize(static_cast<std::size_t>(got));
    listing.format = sniff_archive(first);
    if (listing.format == ArchiveFormat::kNone) {
      listing.why = "not an archive of a known format";
      return listing;
    }
    switch (listing.format) {
      case ArchiveFormat::kZip:
        listing.members = read_zip_members(source);
        break;
      case ArchiveFormat::kArj:
        listing.members = read_arj_members(source);
        break;
      case ArchiveFormat::kRar:
        listing.members = read_rar_members(source);
        break;
      case ArchiveFormat::kSevenZip:
        listing.members = read_seven_zip_members(source);
        break;
      default:
        listing.members = read_library_members(source, listing.format);
        break;
    }
  }
  // Also reached when the first read gave a negative count, in which case no reader has run.
  if (const auto& stop = source.stop()) {
    listing.verdict = stop->verdict;
    listing.why = stop->why;
    listing.members.clear();
  } else {
    listing.verdict = ArchiveVerdict::kListed;
  }
  return listing;
}

}  // namespace morvelix
