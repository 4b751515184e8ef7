/*
 * Puts uploads through decide() on real files in a temporary directory and checks the verdict, the
 * reason and the file found. Each row of kCases gives the settings as environment variables, the
 * files to place in the areas and the expected outcome. The fixture builds the host and its area
 * list, then the test body adds the row's files, parses an upload line, reads the policy and
 * decides. The directory's tree is compared before and after, since deciding must not touch it. A
 * last test stands outside the table, because it needs a host that has no area list.
 */
#include "dupes/decision.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "doubles.h"
#include "dupes/journal_words.h"

namespace morvelix {
namespace {

using testing::area_record_bytes;
using testing::TempDir;

namespace fs = std::filesystem;

// Both uploads of the fixture hold these bytes, so a row makes an equal copy of either by writing
// kSameBytes into an area.
constexpr char kUploadBytes[] = "the uploaded bytes";
// Equal to the level of C:\FILES, so the rows also rely on a caller at exactly an area's level
// seeing that area.
constexpr std::int16_t kCaller = 10;

// One upload, the files the areas hold and the sysop's settings, and what must become of it.
struct Case {
  const char* name;
  // Empty settings give the default policy: a match on the base name, and removal of the
  // duplicate.
  Environment settings;
  // Paths use '/' and are relative to the directory that serves as drive C:, unlike `found` and
  // `upload`, which are DOS paths.
  std::vector<std::pair<std::string, std::string>> files;  // under drive C:
  Verdict verdict;
  DecisionReason reason;
  // Also filled for a kept upload whose namesake has other content: the file it was compared with
  // is still named.
  std::string found;  // the DOS path of the file found, or empty
  // Rows are filled by position, so a row that needs another upload must spell out the security
  // before it.
  std::int16_t security = kCaller;
  const char* upload = "C:\\UP\\FOO.ZIP";
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name on a failure;
// without it the struct would be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// A host in a temporary directory, drive C: on it: the areas C:\FILES and C:\CDROM that the
// caller sees, C:\SYSOP that needs security 100, and the upload C:\UP\FOO.ZIP.
class DecisionTest : public ::testing::TestWithParam<Case> {
 protected:
  // The host's own files sit in the temporary directory itself, while drive C: is its subdirectory
  // c, so the area list is not on the drive that is searched.
  DecisionTest()
      : files_(make_dos_file_services({{"MORVELIX_DRIVE_C", (dir_.path() / "c").string()}},
                                      dir_.path().string())) {
    // C:\FILES stands before C:\CDROM here, which the row about an equal copy in a later area
    // counts on.
    dir_.write(kAreaListName, area_record_bytes("C:\\FILES", 10) +
                                  area_record_bytes("C:\\CDROM", 0) +
                                  area_record_bytes("C:\\SYSOP", 100));
    // GONE.ZIP is deliberately not among the uploads written: its row needs an upload that cannot
    // be read.
    dir_.write("c/UP/FOO.ZIP", kUploadBytes);
    dir_.write("c/UP/README.TXT", kUploadBytes);
    // An area that a row leaves without files is thus an empty directory and not a missing one.
    for (const char* area : {"FILES", "CDROM", "SYSOP"}) {
      fs::create_directories(dir_.path() / "c" / area);
    }
  }

  // Must stay above files_: members are constructed in the order of declaration, and files_ is
  // built from this directory's path.
  TempDir dir_;
  std::unique_ptr<FileServices> files_;
};

// kCases copies these strings during static initialization, which follows the order of definition
// within a file, so both must stay above it.
const std::string kSameBytes = kUploadBytes;
// Eighteen times 'x', as long as the upload, so that the sizes agree and only the bytes can tell
// the two apart.
const std::string kOtherBytesOfTheSameSize(kSameBytes.size(), 'x');

// Besides single settings, the rows fix which rule wins: an exempt caller with a kept name is
// reported as exempt, and a kept name is kept even when the action is to report. The exemption
// includes its own level: security 10 is exempt at 10 but not at 11. A skipped area is matched by
// the place it names, so c:/up/../files/ leaves out C:\FILES.
const Case kCases[] = {
    {"base: another extension is a duplicate",
     {},
     {{"FILES/FOO.ARJ", "arj"}},
     Verdict::kRemove,
     DecisionReason::kSameBaseName,
     "C:\\FILES\\FOO.ARJ"},
    {"base: nothing of the name anywhere",
     {},
     {{"FILES/BAR.ZIP", ""}},
     Verdict::kKeep,
     DecisionReason::kNoMatch,
     ""},
    {"base: only in an area the caller cannot see",
     {},
     {{"SYSOP/FOO.ZIP", ""}},
     Verdict::kKeep,
     DecisionReason::kNoMatch,
     ""},
    {"base: README.TXT duplicates README.ZIP",
     {},
     {{"FILES/README.ZIP", ""}},
     Verdict::kRemove,
     DecisionReason::kSameBaseName,
     "C:\\FILES\\README.ZIP",
     kCaller,
     "C:\\UP\\README.TXT"},
    {"name: another extension is no duplicate",
     {{"MORVELIX_MATCH", "name"}},
     {{"FILES/FOO.ARJ", ""}, {"FILES/FOO", ""}},
     Verdict::kKeep,
     DecisionReason::kNoMatch,
     ""},
    {"name: the same name in another case",
     {{"MORVELIX_MATCH", "name"}},
     {{"FILES/FOO.ARJ", ""}, {"CDROM/foo.zip", ""}},
     Verdict::kRemove,
     DecisionReason::kSameName,
     "C:\\CDROM\\foo.zip"},
    {"name: a longer name that begins with it is no duplicate",
     {{"MORVELIX_MATCH", "name"}},
     {{"FILES/FOO.ZIP.OLD", ""}, {"FILES/FOO.ZIPX", ""}},
     Verdict::kKeep,
     DecisionReason::kNoMatch,
     ""},
    {"bytes: the same bytes under another extension",
     {{"MORVELIX_MATCH", "bytes"}},
     {{"FILES/FOO.ARJ", kSameBytes}},
     Verdict::kRemove,
     DecisionReason::kSameContent,
     "C:\\FILES\\FOO.ARJ"},
    {"bytes: the same size, other bytes",
     {{"MORVELIX_MATCH", "bytes"}},
     {{"FILES/FOO.ARJ", kOtherBytesOfTheSameSize}},
     Verdict::kKeep,
     DecisionReason::kDifferentContent,
     "C:\\FILES\\FOO.ARJ"},
    {"bytes: another size",
     {{"MORVELIX_MATCH", "bytes"}},
     {{"FILES/FOO.ZIP", kSameBytes + "!"}},
     Verdict::kKeep,
     DecisionReason::kDifferentContent,
     "C:\\FILES\\FOO.ZIP"},
    {"bytes: the equal copy in a later area",
     {{"MORVELIX_MATCH", "bytes"}},
     {{"FILES/FOO.ZIP", kOtherBytesOfTheSameSize}, {"CDROM/FOO.LZH", kSameBytes}},
     Verdict::kRemove,
     DecisionReason::kSameContent,
     "C:\\CDROM\\FOO.LZH"},
    {"bytes: the equal copy beside another file of the base name",
     {{"MORVELIX_MATCH", "bytes"}},
     {{"FILES/FOO.ARJ", "a"}, {"FILES/FOO.LZH", kSameBytes}, {"FILES/FOO.RAR", "b"}},
     Verdict::kRemove,
     DecisionReason::kSameContent,
     "C:\\FILES\\FOO.LZH"},
    {"bytes: the upload is not there to read",
     {{"MORVELIX_MATCH", "bytes"}},
     {{"FILES/GONE.ZIP", ""}},
     Verdict::kKeep,
     DecisionReason::kUploadUnreadable,
     "",
     kCaller,
     "C:\\UP\\GONE.ZIP"},
    {"skip: the area left out holds the only match",
     {{"MORVELIX_SKIP_AREAS", "C:\\FILES"}},
     {{"FILES/FOO.ARJ", ""}},
     Verdict::kKeep,
     DecisionReason::kNoMatch,
     ""},
    {"skip: the area left out under another spelling",
     {{"MORVELIX_SKIP_AREAS", "D:\\CD;c:/up/../files/"}},
     {{"FILES/FOO.ARJ", ""}},
     Verdict::kKeep,
     DecisionReason::kNoMatch,
     ""},
    {"skip: another area still holds a match",
     {{"MORVELIX_SKIP_AREAS", "C:\\FILES\\"}},
     {{"FILES/FOO.ARJ", ""}, {"CDROM/FOO.ZIP", ""}},
     Verdict::kRemove,
     DecisionReason::kSameBaseName,
     "C:\\CDROM\\FOO.ZIP"},
    {"exempt: a caller at the level",
     {{"MORVELIX_EXEMPT_SECURITY", "10"}},
     {{"FILES/FOO.ARJ", ""}},
     Verdict::kKeep,
     DecisionReason::kExemptCaller,
     ""},
    {"exempt: a caller below the level",
     {{"MORVELIX_EXEMPT_SECURITY", "11"}},
     {{"FILES/FOO.ARJ", ""}},
     Verdict::kRemove,
     DecisionReason::kSameBaseName,
     "C:\\FILES\\FOO.ARJ"},
    {"exempt: an exempt caller's kept name is the caller's",
     {{"MORVELIX_EXEMPT_SECURITY", "-5"}, {"MORVELIX_KEEP_NAMES", "FOO"}},
     {{"FILES/FOO.ARJ", ""}},
     Verdict::kKeep,
     DecisionReason::kExemptCaller,
     "",
     -5},
    {"keep: a kept name in another case",
     {{"MORVELIX_KEEP_NAMES", "SETUP;foo"}},
     {{"FILES/FOO.ARJ", ""}},
     Verdict::kKeep,
     DecisionReason::kKeptName,
     ""},
    {"report: a duplicate is reported only",
     {{"MORVELIX_ACTION", "report"}},
     {{"FILES/FOO.ARJ", ""}},
     Verdict::kReport,
     DecisionReason::kSameBaseName,
     "C:\\FILES\\FOO.ARJ"},
    {"report: with the rule of the same bytes",
     {{"MORVELIX_MATCH", "bytes"}, {"MORVELIX_ACTION", "report"}},
     {{"CDROM/FOO.ZIP", kSameBytes}},
     Verdict::kReport,
     DecisionReason::kSameContent,
     "C:\\CDROM\\FOO.ZIP"},
    {"report: a kept name is not reported",
     {{"MORVELIX_KEEP_NAMES", "FOO"}, {"MORVELIX_ACTION", "report"}},
     {{"FILES/FOO.ARJ", ""}},
     Verdict::kKeep,
     DecisionReason::kKeptName,
     ""},
};

TEST_P(DecisionTest, DecidesUnderTheRule) {
  const Case& c = GetParam();
  for (const auto& [path, bytes] : c.files) dir_.write("c/" + path, bytes);
  std::optional<UploadEntry> upload = parse_upload_line(std::string("> Upload [x] ") + c.upload);
  ASSERT_TRUE(upload);
  // Taken after the row's files are written, so that a difference at the end can only come from
  // the steps below.
  const auto before = dir_.tree();

  std::optional<UploadDecision> decision =
      decide(*files_, *upload,
             UserCounters{.security = c.security, .uploads = 5, .upload_kb = 100, .today_kb = 50},
             read_policy(c.settings).policy);
  ASSERT_TRUE(decision);
  EXPECT_EQ(decision->verdict, c.verdict);
  // Compared by name, so a failing row shows the reasons in words.
  EXPECT_EQ(reason_name(decision->reason), reason_name(c.reason));
  // No file found becomes an empty string, to agree with the rows that leave `found` empty.
  EXPECT_EQ(decision->found ? found_path(*decision->found) : "", c.found);
  EXPECT_EQ(dir_.tree(), before);  // deciding changes nothing
}

// Each row runs as a test of its own with a fresh fixture, so the files of one row cannot be found
// by another.
INSTANTIATE_TEST_SUITE_P(Cases, DecisionTest, ::testing::ValuesIn(kCases));

// Shows the order of the checks: exemption and kept names are settled before the areas are needed,
// so they still give a decision when the list is missing.
TEST(Decision, WithoutAnAreaListOnlyTheUnsearchedAreDecided) {
  TempDir dir;
  // Neither an area list nor the upload itself is put in this directory, so the two decisions
  // reached below depend on neither.
  auto files =
      make_dos_file_services({{"MORVELIX_DRIVE_C", dir.path().string()}}, dir.path().string());
  UploadEntry upload = *parse_upload_line("> Upload [x] C:\\UP\\FOO.ZIP");
  const UserCounters caller{.security = 10, .uploads = 5, .upload_kb = 100, .today_kb = 50};
  // No decision at all, which differs from a verdict of kKeep: the search could not be made.
  EXPECT_FALSE(decide(*files, upload, caller, Policy()));
  std::optional<UploadDecision> exempt =
      decide(*files, upload, caller, read_policy({{"MORVELIX_EXEMPT_SECURITY", "10"}}).policy);
  ASSERT_TRUE(exempt);
  EXPECT_EQ(exempt->reason, DecisionReason::kExemptCaller);
  // FOO is the upload's name without its extension, which is the form the setting takes.
  std::optional<UploadDecision> kept =
      decide(*files, upload, caller, read_policy({{"MORVELIX_KEEP_NAMES", "FOO"}}).policy);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->reason, DecisionReason::kKeptName);
}

}  // namespace
}  // namespace morvelix
