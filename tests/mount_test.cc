// Whole runs of the real program on file systems that refuse the removal: an upload
// directory on a full tmpfs, the whole host on one, and an upload directory mounted
// read-only. The upload is kept and nothing is charged, the sysop is told why, and on a
// full disk the stamp still advances. Skipped where the tests may not mount.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "data/host_records.h"
#include "doubles.h"
#include "host_builder.h"
#include "program.h"

namespace morvelix {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// A tmpfs of `kilobytes` (or a read-only bind of a directory) mounted on a directory, and
// taken off again when let go.
class Mount {
 public:
  Mount(const fs::path& at, const std::string& options) : at_(at) {
    fs::create_directories(at);
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  // `directory` mounted read-only on itself.
  static Mount read_only(const fs::path& directory) {
    Mount mount(directory);
    mount.mounted_ = ::mount(directory.c_str(), directory.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (mount.mounted_ && ::mount(nullptr, directory.c_str(), nullptr,
                                  MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      ::umount(directory.c_str());
      mount.mounted_ = false;
    }
    return mount;
  }
  Mount(Mount&& other) noexcept : at_(other.at_), mounted_(std::exchange(other.mounted_, false)) {}
  ~Mount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  explicit Mount(const fs::path& at) : at_(at) {}
  fs::path at_;
  bool mounted_ = false;
};

// Fills the file system of `directory` until no byte more fits.
void fill(const fs::path& directory) {
  std::ofstream filler(directory / "FILLER.DAT", std::ios::binary);
  const std::string block(1024, 'f');
  for (int i = 0; i < 1 << 20 && filler.write(block.data(), block.size()); ++i) {
  }
}

// Runs the door on `host` with standard error caught: its status and what it said.
std::pair<ProgramResult, std::string> run_door(const fs::path& host, const fs::path& errors,
                                               std::vector<std::string> environment = {}) {
  environment.push_back("MORVELIX_DRIVE_C=" + host.string());
  environment.push_back("ERRORS=" + errors.string());
  ProgramRun run(host, {}, environment, {"sh", "-c", "exec \"$@\" 2>\"$ERRORS\"", "sh"});
  ProgramResult result = run.finish();
  std::ifstream in(errors);
  std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return {result, said};
}

void expect_kept_and_not_charged(const TempDir& root, const fs::path& host) {
  EXPECT_TRUE(fs::exists(host / "UP/GAME.ZIP"));
  EXPECT_EQ(root.read(fs::relative(host / "UP/files.bbs", root.path()).string()), kSampleListing);
  EXPECT_EQ(root.read(fs::relative(host / "EXITINFO.BBS", root.path()).string()),
            exitinfo_bytes(10, 5, 300, 40));
}

TEST(MountTest, AFullUploadDirectoryKeepsTheUploadAndChargesNothing) {
  TempDir root;
  const fs::path host = root.path() / "host";
  HostBuilder().without("UP/GAME.ZIP").without("UP/files.bbs").write(host);
  Mount up(host / "UP", "size=64k");
  if (!up.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  root.write("host/UP/GAME.ZIP", "upload");
  root.write("host/UP/files.bbs", kSampleListing);
  fill(host / "UP");
  auto [result, said] = run_door(host, root.path() / "errors.txt");
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.output.find("File already existing on the BBS"), std::string::npos);
  expect_kept_and_not_charged(root, host);
  EXPECT_NE(said.find("morvelix: kept C:\\UP\\GAME.ZIP: C:\\UP\\files.bbs could not be rewritten"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("No space left on device"), std::string::npos) << said;
  EXPECT_NE(root.read("host/KESTRAN.DAT").substr(0, 24), "Thu Jan 03 14:05:09 1991");
}

TEST(MountTest, AHostOnAFullDiskStillAdvancesItsStamp) {
  TempDir root;
  const fs::path host = root.path() / "host";
  Mount disk(host, "size=256k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  HostBuilder().write(host);
  fill(host);
  auto [result, said] = run_door(host, root.path() / "errors.txt");
  EXPECT_EQ(result.status, 0);
  expect_kept_and_not_charged(root, host);
  // Written over in place, whole: the next run does not charge the same upload again.
  const std::string stamp = root.read("host/KESTRAN.DAT");
  EXPECT_EQ(stamp.size(), 27u);
  EXPECT_NE(stamp.substr(0, 24), "Thu Jan 03 14:05:09 1991");
}

TEST(MountTest, AReadOnlyUploadDirectoryKeepsTheUploadAndChargesNothing) {
  TempDir root;
  const fs::path host = root.path() / "host";
  HostBuilder().write(host);
  Mount up = Mount::read_only(host / "UP");
  if (!up.mounted()) GTEST_SKIP() << "cannot mount read-only here";
  auto [result, said] = run_door(host, root.path() / "errors.txt");
  EXPECT_EQ(result.status, 0);
  expect_kept_and_not_charged(root, host);
  EXPECT_NE(said.find("Read-only file system"), std::string::npos) << said;
}

// Write-ahead as it is meant: a journal on a file system that refuses its lines keeps
// every duplicate, with a quarantine or without, and the sysop hears of it once.
TEST(MountTest, AJournalThatCannotBeWrittenKeepsEveryDuplicate) {
  for (const bool full : {false, true}) {
    for (const bool quarantine : {false, true}) {
      SCOPED_TRACE(std::string(full ? "full" : "read-only") + (quarantine ? ", quarantine" : ""));
      TempDir root;
      const fs::path host = root.path() / "host";
      HostBuilder().write(host);
      fs::create_directories(root.path() / "held");
      fs::create_directories(root.path() / "journal");
      std::optional<Mount> mount;
      if (full) {
        mount.emplace(root.path() / "journal", "size=64k");
        if (mount->mounted()) fill(root.path() / "journal");
      } else {
        mount.emplace(Mount::read_only(root.path() / "journal"));
      }
      if (!mount->mounted()) GTEST_SKIP() << "cannot mount here";
      const std::string journal = (root.path() / "journal" / "MORVELIX.LOG").string();
      std::vector<std::string> environment = {"MORVELIX_JOURNAL=" + journal};
      if (quarantine)
        environment.push_back("MORVELIX_QUARANTINE=" + (root.path() / "held").string());
      auto [result, said] = run_door(host, root.path() / "errors.txt", environment);
      EXPECT_EQ(result.status, 0);
      expect_kept_and_not_charged(root, host);
      EXPECT_TRUE(holds_nothing_but_its_lock(root.path() / "held"));
      EXPECT_EQ(said, "morvelix: the journal " + journal + " cannot be written: " +
                          (full ? "No space left on device" : "Read-only file system") +
                          "; nothing is removed without its record\n");
    }
  }
}

}  // namespace
}  // namespace morvelix
