#include "dupes/upload_queue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "doubles.h"
#include "dupes/journal_words.h"

namespace morvelix {
namespace {

using testing::area_record_bytes;
using testing::FailingFileServices;
using testing::TempDir;

constexpr UserCounters kCaller{.security = 10};

UploadEntry upload_at(const std::string& path) {
  const std::size_t separator = path.find_last_of('\\');
  const std::string file_name = path.substr(separator + 1);
  return UploadEntry{.full_path = path,
                     .upload_dir = path.substr(0, separator + 1),
                     .file_name = file_name,
                     .base_name = base_name_of(file_name)};
}

// A host in a temporary directory, drive C: on it, whose areas are the two upload
// directories C:\UP1 and C:\UP2 and C:\FILES; every call to the files is recorded.
class UploadQueueTest : public ::testing::Test {
 protected:
  UploadQueueTest()
      : real_(make_dos_file_services({{"MORVELIX_DRIVE_C", (dir_.path() / "c").string()}},
                                     dir_.path().string())),
        files_(*real_, [](std::string_view, std::string_view) { return false; }) {
    dir_.write(kAreaListName, area_record_bytes("C:\\UP1", 0) + area_record_bytes("C:\\UP2", 0) +
                                  area_record_bytes("C:\\FILES", 0));
    std::filesystem::create_directories(dir_.path() / "c" / "FILES");
    // The services list the areas ahead once a run, with an open of the area list of its
    // own; spent here, so that each search below opens the list once.
    list_ahead(files_, [](std::string&) { return false; });
  }

  // The reasons of every upload taken from `queue`, in order; "stop" for an upload with
  // no decision and "skip" for no upload. With `remove`, each duplicate is deleted as the
  // run would remove it and the removal told to the queue.
  std::vector<std::string> take_all(UploadQueue& queue, bool remove) {
    std::vector<std::string> reasons;
    while (std::optional<QueuedUpload> next = queue.take(kCaller)) {
      if (!next->is_upload) {
        EXPECT_FALSE(next->decision);
        reasons.emplace_back("skip");
      } else if (!next->decision) {
        reasons.emplace_back("stop");
      } else {
        reasons.emplace_back(reason_name(next->decision->reason));
        if (remove && next->decision->verdict == Verdict::kRemove) {
          EXPECT_TRUE(real_->remove(next->upload.full_path));
          queue.removal_tried();
        }
      }
    }
    return reasons;
  }

  int area_list_opens() const {
    int opens = 0;
    for (const std::string& call : files_.calls) {
      opens += call == std::string("open ") + kAreaListName ? 1 : 0;
    }
    return opens;
  }

  TempDir dir_;
  std::unique_ptr<FileServices> real_;
  FailingFileServices files_;
  Policy policy_;
};

TEST_F(UploadQueueTest, TheUploadsWaitingAreDecidedTogetherInLogOrder) {
  dir_.write("c/UP1/GAME.ZIP", "game");
  dir_.write("c/UP1/TOOL.ZIP", "tool");
  dir_.write("c/FILES/GAME.ARJ", "arj");
  UploadQueue queue(files_, policy_);
  for (const char* path : {"C:\\UP1\\GAME.ZIP", "C:\\UP1\\..\\SECRET.TXT", "C:\\UP1\\TOOL.ZIP"}) {
    EXPECT_TRUE(queue.add(upload_at(path)));
  }
  EXPECT_EQ(take_all(queue, false),
            (std::vector<std::string>{"same-base-name", "skip", "no-match"}));
  EXPECT_EQ(area_list_opens(), 1);
  EXPECT_TRUE(queue.empty());
}

// Two uploads of one base name in two upload directories: each is the other's duplicate,
// until the first is removed. Without a removal the decisions of one search stand.
TEST_F(UploadQueueTest, ARemovalTriedCountsForTheUploadsAfterIt) {
  dir_.write("c/UP1/GAME.ZIP", "game");
  dir_.write("c/UP2/GAME.ZIP", "game");
  for (bool remove : {false, true}) {
    files_.calls.clear();
    UploadQueue queue(files_, policy_);
    queue.add(upload_at("C:\\UP1\\GAME.ZIP"));
    queue.add(upload_at("C:\\UP2\\GAME.ZIP"));
    EXPECT_EQ(take_all(queue, remove),
              (std::vector<std::string>{"same-base-name", remove ? "no-match" : "same-base-name"}));
    EXPECT_EQ(area_list_opens(), remove ? 2 : 1);
  }
  EXPECT_FALSE(dir_.exists("c/UP1/GAME.ZIP"));
  EXPECT_TRUE(dir_.exists("c/UP2/GAME.ZIP"));
}

TEST_F(UploadQueueTest, IsFullAtItsMostUploadsOrBytes) {
  UploadQueue by_count(files_, policy_, 2, 1000);
  EXPECT_TRUE(by_count.add(upload_at("C:\\UP1\\A.ZIP")));
  EXPECT_FALSE(by_count.add(upload_at("C:\\UP1\\B.ZIP")));
  take_all(by_count, false);
  // Taken to the end, it holds nothing and counts afresh.
  EXPECT_TRUE(by_count.add(upload_at("C:\\UP1\\C.ZIP")));

  UploadQueue by_bytes(files_, policy_, 100, 20);
  EXPECT_TRUE(by_bytes.add(upload_at("C:\\UP1\\A.ZIP")));   // 12 bytes
  EXPECT_FALSE(by_bytes.add(upload_at("C:\\UP1\\B.ZIP")));  // 24
}

TEST_F(UploadQueueTest, WithoutTheAreaListEveryUploadWaitingHasNoDecision) {
  std::filesystem::remove(dir_.path() / kAreaListName);
  dir_.write("c/UP1/GAME.ZIP", "game");
  UploadQueue queue(files_, policy_);
  queue.add(upload_at("C:\\UP1\\GAME.ZIP"));
  queue.add(upload_at("C:\\UP1\\.\\GAME.ZIP"));
  queue.add(upload_at("C:\\UP1\\TOOL.ZIP"));
  EXPECT_EQ(take_all(queue, false), (std::vector<std::string>{"stop", "skip", "stop"}));
}

}  // namespace
}  // namespace morvelix
