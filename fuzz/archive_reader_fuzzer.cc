// Fuzzes each archive reader behind the sniff: the first byte picks the reader (ZIP's
// directory, or libarchive for 7z, RAR or LHA), the rest is the archive, so that bytes the
// sniff would turn away (a broken LHA header sum) still reach the reader. A listing of
// members is whole and within limits.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "archive/archive_source.h"
#include "archive/library_reader.h"
#include "archive/zip_directory.h"
#include "fuzz_support.h"
#include "platform/descriptor.h"

using morvelix::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr morvelix::ArchiveFormat kFormats[] = {
      morvelix::ArchiveFormat::kZip, morvelix::ArchiveFormat::kSevenZip,
      morvelix::ArchiveFormat::kRar, morvelix::ArchiveFormat::kLha};
  morvelix::ArchiveFormat format = kFormats[data[0] % 4];
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  morvelix::UniqueFd fd(::memfd_create("archive", MFD_CLOEXEC));
  check(fd.valid() && morvelix::write_all(fd.get(), bytes), "the memory file is written");

  morvelix::ArchiveLimits limits;
  limits.max_members = 64;
  limits.max_bytes_read = 1 << 20;
  limits.max_bytes_streamed = 4 << 20;
  morvelix::ArchiveSource source(fd.get(), bytes.size(), limits);
  std::vector<morvelix::ArchiveMember> members =
      format == morvelix::ArchiveFormat::kZip ? morvelix::read_zip_members(source)
                                              : morvelix::read_library_members(source, format);
  check(members.empty() || !source.stop(), "members only in a whole listing");
  check(!source.stop() || !source.stop()->why.empty(), "a stop says why");
  check(members.size() <= limits.max_members, "no more members than the limit");
  return 0;
}
