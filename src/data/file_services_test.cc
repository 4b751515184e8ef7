/*
 * Runs the DOS file services on a real directory tree, where the fixture provides the services,
 * the mapping of C: onto the drive directory, and helpers that look at the disk directly. Most
 * tests act through a DOS path and then check the Linux side, so that a wrong answer and a wrong
 * effect are both caught. Refusals are followed by a look at what is left, since a refused call
 * must change nothing. The lock tests also measure waiting time and use a second process.
 */
#include "data/file_services.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "data/temporary_file.h"
#include "dos_tree.h"

namespace morvelix {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// The operations of the services on the host tree.
class FileServicesTest : public DosTreeTest {};

// True when `path` is `directory` followed by a temporary name.
bool is_temporary_path(std::string_view path, std::string_view directory) {
  // The prefix test must come first: substr throws when the path is shorter than `directory`, and
  // && keeps it from running then.
  return path.starts_with(directory) && is_temporary_name(path.substr(directory.size()));
}

// --- Path rules ------------------------------------------------------------------------

TEST_F(FileServicesTest, AnUnmappedDriveNamesNothingForAnyOperation) {
  EXPECT_EQ(files_->open("D:\\FILES\\GAME.ZIP", OpenMode::kBinaryRead), nullptr);
  EXPECT_EQ(files_->open("D:\\FILES\\NEW.TXT", OpenMode::kTextWrite), nullptr);
  EXPECT_EQ(files_->find_first("D:\\FILES\\GAME.*"), std::nullopt);
  EXPECT_FALSE(files_->rename("D:\\UP\\A.TXT", "D:\\UP\\C.TXT"));
  EXPECT_FALSE(files_->replace("D:\\UP\\A.TXT", "D:\\UP\\B.TXT"));
  EXPECT_FALSE(files_->remove("D:\\UP\\A.TXT"));
  EXPECT_EQ(files_->identify("D:\\UP\\A.TXT"), std::nullopt);
  EXPECT_EQ(files_->lock_directory("D:\\UP", 0), nullptr);
  std::string path;
  EXPECT_EQ(files_->create_temporary("D:\\UP", OpenMode::kTextWrite, path), nullptr);
  // None of the refused calls may have fallen back to the same path on C:, so UP still has exactly
  // its two files.
  EXPECT_EQ(entries_of(at("drive/UP")), (std::vector<std::string>{"A.TXT", "B.TXT"}));
}

// --- Open ----------------------------------------------------------------------------

TEST_F(FileServicesTest, ACreatedFileKeepsTheCaseGivenUnlessTheNameExists) {
  auto created = open_or_fail("c:\\up\\NewName.Txt", OpenMode::kTextWrite);
  EXPECT_TRUE(created->close());
  // a.txt matches the existing A.TXT, so that file is opened and emptied, and no second file
  // differing only in case appears beside it.
  auto existing = open_or_fail("C:\\up\\a.txt", OpenMode::kTextWrite);
  EXPECT_TRUE(existing->write("new\n"));
  EXPECT_TRUE(existing->close());
  EXPECT_EQ(entries_of(at("drive/UP")),
            (std::vector<std::string>{"A.TXT", "B.TXT", "NewName.Txt"}));
  // The old content is gone, and text mode has stored the line feed as carriage return and line
  // feed.
  EXPECT_EQ(temp_.read("drive/UP/A.TXT"), "new\r\n");
}

TEST_F(FileServicesTest, OpensExistingRegularFilesOnly) {
  // A plain blocking open of a FIFO waits for the other end, so a service that opened it without
  // care could hang here instead of failing.
  ASSERT_EQ(::mkfifo(at("drive/UP/PIPE").c_str(), 0600), 0);
  const OpenMode modes[] = {OpenMode::kTextRead, OpenMode::kTextWrite, OpenMode::kBinaryRead,
                            OpenMode::kBinaryUpdate};
  for (OpenMode mode : modes) {
    SCOPED_TRACE(static_cast<int>(mode));
    EXPECT_EQ(files_->open("C:\\UP", mode), nullptr);
    EXPECT_EQ(files_->open("C:\\UP\\PIPE", mode), nullptr);
    EXPECT_EQ(files_->open("/dev/null", mode), nullptr);
  }
  EXPECT_EQ(files_->open("C:\\UP\\MISSING.TXT", OpenMode::kTextRead), nullptr);
  EXPECT_EQ(files_->open("C:\\UP\\MISSING.TXT", OpenMode::kBinaryRead), nullptr);
  EXPECT_EQ(files_->open("C:\\UP\\MISSING.TXT", OpenMode::kBinaryUpdate), nullptr);
  // Text writing creates a missing file but not a missing directory.
  EXPECT_EQ(files_->open("C:\\NOPE\\NEW.TXT", OpenMode::kTextWrite), nullptr);
  // The read and update modes tried on this name must not have created it.
  EXPECT_FALSE(temp_.exists("drive/UP/MISSING.TXT"));
}

// --- Find first ------------------------------------------------------------------------

TEST_F(FileServicesTest, FindFirstFindsRegularFilesOfTheBaseNameUnderAnyExtension) {
  struct Case {
    std::vector<std::string> entries;  // in AREA; a trailing '/' makes a directory
    const char* pattern;
    std::optional<std::string> found;
  };
  // Each row holds at most one match. GAME.* takes GAME alone or GAME followed by a dot, so
  // GAME.TAR.GZ fits while GAMEBAR.ZIP and GAME_ZIP do not; A.B.* takes A.B.C but not A.BC.
  const Case cases[] = {
      {{"GAME.ZIP"}, "C:\\AREA\\GAME.*", "GAME.ZIP"},
      {{"game.arj"}, "C:\\AREA\\GAME.*", "game.arj"},
      {{"GAME"}, "c:\\area\\game.*", "GAME"},
      {{"GAME.TAR.GZ"}, "C:/AREA/Game.*", "GAME.TAR.GZ"},
      {{"GAME."}, "C:\\AREA\\GAME.*", "GAME."},
      {{"GAMEBAR.ZIP", "GAM.ZIP", "GAME_ZIP"}, "C:\\AREA\\GAME.*", std::nullopt},
      {{".GAME.ZIP", ".GAME"}, "C:\\AREA\\.GAME.*", std::nullopt},
      {{"GAME.ZIP/", "GAME/"}, "C:\\AREA\\GAME.*", std::nullopt},
      {{"GAME.ZIP/", "GAME.ARJ"}, "C:\\AREA\\GAME.*", "GAME.ARJ"},
      {{"A.B.C", "A.BC"}, "C:\\AREA\\A.B.*", "A.B.C"},
      // NAME is taken literally: '*' and '?' in it are characters.
      {{"G*ME.ZIP"}, "C:\\AREA\\G*ME.*", "G*ME.ZIP"},
      {{"GAME.ZIP"}, "C:\\AREA\\G*ME.*", std::nullopt},
      {{"GAME.ZIP"}, "C:\\AREA\\G?ME.*", std::nullopt},
      {{"GAME.ZIP"}, "C:\\AREA\\*.*", std::nullopt},
      {{"GAME.ZIP"}, "C:\\AREA\\.*", std::nullopt},
      // Only NAME.* is a pattern; a missing directory or drive holds nothing.
      {{"GAME.ZIP"}, "C:\\AREA\\GAME.ZIP", std::nullopt},
      {{"GAME.ZIP"}, "C:\\AREA\\GAME*", std::nullopt},
      {{"GAME.ZIP"}, "C:\\NOPE\\GAME.*", std::nullopt},
      {{"GAME.ZIP"}, "D:\\AREA\\GAME.*", std::nullopt},
      // Without a drive, from the current directory.
      {{"GAME.ZIP"}, "AREA\\GAME.*", "GAME.ZIP"},
      {{"GAME.ZIP"}, "..\\drive\\AREA\\GAME.*", "GAME.ZIP"},
  };
  for (const Case& c : cases) {
    // AREA is emptied for each row, so no entry of an earlier row can answer for this one.
    fs::remove_all(at("drive/AREA"));
    fs::create_directories(at("drive/AREA"));
    for (const std::string& entry : c.entries) {
      if (entry.back() == '/') {
        fs::create_directories(at("drive/AREA/" + entry));
      } else {
        temp_.write("drive/AREA/" + entry, entry);  // its size is its name's length
      }
    }
    // The entries were written behind the services' back, which tells no cache of the change. New
    // services for each row start without knowledge of the previous AREA.
    auto services = make_dos_file_services(environment_, at("drive"));
    std::optional<FoundFile> found = services->find_first(c.pattern);
    ASSERT_EQ(found.has_value(), c.found.has_value()) << c.pattern << " in " << c.entries[0];
    // find_all finds what find_first does, and nothing where it finds nothing.
    std::vector<FoundFile> all = services->find_all(c.pattern);
    ASSERT_EQ(all.empty(), !found) << c.pattern;
    if (found) {
      EXPECT_EQ(found->name, *c.found) << c.pattern;
      // Each file contains its own name, so the expected size is the length of the expected name:
      // 8 for GAME.ZIP.
      EXPECT_EQ(found->size, static_cast<std::int64_t>(c.found->size())) << c.pattern;
      EXPECT_EQ(all.front().name, found->name) << c.pattern;
      EXPECT_EQ(all.size(), 1u) << c.pattern;
    }
  }
}

TEST_F(FileServicesTest, FindFirstGivesTheFirstMatchInDirectoryOrder) {
  // Starting at 100 keeps the extensions at three digits, DUP.100 to DUP.129.
  for (int i = 0; i < 30; ++i) temp_.write("drive/AREA/DUP." + std::to_string(100 + i), "x");
  temp_.write("drive/AREA/OTHER.ZIP", "x");
  std::optional<std::string> first;
  // The expected answer is read from the disk and not written down, because directory order
  // depends on the file system and need not be the order of creation or of the alphabet.
  for (const auto& entry : fs::directory_iterator(at("drive/AREA"))) {
    if (entry.path().filename().string().starts_with("DUP.")) {
      first = entry.path().filename().string();
      break;
    }
  }
  std::optional<FoundFile> found = files_->find_first("C:\\AREA\\dup.*");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->name, first);
}

TEST_F(FileServicesTest, FindAllGivesEveryMatchInDirectoryOrder) {
  for (int i = 0; i < 30; ++i) temp_.write("drive/AREA/DUP." + std::to_string(100 + i), "x");
  temp_.write("drive/AREA/DUP", "xy");
  temp_.write("drive/AREA/DUPE.ZIP", "x");
  temp_.write("drive/AREA/.DUP.ZIP", "x");
  // A directory whose name fits the pattern, which must be left out by its type.
  fs::create_directories(at("drive/AREA/DUP.DIR"));
  std::vector<std::string> expected;
  for (const auto& entry : fs::directory_iterator(at("drive/AREA"))) {
    std::string name = entry.path().filename().string();
    if ((name == "DUP" || name.starts_with("DUP.")) && entry.is_regular_file()) {
      expected.push_back(name);
    }
  }
  // Thirty numbered files plus DUP itself. DUPE.ZIP has another base name, .DUP.ZIP is hidden and
  // DUP.DIR is a directory. The count guards the expectation before it is compared.
  ASSERT_EQ(expected.size(), 31u);
  std::vector<std::string> names;
  for (const FoundFile& file : files_->find_all("C:\\AREA\\dup.*")) {
    names.push_back(file.name);
    // DUP holds two bytes and the others one, so a size attached to the wrong name shows.
    EXPECT_EQ(file.size, file.name == "DUP" ? 2 : 1);
  }
  EXPECT_EQ(names, expected);
}

TEST_F(FileServicesTest, FindFirstFollowsLinksToFilesButFindsNoDevicesOrPipes) {
  ASSERT_EQ(::mkfifo(at("drive/AREA/PIPE.ZIP").c_str(), 0600), 0);
  // Links are judged by what they lead to: this one reaches a device and the next a directory, so
  // neither is found although the links themselves are ordinary entries.
  fs::create_symlink("/dev/null", at("drive/AREA/NULL.ZIP"));
  fs::create_symlink(at("drive/UP"), at("drive/AREA/UPDIR.ZIP"));
  fs::create_symlink(at("drive/FILES/GAME.ZIP"), at("drive/AREA/LINK.ZIP"));
  EXPECT_EQ(files_->find_first("C:\\AREA\\PIPE.*"), std::nullopt);
  EXPECT_EQ(files_->find_first("C:\\AREA\\NULL.*"), std::nullopt);
  EXPECT_EQ(files_->find_first("C:\\AREA\\UPDIR.*"), std::nullopt);
  std::optional<FoundFile> link = files_->find_first("C:\\AREA\\LINK.*");
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->name, "LINK.ZIP");
  // The size is that of GAME.ZIP behind the link, while the name reported above is the link's own.
  EXPECT_EQ(link->size, 9);
}

// --- Rename, replace, remove, identify -------------------------------------------------

TEST_F(FileServicesTest, RenameMovesAFileAlsoIntoAnotherDirectoryOfTheDrive) {
  EXPECT_TRUE(files_->rename("C:\\UP\\A.TXT", "c:\\up\\NewCase.Txt"));
  EXPECT_EQ(temp_.read("drive/UP/NewCase.Txt"), "file a");
  // Finding NewCase.Txt as newcase.txt right after the first rename shows that the services
  // noticed their own change.
  EXPECT_TRUE(files_->rename("C:\\up\\newcase.txt", "C:\\FILES\\MOVED.TXT"));
  EXPECT_EQ(temp_.read("drive/FILES/MOVED.TXT"), "file a");
  EXPECT_EQ(entries_of(at("drive/UP")), (std::vector<std::string>{"B.TXT"}));
}

TEST_F(FileServicesTest, RenameNeverReplacesAndNeverCrossesDrives) {
  // Both letters lead to the same directory, so the file system would allow the move and the
  // refusal can come only from comparing the letters.
  environment_["MORVELIX_DRIVE_D"] = at("drive");  // another letter for the same directory
  auto services = make_dos_file_services(environment_, at("drive"));
  EXPECT_FALSE(services->rename("C:\\UP\\A.TXT", "C:\\UP\\B.TXT"));
  // b.txt resolves to the existing B.TXT, so a target that differs only in case is taken as well.
  EXPECT_FALSE(services->rename("C:\\UP\\A.TXT", "C:\\up\\b.txt"));
  EXPECT_FALSE(services->rename("C:\\UP\\A.TXT", "D:\\UP\\C.TXT"));
  // A path without a letter counts as another drive than C:, even though both lead to the same
  // directory here.
  EXPECT_FALSE(services->rename("C:\\UP\\A.TXT", "UP\\C.TXT"));
  EXPECT_FALSE(services->rename("UP\\A.TXT", "C:\\UP\\C.TXT"));
  EXPECT_FALSE(services->rename("C:\\UP\\MISSING.TXT", "C:\\UP\\C.TXT"));
  EXPECT_EQ(temp_.read("drive/UP/A.TXT"), "file a");
  EXPECT_EQ(temp_.read("drive/UP/B.TXT"), "file b");
  EXPECT_EQ(entries_of(at("drive/UP")), (std::vector<std::string>{"A.TXT", "B.TXT"}));
  EXPECT_TRUE(services->rename("UP\\A.TXT", "UP\\C.TXT"));  // both without a drive
}

TEST_F(FileServicesTest, ReplacePutsTheFileInPlaceOfTheOther) {
  EXPECT_TRUE(files_->replace("C:\\UP\\A.TXT", "c:\\up\\b.txt"));
  EXPECT_EQ(entries_of(at("drive/UP")), (std::vector<std::string>{"B.TXT"}));
  EXPECT_EQ(temp_.read("drive/UP/B.TXT"), "file a");
  // No files.bbs exists yet, so this is the case of a replace with nothing to overwrite, and the
  // name keeps the case given.
  EXPECT_TRUE(files_->replace("C:\\UP\\B.TXT", "C:\\UP\\files.bbs"));
  EXPECT_EQ(temp_.read("drive/UP/files.bbs"), "file a");
  EXPECT_FALSE(files_->replace("C:\\UP\\MISSING.TXT", "C:\\UP\\files.bbs"));
  // With the source missing nothing moved, and the earlier content of the target is intact.
  EXPECT_EQ(temp_.read("drive/UP/files.bbs"), "file a");
}

TEST_F(FileServicesTest, RemoveDeletesFilesButNeverDirectories) {
  EXPECT_TRUE(files_->remove("c:\\up\\a.txt"));
  EXPECT_FALSE(temp_.exists("drive/UP/A.TXT"));
  // The second removal fails because the file is gone, so the services must not answer from what
  // they knew before the first.
  EXPECT_FALSE(files_->remove("C:\\UP\\A.TXT"));
  // The directory is empty on purpose: a refusal cannot then be put down to its having contents.
  fs::create_directories(at("drive/UP/EMPTY"));
  EXPECT_FALSE(files_->remove("C:\\UP\\EMPTY"));
  EXPECT_FALSE(files_->remove("C:\\UP"));
  EXPECT_TRUE(temp_.exists("drive/UP/EMPTY"));
  EXPECT_TRUE(temp_.exists("drive/UP/B.TXT"));
}

TEST_F(FileServicesTest, RemoveTakesALinkAwayButNeverItsTargetNorASpecialFile) {
  // The target lies outside the drive directory and is read back after the removal, to show that
  // just the link went.
  temp_.write("outside/TARGET.TXT", "target");
  fs::create_symlink(at("outside/TARGET.TXT"), at("drive/UP/LINK.TXT"));
  EXPECT_TRUE(files_->remove("C:\\UP\\LINK.TXT"));
  EXPECT_FALSE(temp_.exists("drive/UP/LINK.TXT"));
  EXPECT_EQ(temp_.read("outside/TARGET.TXT"), "target");
  ASSERT_EQ(::mkfifo(at("drive/UP/PIPE.ZIP").c_str(), 0600), 0);
  EXPECT_FALSE(files_->remove("C:\\UP\\PIPE.ZIP"));
  EXPECT_TRUE(temp_.exists("drive/UP/PIPE.ZIP"));
}

TEST_F(FileServicesTest, IdentifyTellsTheSameFileWhateverTheSpelling) {
  std::optional<FileIdentity> a = files_->identify("C:\\UP\\A.TXT");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(files_->identify("c:/up/./a.txt"), a);
  // A Linux path is accepted as well and leads to the same device and inode as the DOS spellings.
  EXPECT_EQ(files_->identify(at("drive/UP/A.TXT")), a);
  EXPECT_EQ(files_->identify("UP\\..\\FILES\\..\\UP\\A.TXT"), a);
  EXPECT_NE(files_->identify("C:\\UP\\B.TXT"), a);
  // Directories have identities too, and a trailing separator makes no difference to them.
  std::optional<FileIdentity> up = files_->identify("C:\\UP\\");
  ASSERT_TRUE(up.has_value());
  EXPECT_EQ(files_->identify("UP"), up);
  EXPECT_EQ(files_->identify("C:\\UP\\MISSING.TXT"), std::nullopt);
}

// --- Directory locks -------------------------------------------------------------------

TEST_F(FileServicesTest, LockDirectoryExcludesASecondLockerUntilReleased) {
  const auto before = entries_of(at("drive/UP"));
  auto held = files_->lock_directory("C:\\UP", 0);
  ASSERT_NE(held, nullptr);
  auto start = std::chrono::steady_clock::now();
  // Another spelling of the same directory must meet the same lock, also when asked for by the
  // same process.
  EXPECT_EQ(files_->lock_directory("c:\\up\\", 50), nullptr);
  // Read straight after the refused call, before another failure can replace the value.
  EXPECT_EQ(files_->last_error(), ETIMEDOUT);
  // The refusal may not come early: the whole 50 ms have to be waited out first.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_NE(files_->lock_directory("C:\\FILES", 0), nullptr);  // another directory is free
  // The lock file is the one new entry, and no search, listing or clean-up sees it.
  auto after = entries_of(at("drive/UP"));
  EXPECT_EQ(after.size(), before.size() + 1);
  EXPECT_TRUE(fs::is_regular_file(at("drive/UP/.morvelix-lock")));
  // The pattern has an empty base name, which would fit every dot file if hidden names were not
  // left out.
  EXPECT_TRUE(files_->find_all("C:\\UP\\.*").empty());
  EXPECT_EQ(files_->find_first("C:\\UP\\.MORVELIX-LOCK.*"), std::nullopt);
  EXPECT_EQ(files_->find_first("C:\\UP\\.morvelix-lock.*"), std::nullopt);
  // Clean-up goes by the form of temporary names, and the lock file does not have it, so nothing
  // is removed even while the lock is held.
  EXPECT_EQ(files_->remove_stale_temporaries("C:\\UP"), 0);
  EXPECT_TRUE(fs::is_regular_file(at("drive/UP/.morvelix-lock")));
  held.reset();
  // Free again once `held` is gone. The lock taken here is a temporary object and is let go at the
  // end of the statement.
  EXPECT_NE(files_->lock_directory("C:\\UP", 0), nullptr);
  EXPECT_EQ(files_->lock_directory("C:\\NOPE", 0), nullptr);
  EXPECT_EQ(files_->lock_directory("C:\\UP\\A.TXT", 0), nullptr);
}

TEST_F(FileServicesTest, LockDirectoryWaitsForAnotherProcessToLetGo) {
  // The pipe carries the child's report that it has the lock; without it the parent might try
  // first and win.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The lock lives through the child's 300 ms of sleep. The child then leaves by _exit, which
    // runs no destructors, so the lock ends with the process itself.
    auto lock = files_->lock_directory("C:\\UP", 0);
    char byte = lock ? 'y' : 'n';
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    ::usleep(300 * 1000);
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  // The parent has closed its own writing end, so a child that dies before reporting gives end of
  // file here instead of a wait without end.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(byte, 'y');
  // 20 ms is well inside the child's 300 ms, so this try must fail.
  EXPECT_EQ(files_->lock_directory("C:\\UP", 20), nullptr);
  // The limit of 10 seconds is far longer than the child sleeps, so the call succeeds by waiting,
  // and it need not use up its time.
  EXPECT_NE(files_->lock_directory("C:\\UP", 10000), nullptr);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Status 0 comes only from the child's last exit; the one after a failed write gives 1.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// --- Temporary files -------------------------------------------------------------------

TEST_F(FileServicesTest, CreateTemporaryMakesANewFileOfAnEightThreeName) {
  std::string path;
  auto stream = files_->create_temporary("C:\\up", OpenMode::kTextWrite, path);
  ASSERT_NE(stream, nullptr);
  EXPECT_TRUE(is_temporary_path(path, "C:\\up\\")) << path;
  EXPECT_TRUE(stream->write("entry\n"));
  EXPECT_TRUE(stream->close());
  std::string name = path.substr(6);
  EXPECT_EQ(temp_.read("drive/UP/" + name), "entry\r\n");
  auto reader = open_or_fail(path, OpenMode::kBinaryRead);
  EXPECT_EQ(read_all(*reader), "entry\r\n");
}

TEST_F(FileServicesTest, CreateTemporaryInUpdateModeReadsBackWhatItWrote) {
  std::string path;
  auto stream = files_->create_temporary("C:\\UP\\", OpenMode::kBinaryUpdate, path);
  ASSERT_NE(stream, nullptr);
  // The directory is given with its trailing separator here, and the path must not gain a second
  // one.
  EXPECT_TRUE(is_temporary_path(path, "C:\\UP\\")) << path;
  EXPECT_TRUE(stream->write("a\nb"));
  // Going back to the start is needed because writing left the position at the end, where there is
  // nothing to read.
  ASSERT_TRUE(stream->seek(0));
  // Binary mode stores the line feed as it is, unlike the text mode in the test above.
  EXPECT_EQ(read_all(*stream), "a\nb");
}

TEST_F(FileServicesTest, CreateTemporaryNamesAreUnique) {
  std::set<std::string> paths;
  for (int i = 0; i < 200; ++i) {
    std::string path;
    auto stream = files_->create_temporary("C:\\AREA", OpenMode::kTextWrite, path);
    ASSERT_NE(stream, nullptr);
    paths.insert(path);
  }
  EXPECT_EQ(paths.size(), 200u);
  // The files stay after their streams are gone, so 200 entries show that no creation reused or
  // overwrote an earlier file.
  EXPECT_EQ(entries_of(at("drive/AREA")).size(), 200u);
}

TEST_F(FileServicesTest, CreateTemporaryNeedsAWriteModeAndADirectory) {
  // A recognizable value, to show that failed calls do not touch the caller's path.
  std::string path = "unchanged";
  EXPECT_EQ(files_->create_temporary("C:\\UP", OpenMode::kTextRead, path), nullptr);
  EXPECT_EQ(files_->create_temporary("C:\\UP", OpenMode::kBinaryRead, path), nullptr);
  EXPECT_EQ(files_->create_temporary("C:\\NOPE", OpenMode::kTextWrite, path), nullptr);
  EXPECT_EQ(path, "unchanged");
  EXPECT_EQ(entries_of(at("drive/UP")), (std::vector<std::string>{"A.TXT", "B.TXT"}));
}

}  // namespace
}  // namespace morvelix
