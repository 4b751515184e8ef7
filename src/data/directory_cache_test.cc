/*
 * Checks that cached directory answers equal those of an uncached lookup made at the same moment.
 * Most tests drive the fixture's services, which keep what they have learned through the test, and
 * compare them with services made for a single question or with the plain_ helpers on the same
 * tree. One test drives a DirectoryCache directly and reports a change to it with forget_changed.
 * Each test builds its tree first, and those about changes ask the same questions before and after
 * each one, since a stale answer can only show on a later ask.
 */
#include "data/directory_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "data/dos_path.h"
#include "data/file_services.h"
#include "data/listing_cache.h"
#include "dos_tree.h"

namespace morvelix {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// The cache's answers, through the services that tell it each change they make, held
// against the plain answers of a fresh lookup.
class DirectoryCacheTest : public DosTreeTest {};

TEST_F(DirectoryCacheTest, FindFirstGivesTheAnswersOfAFreshLookupEachTime) {
  // Many names sharing prefixes, in one directory asked again and again through the same
  // services: each answer is that of services that never listed the directory before.
  const std::vector<std::string> bases = {"A", "a", "A.B", "a.b", "A..B", "AB", "B", "A.B.C"};
  std::vector<std::string> patterns;
  for (const std::string& base : bases) {
    for (const char* tail : {"", ".ZIP", ".B", ".b.C", ".", "..X"}) {
      // The content is the file's own name, so the size tells the matches apart. Some paths are
      // written twice, such as A with .B and A.B with an empty tail, and the content is then the
      // same.
      temp_.write("drive/AREA/" + base + tail, base + tail);
    }
    patterns.push_back("C:\\AREA\\" + base + ".*");
  }
  // These take the pattern's name up to a later dot: A..* has the name "A.", which A..B carries
  // before its second dot. C.* matches none of the names written here.
  for (const char* other : {"A.B.*", "A..*", "A.b.c.*", "ab.ZIP.*", "A.B.C.B.*", "C.*"}) {
    patterns.push_back(std::string("C:\\AREA\\") + other);
  }
  // The second round repeats every pattern after all the others have been asked, so an answer
  // disturbed by an earlier ask would show.
  for (int round = 0; round < 2; ++round) {
    for (const std::string& pattern : patterns) {
      auto fresh = make_dos_file_services(environment_, at("drive"));
      EXPECT_EQ(found_text(files_->find_first(pattern)), found_text(fresh->find_first(pattern)))
          << pattern;
    }
  }
}

TEST_F(DirectoryCacheTest, FindFirstSeesWhatTheServicesAndOthersChange) {
  // Drive D: is the same directory as C:, so a change through one spelling must show in the
  // answers for the other.
  environment_["MORVELIX_DRIVE_D"] = at("drive");
  // Made again once D: is in the environment, so that the services under test start with both
  // drives mapped.
  files_ = make_dos_file_services(environment_, at("drive"));
  // Both names match DUP.* ignoring case, so taking away whichever comes first in directory order
  // must bring up the other.
  temp_.write("drive/AREA/DUP.ARJ", "arj");
  temp_.write("drive/AREA/dup.zip", "zip!");
  auto expect_fresh_answers = [&](const char* step) {
    for (const char* pattern : {"C:\\AREA\\DUP.*", "D:\\area\\dup.*", "C:\\AREA\\NEW.*",
                                "C:\\AREA\\OUTSIDE.*", "C:\\UP\\A.*"}) {
      auto fresh = make_dos_file_services(environment_, at("drive"));
      EXPECT_EQ(found_text(files_->find_first(pattern)), found_text(fresh->find_first(pattern)))
          << step << ": " << pattern;
    }
  };
  expect_fresh_answers("listed");
  std::optional<FoundFile> first = files_->find_first("C:\\AREA\\DUP.*");
  ASSERT_TRUE(first);
  // Removed through D: but asked for through C:, so the listing must be forgotten by the Linux
  // directory and not by the DOS spelling.
  EXPECT_TRUE(files_->remove("D:\\AREA\\" + first->name));
  expect_fresh_answers("removed the first match");
  EXPECT_NE(found_text(files_->find_first("C:\\AREA\\DUP.*")), "none");
  // A rename touches two directories: C:\UP\A.* must lose the file and C:\AREA\NEW.* must gain it.
  EXPECT_TRUE(files_->rename("C:\\UP\\A.TXT", "C:\\AREA\\NEW.TXT"));
  expect_fresh_answers("renamed into the directory");
  EXPECT_EQ(found_text(files_->find_first("C:\\AREA\\NEW.*")), "NEW.TXT 6");
  std::string temporary;
  auto stream = files_->create_temporary("C:\\AREA", OpenMode::kBinaryUpdate, temporary);
  ASSERT_TRUE(stream);
  EXPECT_TRUE(stream->write("replaced"));
  EXPECT_TRUE(stream->close());
  EXPECT_TRUE(files_->replace(temporary, "C:\\AREA\\NEW.TXT"));
  expect_fresh_answers("replaced");
  // The name is the same as before the replace and only the size differs, 8 for "replaced" against
  // 6, so the size has to come from a new stat and not from what was cached.
  EXPECT_EQ(found_text(files_->find_first("C:\\AREA\\NEW.*")), "NEW.TXT 8");
  auto created = files_->open("D:\\AREA\\OUTSIDE.1", OpenMode::kTextWrite);
  ASSERT_TRUE(created);
  EXPECT_TRUE(created->close());
  expect_fresh_answers("created by an open for writing");
  // Nothing was written to the stream, so the file exists with size 0; creating it is the change
  // that must be seen.
  EXPECT_EQ(found_text(files_->find_first("C:\\AREA\\OUTSIDE.*")), "OUTSIDE.1 0");
  // Another process adds a file; the directory's modification time moves on.
  temp_.write("drive/UP/A.LOG", "another");
  // These changes go straight to the disk and no service is told, so only a check of the directory
  // itself can reveal them.
  fs::remove(at("drive/UP/B.TXT"));
  fs::last_write_time(at("drive/UP"), fs::last_write_time(at("drive/UP")) + std::chrono::hours(1));
  expect_fresh_answers("changed by another process");
}

TEST_F(DirectoryCacheTest, CachedListingsAndResolutionsGiveThePlainAnswersOnLowerCaseTrees) {
  // Lower-case directories under upper-case DOS paths, names that differ only in case, a
  // file where a directory is looked for, a hidden directory, a link, names with dots and
  // bytes above 127: through the same services, listed ahead, changed through them and by
  // another process, every answer is the one of a plain lookup.
  for (const char* name :
       {"game.zip", "GAME.ARJ", ".game.zip", "GAME.ZIP.BAK", "gamer.zip", "g\xE9me.zip", "Game"}) {
    temp_.write(std::string("drive/areas/area1/") + name, name);
  }
  // Area1 stands beside area1, so an exact spelling must pick its own directory, while AREA1 and
  // aREA1 equal neither and fall to the first match ignoring case.
  temp_.write("drive/areas/Area1/GAME.LZH", "upper");
  temp_.write("drive/areas/area2.old/game", "no extension");
  temp_.write("drive/areas/AREA4", "a file, not a directory");
  temp_.write("drive/areas/.secret/GAME.ZIP", "hidden directory");
  fs::create_directories(at("drive/areas/area1/GAME.DIR"));
  // A stat follows the link, so AREA3 has the identity of area1 and must give the same files.
  fs::create_directory_symlink(at("drive/areas/area1"), at("drive/areas/area3"));
  std::vector<std::string> directories;
  // AREA4 is a file, and AREA5 and MISSING do not exist yet. AREA5 is made near the end, after its
  // absence has been asked about several times.
  for (const char* area : {"AREA1", "area1", "Area1", "aREA1", "AREA2.OLD", "AREA3", "AREA4",
                           ".SECRET", "AREA5", "MISSING"}) {
    directories.push_back(std::string("C:\\AREAS\\") + area + "\\");
  }
  directories.push_back("C:\\areas\\..\\AREAS\\AREA1\\");
  directories.push_back("C:\\UP\\");
  // Directories last changed long ago, so that their listings are cached and trusted.
  auto age = [&](const char* relative, std::chrono::minutes ago) {
    fs::last_write_time(at(relative), fs::file_time_type::clock::now() - ago);
  };
  // Done once the whole tree is built, because making an entry sets its directory's time to the
  // present.
  for (const char* directory : {"drive", "drive/areas", "drive/areas/area1", "drive/areas/Area1",
                                "drive/areas/area2.old", "drive/areas/.secret", "drive/UP"}) {
    age(directory, std::chrono::minutes(60));
  }
  // The count must be all 12 paths, ten areas and two more, although some name no directory:
  // list_ahead passes over those and goes on to the next.
  EXPECT_EQ(list_ahead_all(*files_, directories), directories.size());
  auto expect_plain_answers = [&](const char* step) {
    for (const std::string& directory : directories) {
      EXPECT_EQ(identity_text(files_->identify(directory)),
                plain_identity(environment_, at("drive"), directory))
          << step << ": " << directory;
      // GAME and game match alike, so a batch holds two names with the same matches and each must
      // get its own answer. The empty base makes the pattern ".*", and .GAME asks for a hidden
      // name, which listings leave out.
      const std::vector<std::string> bases = {"GAME", "game", "gamer", "G\xE9ME", "GAME.ZIP",
                                              "NEW",  "A",    "",      ".GAME"};
      for (const std::string& base : bases) {
        const std::string pattern = directory + base + ".*";
        EXPECT_EQ(found_text(files_->find_first(pattern)),
                  plain_find_first(environment_, at("drive"), pattern))
            << step << ": " << pattern;
      }
      // The names looked for together, from either side, give the same answers.
      for (NameMatches matches : {NameMatches::kFirst, NameMatches::kEvery}) {
        // The padding turns the search round. The entries of area1 start with 14 keys, one for
        // each name and one for each dot in it, .game.zip left out. The 9 bases alone are looked
        // up in the directory's table; with 40 more names, 49 in all, the 14 keys are looked up
        // among the names.
        for (std::size_t padding : {0, 40}) {
          NamesAnswer together = search_names_text(*files_, directory, bases, padding, matches);
          EXPECT_EQ(together.identity, plain_identity(environment_, at("drive"), directory))
              << step << ": " << directory;
          for (const std::string& base : bases) {
            std::vector<std::string> plain =
                plain_find_all(environment_, at("drive"), directory + base + ".*");
            // The plain answer holds every match in directory order, so its first element is what
            // kFirst must give.
            if (matches == NameMatches::kFirst && !plain.empty()) plain.resize(1);
            EXPECT_EQ(together.found[base], plain)
                << step << ": " << directory << base << ".* among " << bases.size() + padding;
          }
        }
      }
    }
  };
  expect_plain_answers("listed ahead");
  expect_plain_answers("cached");
  EXPECT_TRUE(files_->remove("C:\\AREAS\\area1\\game.zip"));
  expect_plain_answers("removed through the services");
  // The source and the target lie in different directories, so the listings of both must be
  // forgotten.
  EXPECT_TRUE(files_->rename("C:\\AREAS\\area1\\gamer.zip", "C:\\UP\\NEW.ZIP"));
  expect_plain_answers("renamed through the services");
  // Another process makes the directory an area path names, in both spellings, and adds a
  // file where a cached listing has none.
  temp_.write("drive/areas/area5/NEW.TXT", "area5");
  // With both spellings present, the path AREA5 must lead to this directory and find NEW.ZIP,
  // while the other holds NEW.TXT.
  temp_.write("drive/areas/AREA5/NEW.ZIP", "AREA5");
  temp_.write("drive/areas/area1/a", "another");
  // For drive/areas the time goes from 60 minutes ago to 30: a different time, so the change
  // shows, yet still long past.
  age("drive/areas", std::chrono::minutes(30));
  age("drive/areas/area1", std::chrono::minutes(30));
  expect_plain_answers("changed by another process");
}

TEST_F(DirectoryCacheTest, ManyDirectoriesListedAheadGiveThePlainAnswers) {
  // More directories than are listed at one time: those listed in a later batch, the
  // missing ones among them and one named twice, answer as a plain lookup does.
  constexpr int kAreas = 700;
  std::vector<std::string> directories;
  // Every seventh area is missing, 100 of the 700. The 600 that exist fill two batches of 256 and
  // leave the rest for the last call after the loop.
  for (int i = 0; i < kAreas; ++i) {
    const std::string name = "area" + std::to_string(i);
    if (i % 7 != 3)
      temp_.write("drive/areas/" + name + "/game" + std::to_string(i % 5) + ".zip", name);
    // Odd areas are named in upper case, so their paths resolve only by the lookup ignoring case.
    directories.push_back("C:\\AREAS\\" + (i % 2 == 0 ? name : "AREA" + std::to_string(i)) + "\\");
  }
  // Area 300 exists, since 300 % 7 is 6, and its listing was cached in an earlier batch when it is
  // named again here.
  directories.push_back(directories[300]);
  for (int i = 0; i < kAreas; ++i) {
    if (i % 7 != 3) {
      fs::last_write_time(at("drive/areas/area" + std::to_string(i)),
                          fs::file_time_type::clock::now() - std::chrono::minutes(60));
    }
  }
  EXPECT_EQ(list_ahead_all(*files_, directories), directories.size());
  EXPECT_FALSE(lists_ahead(*files_));
  for (const std::string& directory : directories) {
    // An area holds one file, so at most one of these bases matches: area0 has game0.zip and
    // answers GAME0 alone, and areas where i % 5 is 1 or 2 answer none.
    for (const char* base : {"GAME0", "game3", "GAME4"}) {
      const std::string pattern = directory + base + ".*";
      EXPECT_EQ(found_text(files_->find_first(pattern)),
                plain_find_first(environment_, at("drive"), pattern))
          << pattern;
    }
  }
}

TEST_F(DirectoryCacheTest, SearchNamesSkipsTheNamesOfTheDirectoryAndTheInactiveOnes) {
  temp_.write("drive/areas/GAME.ZIP", "game");
  temp_.write("drive/areas/SHAREWARE.TXT", "shareware");
  const std::optional<FileIdentity> areas = files_->identify("C:\\AREAS\\");
  ASSERT_TRUE(areas);
  // Without padding two names are active against at least four keys, so the names are looked up in
  // the table. The ten added names make 12 active, which turns the search round when the directory
  // has fewer keys.
  for (std::size_t padding : {0, 10}) {
    NameBatch batch;
    // The skip identity is that of the searched directory itself, so this name must get no answer
    // although GAME.ZIP matches it.
    const std::uint32_t skipped = batch.add("game", areas);
    // This skip identity belongs to another directory, so it does not hold the name back here.
    const std::uint32_t other = batch.add("GAME", files_->identify("C:\\UP\\"));
    const std::uint32_t inactive = batch.add("SHAREWARE", std::nullopt);
    // SHAREWARE.TXT would match, so only the inactive state keeps it out of the results.
    batch.set_active(inactive, false);
    for (std::size_t i = 0; i < padding; ++i) batch.add("NONE" + std::to_string(i), std::nullopt);
    std::vector<NameFound> found;
    EXPECT_EQ(search_names(*files_, "c:\\areas\\", batch, NameMatches::kFirst, found), areas);
    ASSERT_EQ(found.size(), 1u) << padding;
    EXPECT_EQ(found[0].index, other);
    EXPECT_EQ(found_text(found[0].file), "GAME.ZIP 4");
    EXPECT_NE(found[0].index, skipped);
  }
  // A directory that is not there gives no identity, which tells it from one that was searched
  // without a match.
  NameBatch batch;
  batch.add("GAME", std::nullopt);
  std::vector<NameFound> found;
  EXPECT_EQ(search_names(*files_, "C:\\NONE\\", batch, NameMatches::kFirst, found), std::nullopt);
  EXPECT_TRUE(found.empty());
}

TEST_F(DirectoryCacheTest, FindFirstSeesAnotherProcessChangeInTheSameTimestampStep) {
  // A file system whose directory times are coarse shows a change in the same step as the
  // listing by no change of the time at all.
  temp_.write("drive/AREA/OLD.ZIP", "old");
  // This ask makes the services read the directory before NEW.ZIP exists.
  EXPECT_EQ(found_text(files_->find_first("C:\\AREA\\NEW.*")), "none");
  const auto listed = fs::last_write_time(at("drive/AREA"));
  temp_.write("drive/AREA/NEW.ZIP", "new!");
  // Putting the time back leaves the directory's time as it was when listed. That time was recent
  // at the listing, unlike the aged directories of other tests, so its staying equal must not be
  // taken as proof that nothing changed.
  fs::last_write_time(at("drive/AREA"), listed);
  EXPECT_EQ(found_text(files_->find_first("C:\\AREA\\NEW.*")), "NEW.ZIP 4");
}

TEST_F(DirectoryCacheTest, FindFirstSeesADirectoryAnotherProcessMakesOrRenames) {
  // Asking first leaves a resolution for a directory that does not exist, which must not outlive
  // the making of newarea.
  EXPECT_EQ(found_text(files_->find_first("C:\\NEWAREA\\GAME.*")), "none");
  temp_.write("drive/newarea/GAME.ZIP", "game");
  EXPECT_EQ(found_text(files_->find_first("C:\\NEWAREA\\GAME.*")), "GAME.ZIP 4");
  // The cached Linux path is now gone while another spelling of the same DOS name appears, so the
  // path has to be resolved again.
  fs::rename(at("drive/newarea"), at("drive/Elsewhere"));
  temp_.write("drive/NewArea/GAME.ARJ", "arj");
  EXPECT_EQ(found_text(files_->find_first("C:\\NEWAREA\\GAME.*")), "GAME.ARJ 3");
}

TEST_F(DirectoryCacheTest, OnItsOwnGivesThePlainAnswersThroughChangesItIsTold) {
  temp_.write("drive/areas/game/GAME.ZIP", "zip");
  temp_.write("drive/areas/game/game.arj", "arj!");
  fs::last_write_time(at("drive/areas/game"),
                      fs::file_time_type::clock::now() - std::chrono::minutes(60));
  DirectoryCache cache(environment_, at("drive"));
  auto expect_plain = [&](const char* step) {
    // Paths ending in a separator go through the cached resolutions and the others are resolved at
    // each call. X: is not mapped and must stay without a path.
    for (const char* path : {"C:\\AREAS\\GAME\\", "c:\\areas\\game\\GAME.ZIP", "C:\\NONE\\",
                             "C:\\AREAS\\GAME\\NEW.TXT", "X:\\"}) {
      EXPECT_EQ(cache.resolve(path), resolve_dos_path(environment_, path, at("drive")))
          << step << ": " << path;
      Located located;
      EXPECT_EQ(cache.locate(path, located) ? identity_text(identity_of(located.status)) : "none",
                plain_identity(environment_, at("drive"), path))
          << step << ": " << path;
    }
    for (const char* pattern : {"C:\\AREAS\\GAME\\GAME.*", "C:\\areas\\Game\\new.*"}) {
      std::vector<std::string> found;
      // The limit of 10 is above the number of matches, so whole lists are compared, order
      // included.
      for (const FoundFile& file : cache.find(pattern, 10)) found.push_back(found_text(file));
      EXPECT_EQ(found, plain_find_all(environment_, at("drive"), pattern))
          << step << ": " << pattern;
    }
  };
  expect_plain("first look");
  expect_plain("cached");
  fs::remove(at("drive/areas/game/GAME.ZIP"));
  temp_.write("drive/areas/game/NEW.TXT", "new");
  // Only GAME.ZIP is reported, yet NEW.TXT must be seen too, because the listing of the whole
  // directory is dropped.
  cache.forget_changed(at("drive/areas/game/GAME.ZIP"));
  expect_plain("told of a change");
  // The cache is not told of this. The check that the cached path still exists fails, and the
  // directory is resolved again under its new spelling.
  fs::rename(at("drive/areas/game"), at("drive/areas/GAME"));
  expect_plain("its directory renamed by another process");
}

TEST_F(DirectoryCacheTest, TheFaultDoubleRunsTheBatchedSearchAndItsFaultsAreSeen) {
  temp_.write("drive/areas/GAME.ZIP", "game");
  NameBatch batch;
  batch.add("GAME", std::nullopt);
  FailingFileServices passing(*files_, nullptr);
  std::vector<NameFound> found;
  EXPECT_EQ(search_names(passing, "C:\\AREAS\\", batch, NameMatches::kFirst, found),
            files_->identify("C:\\AREAS\\"));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found_text(found[0].file), "GAME.ZIP 4");
  // One batched call, not a find-first for each name.
  EXPECT_EQ(passing.calls, std::vector<std::string>{"search_names C:\\AREAS\\"});

  FailingFileServices failing(*files_, [](std::string_view call, std::string_view path) {
    return call == "search_names" && path == "C:\\AREAS\\";
  });
  // A search appends to the results, so the earlier match has to be cleared for the empty check to
  // mean anything.
  found.clear();
  EXPECT_EQ(search_names(failing, "C:\\AREAS\\", batch, NameMatches::kFirst, found), std::nullopt);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(failing.last_error(), EIO);
  // The fault is chosen by path as well as by call, so the same search of another directory must
  // still succeed.
  EXPECT_TRUE(search_names(failing, "C:\\FILES\\", batch, NameMatches::kFirst, found));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found_text(found[0].file), "GAME.ZIP 9");
}

}  // namespace
}  // namespace morvelix
