/*
 * Lays out a host in a temporary directory, maps drive C: to its root through the environment, and
 * asks is_upload_directory() about a table of DOS and host paths.
 */
#include "dupes/upload_directory.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "doubles.h"

namespace morvelix {
namespace {

using namespace testing;
namespace fs = std::filesystem;

TEST(UploadDirectoryTest, AnAreaOrADirectoryWithAListingAndNothingElse) {
  TempDir host;
  // C:\HIGH is an area above any caller's security; C:\FILES one spelled in another case.
  host.write("FILES.RA", area_record_bytes("C:\\files", 10) + area_record_bytes("C:\\HIGH", 32000) +
                             area_record_bytes("", 10));
  host.write("FILES/GAME.ARJ", "area file");
  host.write("HIGH/.keep", "");
  host.write("UP/files.bbs", "");
  // The listing in C:\UP does not reach down: SUB has none of its own and is no area, so it is
  // expected to fail.
  host.write("UP/SUB/GAME.ZIP", "no listing here");
  host.write("LINKED/real.bbs", "");
  fs::create_symlink("real.bbs", host.path() / "LINKED" / "FILES.BBS");
  // Writing a file below files.bbs makes it a directory, which must not pass for a listing.
  host.write("DIRLISTED/files.bbs/.keep", "");
  host.write("RA/USERS.BBS", "the host's own");
  fs::create_directory_symlink(host.path() / "FILES", host.path() / "files-link");
  Environment environment{{"MORVELIX_DRIVE_C", host.path().string()}};
  auto files = make_dos_file_services(environment, host.path().string());

  struct Case {
    std::string directory;
    bool upload_directory;
  };
  for (const Case& c :
       {Case{"C:\\FILES\\", true}, Case{"C:\\HIGH\\", true}, Case{"C:\\files-link\\", true},
        Case{(host.path() / "FILES/").string(), true}, Case{"C:\\UP\\", true},
        Case{"c:\\up\\", true}, Case{"C:\\LINKED\\", true}, Case{"C:\\UP\\SUB\\", false},
        Case{"C:\\RA\\", false}, Case{"C:\\DIRLISTED\\", false}, Case{"C:\\NOWHERE\\", false},
        Case{"D:\\FILES\\", false}, Case{"/etc/cron.d/", false}, Case{"C:\\", false}}) {
    EXPECT_EQ(is_upload_directory(*files, c.directory), c.upload_directory) << c.directory;
  }
}

}  // namespace
}  // namespace morvelix
