// Fuzzes the listing filter: the input's first line is the upload's file name, the rest is
// files.bbs. After the rewrite files.bak holds the old listing byte for byte, files.bbs
// holds no entry of the name and every line of the old one that was not an entry, and no
// other file is left in the directory.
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

namespace {

using morvelix::fuzz::check;

// The lines of `text` in text mode: carriage returns dropped, ended at a Ctrl-Z.
std::vector<std::string> text_lines(std::string_view text) {
  text = text.substr(0, text.find('\x1a'));
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\r') continue;
    line.push_back(c);
    if (c == '\n') lines.push_back(std::exchange(line, {}));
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
  morvelix::ListingResult result = morvelix::rewrite_listing(*files, "C:\\UP\\", name);
  check(result == morvelix::ListingResult::kRewritten, "a readable listing is rewritten");

  check(morvelix::fuzz::read_file(up / morvelix::kBackupName) == before, "the backup is whole");
  std::vector<std::string> kept;
  for (const std::string& line : text_lines(before)) {
    if (!morvelix::is_listing_entry(morvelix::strip_line_end(line), name)) kept.push_back(line);
  }
  std::vector<std::string> after =
      text_lines(morvelix::fuzz::read_file(up / morvelix::kListingName));
  check(after == kept, "the other lines, whole and in order");
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(up)) {
    (void)entry;
    ++entries;
  }
  check(entries == 2, "no temporary file left");
  return 0;
}
