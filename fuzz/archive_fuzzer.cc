// Fuzzes the archive listing from any bytes, through the one entry the callers use: the
// bytes in a memory file, told by their first bytes and read by libarchive or a header
// reader of our own within small limits. A listing keeps members only when whole, and
// never more than the limit.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "archive/archive_members.h"
#include "fuzz_support.h"
#include "platform/descriptor.h"

using morvelix::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  morvelix::UniqueFd fd(::memfd_create("archive", MFD_CLOEXEC));
  check(fd.valid() && morvelix::write_all(fd.get(), bytes), "the memory file is written");

  morvelix::ArchiveLimits limits;
  limits.max_members = 64;
  limits.max_bytes_read = 1 << 20;
  limits.max_bytes_streamed = 4 << 20;
  morvelix::ArchiveListing listing = morvelix::list_archive_members(fd.get(), limits);

  check(listing.format == morvelix::sniff_archive(bytes.substr(0, morvelix::kSniffBytes)),
        "the listing's format is the one the first bytes tell");
  bool listed = listing.verdict == morvelix::ArchiveVerdict::kListed;
  check(listed || listing.members.empty(), "members only in a whole listing");
  check(listed == listing.why.empty(), "a reason exactly when not listed");
  check(listing.members.size() <= limits.max_members, "no more members than the limit");
  check(listing.format != morvelix::ArchiveFormat::kNone ||
            listing.verdict == morvelix::ArchiveVerdict::kNotArchive,
        "an unknown format is no archive");
  for (const auto& member : listing.members) {
    check(member.name.size() <= morvelix::kMaxMemberName, "names within their limit");
    // ARJ, RAR, ZIP and 7z give the sizes their headers hold; the others decompress.
    check(listing.format == morvelix::ArchiveFormat::kArj ||
              listing.format == morvelix::ArchiveFormat::kRar ||
              listing.format == morvelix::ArchiveFormat::kZip ||
              listing.format == morvelix::ArchiveFormat::kSevenZip ||
              member.size <= limits.max_bytes_streamed,
          "a decompressed member within the budget");
  }
  return 0;
}
