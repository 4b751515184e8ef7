// Archives packed by the archivers Debian ships, for the whole-run tests: the members are
// written into a folder of the test's and packed from there, so that the names inside are
// the names given.
#ifndef MORVELIX_TESTS_ARCHIVERS_H_
#define MORVELIX_TESTS_ARCHIVERS_H_

#include <filesystem>
#include <string>
#include <vector>

namespace morvelix::testing {

struct Archiver {
  const char* format;  // the format's name as the door gives it: "ZIP", "ARJ", "LHA", "7z"
  const char* program;
  std::vector<std::string> before_archive;  // the arguments before the archive's name
};

inline const Archiver kZipArchiver{"ZIP", "zip", {"-q", "-r", "-X"}};
inline const Archiver kArjArchiver{"ARJ", "arj", {"a", "-r", "-y"}};
inline const Archiver kLhaArchiver{"LHA", "lha", {"aq"}};
inline const Archiver kSevenZipArchiver{"7z", "7z", {"a", "-bd", "-y"}};

// Whether every archiver of the four is installed (make test installs them).
bool have_archivers();

// Packs `members` (paths under `from`) into `archive` with `archiver`, `options` before the
// archive's name, within `timeout_ms`: "" when it did, else what the archiver said.
std::string pack(const Archiver& archiver, const std::filesystem::path& from,
                 const std::filesystem::path& archive, const std::vector<std::string>& members,
                 const std::vector<std::string>& options = {}, int timeout_ms = 60000);

// Bytes that do not compress, the same for the same seed.
std::string noise_bytes(std::size_t size, unsigned seed);

}  // namespace morvelix::testing

#endif  // MORVELIX_TESTS_ARCHIVERS_H_
