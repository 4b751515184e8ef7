/*
 * Builds one host in a temporary directory and puts a table of paths through
 * journal_refusal_reason, comparing the full wording of each reason. The host has ordinary files,
 * symlinks and a FIFO, so that each kind of refusal has a path that leads to it.
 */
#include "dupes/journal_acceptance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "doubles.h"
#include "host_builder.h"

namespace morvelix {
namespace {

using namespace testing;
namespace fs = std::filesystem;

TEST(JournalAcceptanceTest, OnlyTheProgramsOwnRegularFile) {
  TempDir root;
  const fs::path host = root.path() / "host";
  HostBuilder()
      .areas({{"C:\\FILES", 10}, {"C:\\SYSOP", 32000}})
      .file("SYSOP/NOTES.TXT", "")
      .file("OLD.LOG", "{\"event\":\"start\",\"time\":\"\"}\n")
      .file("EMPTY.LOG", "")
      .file("NOTES.TXT", "some text the sysop keeps\n")
      .write(host);
  // One link leads to a journal and is accepted, the other to a host file and is refused: the
  // target counts, not the link's name.
  fs::create_symlink(host / "OLD.LOG", host / "LINKED.LOG");
  fs::create_symlink(host / "EXITINFO.BBS", host / "SNEAKY.LOG");
  // Nothing opens this FIFO for writing, so a probe that waited for a writer would hang the test.
  ASSERT_EQ(::mkfifo((host / "PIPE.LOG").c_str(), 0600), 0);
  auto files = make_dos_file_services({{"MORVELIX_DRIVE_C", host.string()}}, host.string());

  // An empty reason means the path is accepted.
  const std::pair<std::string, std::string> cases[] = {
      {"MORVELIX.LOG", ""},  // not there yet
      {"OLD.LOG", ""},
      {"LINKED.LOG", ""},
      {"EMPTY.LOG", ""},
      {"PIPE.LOG", "is a FIFO, not a regular file"},
      {"RA", "is a directory, not a regular file"},
      {"/dev/null", "is a device, not a regular file"},
      {"EXITINFO.BBS", "is the host's file EXITINFO.BBS"},
      {"SNEAKY.LOG", "is the host's file EXITINFO.BBS"},
      {"CONFIG.RA", "is the host's file CONFIG.RA"},
      {"FILES.RA", "is the host's file FILES.RA"},
      {"KESTRAN.DAT", "is the host's file KESTRAN.DAT"},
      {"RA/RA.LOG", "is the host's file C:\\RA\\RA.LOG"},
      {"UP/files.bbs", "is a file listing, files.bbs"},
      {"OTHER/FILES.BAK", "is a file listing, files.bak"},
      {"UP/MORVELIX.LOG", "lies in a directory with a files.bbs"},
      {"FILES/MORVELIX.LOG", "lies in the file area C:\\FILES"},
      {"SYSOP/NOTES.TXT", "lies in the file area C:\\SYSOP"},
      {"NOTES.TXT", "does not begin with a journal line"},
  };
  for (const auto& [relative, why] : cases) {
    const std::string path = relative.front() == '/' ? relative : (host / relative).string();
    EXPECT_EQ(journal_refusal_reason(*files, path), why) << relative;
  }
}

}  // namespace
}  // namespace morvelix
