// The check's view of the host after the removals it predicts, against the plain answers.
#include "check/after_removals.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "doubles.h"

namespace morvelix {
namespace {

using testing::TempDir;

// A directory C:\AREA holding several files of two names, looked at through the check's
// view of it after removals.
class AfterRemovalsTest : public ::testing::Test {
 protected:
  AfterRemovalsTest()
      : real_(make_dos_file_services({{"MORVELIX_DRIVE_C", dir_.path().string()}},
                                     dir_.path().string())),
        files_(*real_) {
    for (const char* name : {"GAME.ZIP", "GAME.ARJ", "GAME.LZH", "TOOL.ZIP", "TOOL.ARJ"}) {
      dir_.write(std::string("AREA/") + name, name);
    }
  }

  static std::vector<std::string> names_of(const std::vector<FoundFile>& files) {
    std::vector<std::string> names;
    for (const FoundFile& file : files) names.push_back(file.name);
    return names;
  }

  // What search_names gives for GAME and TOOL, by name, in the order given.
  std::map<std::string, std::vector<std::string>> searched(NameMatches matches) {
    NameBatch batch;
    batch.add("GAME", std::nullopt);
    batch.add("TOOL", std::nullopt);
    std::vector<NameFound> found;
    // The batched path, which the area search takes on the real services.
    EXPECT_NE(files_.batched_search(), nullptr);
    EXPECT_TRUE(search_names(files_, "C:\\AREA\\", batch, matches, found).has_value());
    std::map<std::string, std::vector<std::string>> by_name;
    for (const NameFound& one : found) {
      by_name[std::string(batch.name(one.index))].push_back(one.file.name);
    }
    return by_name;
  }

  // The plain answers of the services underneath, less `removed`.
  std::vector<std::string> plain_without(std::string_view pattern, std::string_view removed) {
    std::vector<std::string> names = names_of(real_->find_all(pattern));
    std::erase(names, removed);
    return names;
  }

  TempDir dir_;
  std::unique_ptr<FileServices> real_;
  AfterRemovals files_;
};

TEST_F(AfterRemovalsTest, AFileMarkedRemovedIsFoundNoMoreByAnySearch) {
  // Nothing marked: every answer is the plain one.
  EXPECT_EQ(names_of(files_.find_all("C:\\AREA\\GAME.*")),
            names_of(real_->find_all("C:\\AREA\\GAME.*")));

  // Marked under another spelling of its path; the file itself stays where it is.
  files_.mark_removed("c:/area/game.zip");
  const std::vector<std::string> game = plain_without("C:\\AREA\\GAME.*", "GAME.ZIP");
  ASSERT_EQ(game.size(), 2u);
  EXPECT_EQ(names_of(files_.find_all("C:\\AREA\\GAME.*")), game);
  EXPECT_EQ(files_.find_first("C:\\AREA\\GAME.*")->name, game.front());
  EXPECT_EQ(names_of(files_.find_all("C:\\AREA\\TOOL.*")),
            names_of(real_->find_all("C:\\AREA\\TOOL.*")));
  EXPECT_TRUE(files_.size_of("C:\\AREA\\GAME.ZIP"));

  const std::vector<std::string> tool = names_of(real_->find_all("C:\\AREA\\TOOL.*"));
  EXPECT_EQ(searched(NameMatches::kEvery),
            (std::map<std::string, std::vector<std::string>>{{"GAME", game}, {"TOOL", tool}}));
  EXPECT_EQ(searched(NameMatches::kFirst),
            (std::map<std::string, std::vector<std::string>>{{"GAME", {game.front()}},
                                                             {"TOOL", {tool.front()}}}));

  // Every file of a name marked: none is found.
  files_.mark_removed("C:\\AREA\\GAME.ARJ");
  files_.mark_removed("C:\\AREA\\GAME.LZH");
  EXPECT_FALSE(files_.find_first("C:\\AREA\\GAME.*"));
  EXPECT_EQ(searched(NameMatches::kFirst).count("GAME"), 0u);
}

}  // namespace
}  // namespace morvelix
