#include "dupes/archive_rule.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "doubles.h"
#include "dupes/decision.h"
#include "dupes/journal_words.h"
#include "program.h"

namespace morvelix {
namespace {

using testing::area_record_bytes;
using testing::TempDir;
namespace fs = std::filesystem;

TEST(ArchiveNoiseTest, NoiseMembersAreTheAdvertFilesAndTheSysopsWildcards) {
  Policy policy;
  policy.archive_noise = {"*.NFO", "READ?.ME"};
  struct Case {
    const char* name;
    bool noise;
  };
  for (const Case& c :
       {Case{"FILE_ID.DIZ", true}, Case{"sub/file_id.diz", true}, Case{"X\\DESC.SDI", true},
        Case{"GROUP.nfo", true}, Case{"READ1.ME", true}, Case{"READ12.ME", false},
        Case{"FILE_ID.DIZ.TXT", false}, Case{"GAME.EXE", false}}) {
    EXPECT_EQ(is_noise_member(policy, c.name), c.noise) << c.name;
  }
  const MemberSet set = counted_members(
      policy, {{"B", 2, 9}, {"FILE_ID.DIZ", 5, 5}, {"A", 1, 7}, {"a/file_id.diz", 5, 6}});
  EXPECT_EQ(set.members, (std::vector<std::pair<std::uint64_t, std::uint32_t>>{{1, 7}, {2, 9}}));
  EXPECT_EQ(set.left_out, std::vector<std::string>{"FILE_ID.DIZ"});
}

struct Packer {
  const char* program;
  std::vector<std::string> before;  // the arguments before the archive's name
};
const Packer kZip{"zip", {"-q", "-r"}};
const Packer kArj{"arj", {"a", "-r", "-y"}};
const Packer kSevenZip{"7z", {"a", "-bd", "-y"}};
const Packer kLha{"lha", {"aq"}};

// A host with the areas C:\FILES\ONE and C:\FILES\TWO and the upload directory
// C:\BBS\UPLOAD\; archives are packed by Debian's archivers from files written under
// pack/.
class ArchiveRuleTest : public ::testing::Test {
 protected:
  ArchiveRuleTest()
      : drive_(dir_.path() / "c"),
        files_(
            make_dos_file_services({{"MORVELIX_DRIVE_C", drive_.string()}}, dir_.path().string())) {
    dir_.write(kAreaListName,
               area_record_bytes("C:\\FILES\\ONE", 0) + area_record_bytes("C:\\FILES\\TWO", 0));
    fs::create_directories(drive_ / "FILES/ONE");
    fs::create_directories(drive_ / "FILES/TWO");
    fs::create_directories(drive_ / "BBS/UPLOAD");
    policy_.match = {MatchRule::kArchive};
  }

  // Packs `members` (name to bytes) with `packer` into `relative` under drive C:: false when
  // the archiver is not installed.
  bool pack(const Packer& packer, const std::string& relative,
            const std::map<std::string, std::string>& members,
            const std::vector<std::string>& options = {}) {
    if (!testing::have_program(packer.program)) return false;
    const fs::path in = dir_.path() / ("pack-" + std::to_string(packed_++));
    std::vector<std::string> args = {packer.program};
    args.insert(args.end(), packer.before.begin(), packer.before.end());
    args.insert(args.end(), options.begin(), options.end());
    args.push_back((drive_ / relative).string());
    for (const auto& [name, bytes] : members) {
      dir_.write(fs::relative(in / name, dir_.path()).string(), bytes);
      args.push_back(name);
    }
    testing::ProgramResult result = testing::ProgramRun(in, args, {}, {}, "/usr/bin/env").finish();
    EXPECT_EQ(result.status, 0) << packer.program << ": " << result.output;
    return true;
  }

  std::unique_ptr<FileIndex> open_index() {
    IndexState state;
    std::string why;
    std::string error;
    std::unique_ptr<FileIndex> index = FileIndex::open((dir_.path() / kIndexFileName).string(),
                                                       IndexAccess::kReadWrite, state, why, error);
    EXPECT_TRUE(index) << error;
    return index;
  }

  SearchResult search(const std::string& upload_name, FileIndex* index) {
    const UploadEntry upload =
        *parse_upload_line("> 15:00:00 Upload [x] C:\\BBS\\UPLOAD\\" + upload_name);
    const UploadEntry* one[] = {&upload};
    return find_same_members(*files_, one, counters_, policy_, IndexedSearch{index}).front();
  }

  // What the search finds without an index (every archive listed), then with the index
  // twice (filled, then used): all three must agree; the path found, or "".
  std::string found(const std::string& upload_name) {
    SearchResult plain = search(upload_name, nullptr);
    const std::string expected = plain.duplicate ? found_path(*plain.duplicate) : "";
    for (int pass = 0; pass < 2; ++pass) {
      std::unique_ptr<FileIndex> index = open_index();
      SearchResult indexed = search(upload_name, index.get());
      EXPECT_EQ(indexed.duplicate ? found_path(*indexed.duplicate) : "", expected)
          << upload_name << ", pass " << pass;
      EXPECT_EQ(indexed.note, plain.note) << upload_name;
    }
    return expected;
  }

  TempDir dir_;
  fs::path drive_;
  std::unique_ptr<FileServices> files_;
  Policy policy_;
  UserCounters counters_{.security = 10, .uploads = 5, .upload_kb = 100, .today_kb = 50};
  int packed_ = 0;
  const std::map<std::string, std::string> game_ = {
      {"GAME.EXE", std::string(40000, 'e')}, {"GAME.DAT", "level data"}, {"README.TXT", "read"}};
};

#define PACKED(...) \
  if (!pack(__VA_ARGS__)) GTEST_SKIP() << "an archiver is not installed"

TEST_F(ArchiveRuleTest, ARepackedArchiveIsADuplicateWithItsEvidence) {
  std::map<std::string, std::string> renamed = {{"SUB/PLAY.EXE", game_.at("GAME.EXE")},
                                                {"X.DAT", game_.at("GAME.DAT")},
                                                {"READ.1ST", game_.at("README.TXT")}};
  std::map<std::string, std::string> other = game_;
  other["GAME.DAT"] = "other data";
  std::map<std::string, std::string> advertised = game_;
  advertised["FILE_ID.DIZ"] = "Our BBS: call now";
  PACKED(kLha, "FILES/ONE/OTHER.LZH", other);
  PACKED(kArj, "FILES/TWO/GAME.ARJ", renamed);
  PACKED(kZip, "BBS/UPLOAD/NEWGAME.ZIP", advertised, {"-9"});
  SearchResult result = search("NEWGAME.ZIP", nullptr);
  ASSERT_TRUE(result.duplicate);
  EXPECT_EQ(found_path(*result.duplicate), "C:\\FILES\\TWO\\GAME.ARJ");
  EXPECT_EQ(result.duplicate->evidence,
            "the same 3 members as C:\\FILES\\TWO\\GAME.ARJ, repacked (ZIP against ARJ; "
            "FILE_ID.DIZ left out)");
  EXPECT_EQ(found("NEWGAME.ZIP"), "C:\\FILES\\TWO\\GAME.ARJ");

  const UploadEntry upload =
      *parse_upload_line("> 15:00:00 Upload [x] C:\\BBS\\UPLOAD\\NEWGAME.ZIP");
  policy_.match = {MatchRule::kBaseName, MatchRule::kArchive};
  std::optional<UploadDecision> decision = decide(*files_, upload, counters_, policy_);
  ASSERT_TRUE(decision);
  EXPECT_EQ(decision->verdict, Verdict::kRemove);
  EXPECT_EQ(reason_name(decision->reason), "same-members");
}

TEST_F(ArchiveRuleTest, WhatMatchesNoArchiveAndWhy) {
  PACKED(kSevenZip, "FILES/ONE/GAME.7Z", game_);
  PACKED(kZip, "FILES/TWO/ADS.ZIP", {{"FILE_ID.DIZ", "ad"}, {"DESC.SDI", "ad"}});
  // Fewer members, more members, a nested archive of the same members, no archive.
  std::map<std::string, std::string> fewer = game_;
  fewer.erase("README.TXT");
  std::map<std::string, std::string> more = game_;
  more["EXTRA.TXT"] = "extra";
  PACKED(kZip, "BBS/UPLOAD/FEWER.ZIP", fewer);
  PACKED(kZip, "BBS/UPLOAD/MORE.ZIP", more);
  PACKED(kZip, "BBS/UPLOAD/NESTED.ZIP", {{"INNER.7Z", dir_.read("c/FILES/ONE/GAME.7Z")}});
  dir_.write("c/BBS/UPLOAD/PLAIN.TXT", "not an archive");
  for (const char* name : {"FEWER.ZIP", "MORE.ZIP", "NESTED.ZIP", "PLAIN.TXT"}) {
    EXPECT_EQ(found(name), "") << name;
    EXPECT_EQ(search(name, nullptr).note, "") << name;
  }
  // Only advert files: no member is left, so it matches nothing, not even its like.
  PACKED(kZip, "BBS/UPLOAD/ADS2.ZIP", {{"FILE_ID.DIZ", "ad"}, {"DESC.SDI", "ad"}});
  EXPECT_EQ(found("ADS2.ZIP"), "");
  EXPECT_EQ(search("ADS2.ZIP", nullptr).note,
            "the upload is a ZIP archive with no member left once the advert files are left "
            "out: it matches no other archive");
  // Damaged: the same members, the archive cut short.
  PACKED(kZip, "BBS/UPLOAD/CUT.ZIP", game_, {"-0"});
  fs::resize_file(drive_ / "BBS/UPLOAD/CUT.ZIP", 20000);
  EXPECT_EQ(found("CUT.ZIP"), "");
  EXPECT_EQ(search("CUT.ZIP", nullptr).note,
            "the upload is a ZIP archive damaged: its members are compared with no other archive");
  // Encrypted: the same members under a password.
  PACKED(kSevenZip, "BBS/UPLOAD/LOCKED.7Z", game_, {"-psecret", "-mhe=on"});
  EXPECT_EQ(found("LOCKED.7Z"), "");
  EXPECT_EQ(search("LOCKED.7Z", nullptr).note,
            "the upload is a 7z archive encrypted: its members are compared with no other "
            "archive");
}

// A 7z packed from standard input stores no name: names do not count, so its one member
// is the same as a ZIP's of the same bytes under any name.
TEST_F(ArchiveRuleTest, ASevenZipMemberWithNoNameCountsByItsBytes) {
  if (!testing::have_program("7z")) GTEST_SKIP() << "7z is not installed";
  PACKED(kZip, "FILES/ONE/PLAY.ZIP", {{"PLAY.EXE", game_.at("GAME.EXE")}});
  dir_.write("piped/GAME.EXE", game_.at("GAME.EXE"));
  const std::string upload = (drive_ / "BBS/UPLOAD/PIPED.7Z").string();
  testing::ProgramResult piped =
      testing::ProgramRun(dir_.path() / "piped",
                          {"sh", "-c", "7z a -bd -y -si " + upload + " <GAME.EXE"}, {}, {},
                          "/usr/bin/env")
          .finish();
  ASSERT_EQ(piped.status, 0) << piped.output;
  EXPECT_EQ(found("PIPED.7Z"), "C:\\FILES\\ONE\\PLAY.ZIP");
  EXPECT_EQ(search("PIPED.7Z", nullptr).duplicate->evidence,
            "the same 1 member as C:\\FILES\\ONE\\PLAY.ZIP, repacked (7z against ZIP)");
}

// The indexed search gives the plain answer after the tree changes under the index.
TEST_F(ArchiveRuleTest, TheIndexedSearchEqualsThePlainOneThroughChanges) {
  PACKED(kZip, "BBS/UPLOAD/UP.ZIP", game_);
  std::map<std::string, std::string> other = game_;
  other["GAME.DAT"] = "level dat!";  // the same size, another CRC
  PACKED(kArj, "FILES/ONE/OTHER.ARJ", other);
  PACKED(kLha, "FILES/TWO/SAME.LZH", game_);
  struct Change {
    const char* what;
    std::function<void()> make;
    std::string expected;
  };
  const Change changes[] = {
      {"nothing yet", [] {}, "C:\\FILES\\TWO\\SAME.LZH"},
      {"the other archive repacked with the upload's members, in its place",
       [&] {
         ASSERT_TRUE(pack(kArj, "FILES/ONE/NEW.ARJ", game_));
         fs::rename(drive_ / "FILES/ONE/NEW.ARJ", drive_ / "FILES/ONE/OTHER.ARJ");
       },
       "C:\\FILES\\ONE\\OTHER.ARJ"},
      {"that archive truncated", [&] { fs::resize_file(drive_ / "FILES/ONE/OTHER.ARJ", 100); },
       "C:\\FILES\\TWO\\SAME.LZH"},
      {"the second area's directory renamed away",
       [&] { fs::rename(drive_ / "FILES/TWO", drive_ / "FILES/GONE"); }, ""},
  };
  for (const Change& change : changes) {
    change.make();
    // Every file set a year back, so that the index's entries hold and are used: the
    // changes above keep no entry's stat as it was.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(drive_ / "FILES")) {
      const timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
      ::utimensat(AT_FDCWD, entry.path().c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    EXPECT_EQ(found("UP.ZIP"), change.expected) << change.what;
  }
}

// The rules of content and archives, both set, search the areas in one walk: each upload's
// decision is the one the rules give when each searches alone, in the order they are set.
TEST_F(ArchiveRuleTest, BothRulesTogetherDecideAsEachAlone) {
  std::map<std::string, std::string> other = game_;
  other["GAME.DAT"] = "other data";
  PACKED(kArj, "FILES/ONE/GAME.ARJ", game_);
  PACKED(kLha, "FILES/TWO/OTHER.LZH", other);
  PACKED(kZip, "BBS/UPLOAD/REPACK.ZIP", game_);
  PACKED(kZip, "BBS/UPLOAD/NEW.ZIP", {{"NEW.EXE", "new"}});
  PACKED(kZip, "BBS/UPLOAD/CUT.ZIP", other, {"-0"});
  fs::resize_file(drive_ / "BBS/UPLOAD/CUT.ZIP", 20000);
  fs::copy_file(drive_ / "FILES/TWO/OTHER.LZH", drive_ / "BBS/UPLOAD/COPY.LZH");
  dir_.write("c/BBS/UPLOAD/PLAIN.TXT", "plain");
  std::vector<UploadEntry> entries;
  for (const char* name : {"REPACK.ZIP", "NEW.ZIP", "CUT.ZIP", "COPY.LZH", "PLAIN.TXT"}) {
    entries.push_back(
        *parse_upload_line(std::string("> 15:00:00 Upload [x] C:\\BBS\\UPLOAD\\") + name));
  }
  std::vector<const UploadEntry*> uploads;
  for (const UploadEntry& entry : entries) uploads.push_back(&entry);
  // The decision of one rule list, for each upload: its reason, what it found and its note.
  auto decided = [&](std::vector<MatchRule> rules, FileIndex* index) {
    Policy policy = policy_;
    policy.match = std::move(rules);
    std::vector<std::string> seen;
    for (const std::optional<UploadDecision>& decision :
         decide_all(*files_, uploads, counters_, policy, IndexedSearch{index})) {
      seen.push_back(!decision ? "none"
                               : std::string(reason_name(decision->reason)) + " " +
                                     (decision->found ? found_path(*decision->found) : "") + " " +
                                     decision->note);
    }
    return seen;
  };
  const std::string damaged =
      "no-match  the upload is a ZIP archive damaged: its members are compared with no other "
      "archive";
  const std::vector<std::string> content_first = {
      "same-members C:\\FILES\\ONE\\GAME.ARJ ", "no-match  ", damaged,
      "same-bytes C:\\FILES\\TWO\\OTHER.LZH ", "no-match  "};
  std::vector<std::string> archive_first = content_first;
  archive_first[3] = "same-members C:\\FILES\\TWO\\OTHER.LZH ";
  // Each rule alone finds what it finds in the lists above.
  const std::vector<std::string> bytes_alone = decided({MatchRule::kContent}, nullptr);
  const std::vector<std::string> members_alone = decided({MatchRule::kArchive}, nullptr);
  EXPECT_EQ(bytes_alone[3], content_first[3]);
  EXPECT_EQ(members_alone[0], content_first[0]);
  EXPECT_EQ(members_alone[2], damaged);
  EXPECT_EQ(members_alone[3], archive_first[3]);
  for (const auto& [rules, expected] :
       {std::pair{std::vector<MatchRule>{MatchRule::kContent, MatchRule::kArchive}, content_first},
        std::pair{
            std::vector<MatchRule>{MatchRule::kArchive, MatchRule::kBaseName, MatchRule::kContent},
            archive_first}}) {
    EXPECT_EQ(decided(rules, nullptr), expected);
    for (int pass = 0; pass < 2; ++pass) {
      std::unique_ptr<FileIndex> index = open_index();
      EXPECT_EQ(decided(rules, index.get()), expected) << "pass " << pass;
    }
  }
}

}  // namespace
}  // namespace morvelix
