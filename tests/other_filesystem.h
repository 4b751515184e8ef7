// A directory on another filesystem than the temporary directory, for moves that cannot be
// renames: a tmpfs mounted for the test where the process may mount (CI runs as root), else
// /dev/shm when it is another filesystem; absent (and the test skipped) elsewhere.
#ifndef MORVELIX_TESTS_OTHER_FILESYSTEM_H_
#define MORVELIX_TESTS_OTHER_FILESYSTEM_H_

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace morvelix::testing {

class OtherFilesystem {
 public:
  // A directory on another filesystem than `here`, or none (path() empty).
  explicit OtherFilesystem(const std::filesystem::path& here) {
    std::string pattern = (std::filesystem::temp_directory_path() / "morvelix-fs-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    mount_point_ = pattern;
    if (::mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, "size=16m") == 0) {
      mounted_ = true;
      path_ = mount_point_ / "d";
      std::filesystem::create_directory(path_);
      return;
    }
    std::string shm = "/dev/shm/morvelix-fs-XXXXXX";
    if (device_of("/dev/shm") != device_of(here) && ::mkdtemp(shm.data()) != nullptr) {
      path_ = shm;
    }
  }
  ~OtherFilesystem() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    if (mounted_) ::umount(mount_point_.c_str());
    if (!mount_point_.empty()) ::rmdir(mount_point_.c_str());
  }
  OtherFilesystem(const OtherFilesystem&) = delete;
  OtherFilesystem& operator=(const OtherFilesystem&) = delete;

  const std::filesystem::path& path() const { return path_; }
  static constexpr char kSkipMessage[] =
      "no other filesystem here: no permission to mount a tmpfs, and /dev/shm is missing or "
      "on the same filesystem";

 private:
  static dev_t device_of(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_dev : 0;
  }

  std::filesystem::path mount_point_;
  std::filesystem::path path_;
  bool mounted_ = false;
};

}  // namespace morvelix::testing

#endif  // MORVELIX_TESTS_OTHER_FILESYSTEM_H_
