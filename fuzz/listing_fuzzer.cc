// Fuzzes the listing filter: the input's first line is the upload's file name, the rest is
// files.bbs. After the rewrite files.bak holds the old listing byte for byte, files.bbs
// holds every line of the old one, byte for byte, but the entries of the name and the
// continuation lines right after them, and no other file is left in the directory.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/file_services.h"
#include "data/text_rules.h"
#include "dupes/listing.h"
#include "fuzz_support.h"
#include "platform/directory_lock.h"

namespace {

using morvelix::fuzz::check;

// The lines of `text` as bytes, each with its own line end: LF, CR LF or a lone CR.
std::vector<std::string> byte_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t at = 0; at < text.size(); ++at) {
    line.push_back(text[at]);
    const bool lone_cr = text[at] == '\r' && (at + 1 == text.size() || text[at + 1] != '\n');
    if (text[at] == '\n' || lone_cr) lines.push_back(std::exchange(line, {}));
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static morvelix::fuzz::ScratchDirectory scratch;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t newline = input.find('\n');
  if (newline == std::string_view::npos) {
    for (char c : input) (void)morvelix::is_listing_entry(input, std::string_view(&c, 1));
    return 0;
  }
  std::string_view name = input.substr(0, newline);
  std::string_view before = input.substr(newline + 1);

  const std::filesystem::path up = scratch.path() / "UP";
  std::filesystem::remove_all(up);
  std::filesystem::create_directories(up);
  morvelix::fuzz::write_file(up / morvelix::kListingName, before);
  auto files = morvelix::make_dos_file_services({{"MORVELIX_DRIVE_C", scratch.path().string()}});
  const morvelix::ListingRewrite rewrite = morvelix::rewrite_listing(*files, "C:\\UP\\", name);
  check(rewrite.result == morvelix::ListingResult::kRewritten, "a readable listing is rewritten");

  check(morvelix::fuzz::read_file(up / morvelix::kBackupName) == before, "the backup is whole");
  // Every line kept byte for byte, in order; an entry and the continuation lines right after
  // it dropped.
  std::string kept;
  bool dropping = false;
  for (const std::string& line : byte_lines(before)) {
    const std::string_view text = morvelix::strip_line_end(line);
    dropping = morvelix::is_listing_entry(text, name) ||
               (dropping && morvelix::is_continuation_line(text));
    if (!dropping) kept += line;
  }
  check(morvelix::fuzz::read_file(up / morvelix::kListingName) == kept,
        "the other lines, whole and in order");
  // The listing, its backup and the directory's lock file, which stays for the next run.
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(up)) {
    if (entry.path().filename() != morvelix::kLockFileName) ++entries;
  }
  check(entries == 2, "no temporary file left");
  return 0;
}
