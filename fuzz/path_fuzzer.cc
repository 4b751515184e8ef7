// Fuzzes the path rules of the file services on a small tree under drive C, with a
// directory beside the drive's that nothing may reach. Every path that names drive C must
// resolve inside the drive's directory, and the services may open, find and identify
// nothing outside it.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "data/dos_path.h"
#include "data/file_services.h"
#include "fuzz_support.h"

namespace {

using morvelix::fuzz::check;

struct Tree {
  Tree() {
    drive = scratch.path() / "drive";
    outside = scratch.path() / "outside";
    for (const char* directory : {"FILES", "FILES/SUB", "UP", "Mixed Case"}) {
      std::filesystem::create_directories(drive / directory);
    }
    for (const char* file : {"FILES/GAME.ARJ", "FILES/SUB/NOTE.TXT", "UP/files.bbs", "ROOT.TXT"}) {
      morvelix::fuzz::write_file(drive / file, "inside");
    }
    std::filesystem::create_directories(outside);
    morvelix::fuzz::write_file(outside / "SECRET.TXT", "outside");
    morvelix::fuzz::write_file(scratch.path() / "GAME.ARJ", "outside");
    environment = {{"MORVELIX_DRIVE_C", drive.string()}};
    files = morvelix::make_dos_file_services(environment, (drive / "FILES").string());
  }
  morvelix::fuzz::ScratchDirectory scratch;
  std::filesystem::path drive;
  std::filesystem::path outside;
  morvelix::Environment environment;
  std::unique_ptr<morvelix::FileServices> files;
};

// Whether the Linux path `path` lies in `directory` or below, by its text: no "." or ".."
// component after the directory's own.
bool lies_within(const std::string& path, const std::string& directory) {
  if (!path.starts_with(directory)) return false;
  std::string_view rest = std::string_view(path).substr(directory.size());
  if (!rest.empty() && rest.front() != '/') return false;
  for (std::filesystem::path component : std::filesystem::path(std::string(rest))) {
    if (component == "." || component == "..") return false;
  }
  return true;
}

bool same_file(const std::filesystem::path& path, const morvelix::FileIdentity& identity) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && status.st_dev == identity.device &&
         status.st_ino == identity.inode;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Tree tree;
  std::string path(reinterpret_cast<const char*>(data), size);
  std::string on_c = "C:" + path;
  std::string on_c_lower = "c:" + path;

  for (const std::string& dos : {on_c, on_c_lower}) {
    auto resolved = morvelix::resolve_dos_path(tree.environment, dos);
    if (resolved) check(lies_within(*resolved, tree.drive.string()), "resolved inside drive C");
    if (auto stream = tree.files->open(dos, morvelix::OpenMode::kBinaryRead)) {
      char byte = 0;
      check(stream->read(&byte, 1) == 1 && byte == 'i', "only files inside the drive open");
    }
    if (auto found = tree.files->find_first(dos + ".*")) {
      check(found->name != "SECRET.TXT", "find-first stays inside the drive");
    }
    if (auto identity = tree.files->identify(dos)) {
      check(!same_file(tree.outside, *identity) && !same_file(tree.scratch.path(), *identity) &&
                !same_file(tree.outside / "SECRET.TXT", *identity),
            "identify names nothing outside the drive");
    }
  }
  // Relative paths start in C:\FILES and may climb no higher than the drive's root when
  // they are written with the drive; without it they are Linux paths, which only need to
  // resolve without harm.
  (void)morvelix::resolve_dos_path(tree.environment, path, (tree.drive / "FILES").string());
  return 0;
}
