/*
 * Builds the small drive the file services are tested on and turns their answers into plain texts
 * that a test can compare. One group of functions drives the services: it drains streams, lists
 * directories ahead and searches for batches of names. The other, the plain_ functions, works out
 * the same answers directly from the file system with resolve_dos_path, a directory walk and stat.
 * Both groups write a file as "NAME SIZE", an identity as "device:inode" and a missing one as
 * "none", so a test can hold one against the other.
 */
#include "dos_tree.h"

#include <sys/stat.h>

#include <algorithm>

#include "data/dos_path.h"
#include "data/text_rules.h"

namespace morvelix::testing {

namespace fs = std::filesystem;

DosTreeTest::DosTreeTest() {
  temp_.write("drive/FILES/GAME.ZIP", "zip bytes");
  temp_.write("drive/FILES/MIXED.TXT", "upper");
  temp_.write("drive/FILES/Mixed.Txt", "mixed");
  temp_.write("drive/UP/A.TXT", "file a");
  temp_.write("drive/UP/B.TXT", "file b");
  fs::create_directories(at("drive/AREA"));
  environment_["MORVELIX_DRIVE_C"] = at("drive");
  files_ = make_dos_file_services(environment_, at("drive"));
}

std::string DosTreeTest::at(const std::string& relative) const {
  // Joining an empty path would add a trailing slash, so the root is returned by itself.
  return relative.empty() ? temp_.path().string() : (temp_.path() / relative).string();
}

// The failure does not end the test, so a caller can still be handed a null stream.
std::unique_ptr<Stream> DosTreeTest::open_or_fail(std::string_view path, OpenMode mode) {
  auto stream = files_->open(path, mode);
  EXPECT_NE(stream, nullptr) << path;
  return stream;
}

std::string read_all(Stream& stream) {
  std::string bytes;
  char piece[333];
  while (std::size_t count = stream.read(piece, sizeof piece)) bytes.append(piece, count);
  return bytes;
}

std::vector<std::string> read_each_line(Stream& stream) {
  std::vector<std::string> lines;
  std::string_view line;
  while (stream.read_line(line)) lines.emplace_back(line);
  return lines;
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    // For "a\nb" the newline is at 1, so end is 2 and "a\n" is cut off; for the "b" left over,
    // find gives npos, min picks 0 and end is 1. The loop's condition keeps size() - 1 from
    // wrapping on an empty text.
    std::size_t end = std::min(text.find('\n'), text.size() - 1) + 1;
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return lines;
}

std::vector<std::string> entries_of(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string found_text(const std::optional<FoundFile>& found) {
  return found ? found->name + " " + std::to_string(found->size) : "none";
}

std::string identity_text(const std::optional<FileIdentity>& identity) {
  return identity ? std::to_string(identity->device) + ":" + std::to_string(identity->inode)
                  : "none";
}

// A result smaller than the number of directories means that the services stopped asking early.
std::size_t list_ahead_all(FileServices& files, const std::vector<std::string>& directories) {
  std::size_t given = 0;
  list_ahead(files, [&](std::string& directory) {
    if (given == directories.size()) return false;
    directory = directories[given++];
    return true;
  });
  return given;
}

NamesAnswer search_names_text(FileServices& files, const std::string& directory,
                              const std::vector<std::string>& names, std::size_t padding,
                              NameMatches matches) {
  NameBatch batch;
  // The real names go in first, so their indexes in the batch are their indexes in `names`.
  for (const std::string& name : names) batch.add(name, std::nullopt);
  for (std::size_t i = 0; i < padding; ++i) {
    std::string unmatched(1, '\x01');  // no entry's name begins with it
    batch.add(unmatched + std::to_string(i), std::nullopt);
  }
  std::vector<NameFound> found;
  NamesAnswer answer;
  answer.identity = identity_text(search_names(files, directory, batch, matches, found));
  // Gives each name an entry, so one without a file shows as an empty list instead of being
  // absent.
  for (const std::string& name : names) answer.found[name];
  for (const NameFound& one : found) {
    // An index past the real names means that a padding name matched: a failure, and not to be
    // used as an index into `names`.
    EXPECT_LT(one.index, names.size()) << directory;
    if (one.index < names.size()) answer.found[names[one.index]].push_back(found_text(one.file));
  }
  return answer;
}

std::vector<std::string> plain_find_all(const Environment& environment, const std::string& current,
                                        std::string_view pattern) {
  const std::size_t name_start = last_component_start(pattern);
  std::string_view name = pattern.substr(name_start);
  if (!name.ends_with(".*")) return {};
  name.remove_suffix(2);
  std::optional<std::string> directory =
      resolve_dos_path(environment, pattern.substr(0, name_start), current);
  if (!directory) return {};
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(*directory, error)) {
    const std::string entry_name = entry.path().filename().string();
    // For GAME this keeps GAME.ZIP, game.txt and a bare GAME, but not GAMES.ZIP, whose next
    // character is no dot. Hidden entries are left out.
    if (entry_name.starts_with('.') || name.empty() ||
        !starts_with_ignoring_case(entry_name, name) ||
        (entry_name.size() > name.size() && entry_name[name.size()] != '.')) {
      continue;
    }
    struct stat status;
    // stat follows symbolic links, so a link to a regular file counts, with its target's size.
    if (::stat(entry.path().c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
      found.push_back(entry_name + " " + std::to_string(status.st_size));
    }
  }
  // Left in the order of the directory walk, because plain_find_first takes the front as the first
  // match.
  return found;
}

std::string plain_find_first(const Environment& environment, const std::string& current,
                             std::string_view pattern) {
  std::vector<std::string> found = plain_find_all(environment, current, pattern);
  return found.empty() ? "none" : found.front();
}

std::string plain_identity(const Environment& environment, const std::string& current,
                           std::string_view path) {
  std::optional<std::string> resolved = resolve_dos_path(environment, path, current);
  struct stat status;
  // An unresolved path and a failed stat both give "none".
  if (!resolved || ::stat(resolved->c_str(), &status) != 0) return "none";
  return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

}  // namespace morvelix::testing
