// The file services' tests share this: a small host tree on a mapped drive, and the texts
// and plain answers they hold the services' answers against.
#ifndef MORVELIX_TESTS_DOS_TREE_H_
#define MORVELIX_TESTS_DOS_TREE_H_

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/file_services.h"
#include "doubles.h"
#include "platform/environment.h"

namespace morvelix::testing {

// A host tree: drive C: is <temp>/drive, holding FILES (GAME.ZIP, MIXED.TXT, Mixed.Txt),
// UP (A.TXT, B.TXT) and AREA (empty); relative paths are taken from the drive.
class DosTreeTest : public ::testing::Test {
 protected:
  DosTreeTest();

  // The Linux path of `relative` in the temporary directory.
  std::string at(const std::string& relative) const;
  // `path` opened in `mode` through the services, a test failure when it cannot be.
  std::unique_ptr<Stream> open_or_fail(std::string_view path, OpenMode mode);

  TempDir temp_;
  Environment environment_;
  std::unique_ptr<FileServices> files_;
};

// Every byte `stream` still gives, read in pieces of an odd size.
std::string read_all(Stream& stream);
// Every line `stream` still gives, as read_line gives them.
std::vector<std::string> read_each_line(Stream& stream);
// `text` cut after each newline, a last piece without one kept.
std::vector<std::string> split_lines(std::string_view text);
// The names in the Linux directory `directory`, sorted.
std::vector<std::string> entries_of(const std::filesystem::path& directory);

// What a find-first reports, as one text: "NAME SIZE", or "none".
std::string found_text(const std::optional<FoundFile>& found);
// An identity as a text "device:inode", or "none".
std::string identity_text(const std::optional<FileIdentity>& identity);

// Hands `directories` to the services' listing ahead, one at a time: how many it took.
std::size_t list_ahead_all(FileServices& files, const std::vector<std::string>& directories);

// What search_names gives in `directory` for `names` (each looked for, nothing skipped), and
// for `padding` names that no entry has: the identity and, by name, the files found. With
// few names it holds them against the directory's keys; padded, once the names outnumber
// its keys, the keys against the names.
struct NamesAnswer {
  std::string identity;
  std::map<std::string, std::vector<std::string>> found;
};
NamesAnswer search_names_text(FileServices& files, const std::string& directory,
                              const std::vector<std::string>& names, std::size_t padding,
                              NameMatches matches);

// The plain answers, with nothing cached: the path resolved by reading each directory, the
// directory then walked in order. What find_all gives, as texts ("NAME SIZE").
std::vector<std::string> plain_find_all(const Environment& environment, const std::string& current,
                                        std::string_view pattern);
// What find_first gives, as a text: "NAME SIZE", or "none".
std::string plain_find_first(const Environment& environment, const std::string& current,
                             std::string_view pattern);
// What identify gives, as a text.
std::string plain_identity(const Environment& environment, const std::string& current,
                           std::string_view path);

}  // namespace morvelix::testing

#endif  // MORVELIX_TESTS_DOS_TREE_H_
