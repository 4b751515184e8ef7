// Kept uploads tried again, through whole runs in-process that share one journal file on
// disk: a duplicate kept because its removal could not be made is tried again by the next
// run, before the log's uploads, unseen and charged to nobody; a journal line is taken on
// no trust; and every file call of a retry failing leaves the promises of a removal kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "data/host_records.h"
#include "doubles.h"
#include "host_builder.h"
#include "journal_doubles.h"
#include "platform/append_file.h"
#include "run/run.h"

namespace morvelix {
namespace {

using namespace testing;
namespace fs = std::filesystem;

constexpr char kUpload[] = "the upload";  // UP/GAME.ZIP, 10 bytes
constexpr char kNotice[] = "File already existing on the BBS";

// The journal file, whose appends all fail with `error` when it is not 0.
class FailingAppender : public LineAppender {
 public:
  FailingAppender(LineAppender& inner, int error) : inner_(inner), error_(error) {}
  int append(std::string_view line, bool to_disk) override {
    return error_ != 0 ? error_ : inner_.append(line, to_disk);
  }

 private:
  LineAppender& inner_;
  int error_;
};

class RetryRunTest : public ::testing::Test {
 protected:
  RetryRunTest() {
    HostBuilder().file("UP/GAME.ZIP", kUpload).write(host_.path());
    environment_["MORVELIX_DRIVE_C"] = host_.path().string();
    journal_path_ = (host_.path() / "MORVELIX.LOG").string();
    first_stamp_ = host_.read("KESTRAN.DAT");
  }

  // A run of the ID `run_id`, through `wrap` when given; the lines it journalled are
  // lines_, what it told the sysop said_.
  void run_it(const std::string& run_id,
              const std::function<FileServices&(FileServices&)>& wrap = {}) {
    std::unique_ptr<FileServices> real =
        make_dos_file_services(environment_, host_.path().string());
    FileServices& files = wrap ? wrap(*real) : *real;
    std::unique_ptr<LineAppender> real_file = open_append_file(journal_path_);
    FailingAppender file(*real_file, journal_error_);
    Journal journal(file, journal_path_, clock_, messages_, run_id);
    StringChannel local;
    FakeClock clock = clock_;
    messages_.said.clear();
    Platform platform{files,        driver_,   local,   console_, clock,
                      environment_, messages_, nullptr, &journal, host_.path().string()};
    EXPECT_EQ(run({"morvelix"}, platform), 0);
    screen_ = local.text;
    pauses_ = clock.pauses;
    lines_.clear();
    for (const JsonValue& line : parse_lines(journal_lines())) {
      if (line.text_of("run") == run_id) lines_.push_back(line);
    }
  }

  std::vector<std::string> journal_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(host_.read("MORVELIX.LOG"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The events of the last run.
  std::vector<std::string> events() const {
    std::vector<std::string> names;
    for (const JsonValue& value : lines_) names.push_back(value.text_of("event").value_or("?"));
    return names;
  }

  // The last run's upload lines.
  std::vector<const JsonValue*> uploads() const {
    std::vector<const JsonValue*> found;
    for (const JsonValue& value : lines_) {
      if (value.text_of("event") == "upload") found.push_back(&value);
    }
    return found;
  }

  void append_to_journal(const std::string& line) {
    std::ofstream(journal_path_, std::ios::app | std::ios::binary) << line << "\n";
  }

  TempDir host_;
  Environment environment_;
  std::string journal_path_;
  std::string first_stamp_;
  int journal_error_ = 0;  // every line of the runs' journal fails with it
  RecordingDriver driver_;
  FakeConsole console_;
  FakeClock clock_{make_time(1991, 1, 4, 10, 0, 0)};
  RecordingMessages messages_;
  std::vector<JsonValue> lines_;
  std::string screen_;
  std::vector<int> pauses_;
};

TEST_F(RetryRunTest, AKeptUploadIsRemovedByTheNextRunUnseenAndChargedToNobody) {
  environment_["MORVELIX_QUARANTINE"] = "NOT-THERE";  // the move fails: kept
  run_it("R1");
  ASSERT_EQ(uploads().size(), 1u);
  const JsonValue& kept = *uploads()[0];
  EXPECT_EQ(kept.text_of("decision"), "kept");
  EXPECT_EQ(kept.find("try_again")->number_of("size"), 10);
  EXPECT_EQ(kept.find("try_again")->number_of("security"), 10);
  EXPECT_EQ(kept.find("retry_of")->kind, JsonValue::Kind::kNull);
  EXPECT_TRUE(host_.exists("UP/GAME.ZIP"));

  // The cause mended; the stamp has moved on, so the log has no upload for this run.
  environment_.erase("MORVELIX_QUARANTINE");
  const std::string exitinfo = host_.read("EXITINFO.BBS");
  run_it("R2");
  EXPECT_EQ(events(), (std::vector<std::string>{"start", "removal", "upload", "end"}));
  const JsonValue& retried = *uploads()[0];
  EXPECT_EQ(retried.text_of("upload"), "C:\\UP\\GAME.ZIP");
  EXPECT_EQ(retried.text_of("decision"), "removed");
  EXPECT_EQ(retried.text_of("removal"), "R2-1");
  EXPECT_EQ(retried.find("retry_of")->text_of("run"), "R1");
  EXPECT_EQ(retried.find("retry_of")->text_of("removal"), "R1-1");
  EXPECT_EQ(retried.find("before")->kind, JsonValue::Kind::kNull);
  EXPECT_EQ(retried.find("try_again")->kind, JsonValue::Kind::kNull);
  EXPECT_FALSE(host_.exists("UP/GAME.ZIP"));
  EXPECT_EQ(host_.read("UP/files.bbs"), kSampleListingAfter);
  EXPECT_EQ(host_.read("EXITINFO.BBS"), exitinfo);  // untouched
  EXPECT_EQ(screen_.find(kNotice), std::string::npos);
  EXPECT_TRUE(pauses_.empty());  // no notice, no totals
  EXPECT_EQ(messages_.said, std::vector<std::string>{"tried again: C:\\UP\\GAME.ZIP, kept by the "
                                                     "run R1, is removed; charged to nobody"});

  run_it("R3");  // settled
  EXPECT_EQ(events(), (std::vector<std::string>{"start", "end"}));
}

TEST_F(RetryRunTest, AnUploadKeptAgainIsTriedOnceARunAndAgainByTheNext) {
  environment_["MORVELIX_QUARANTINE"] = "NOT-THERE";
  run_it("R1");
  // The same uploads again (the stamp put back): the log names the kept upload too.
  host_.write("KESTRAN.DAT", first_stamp_);
  run_it("R2");
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_EQ(uploads()[0]->text_of("decision"), "kept");
  EXPECT_EQ(uploads()[0]->find("retry_of")->text_of("run"), "R1");
  EXPECT_EQ(uploads()[0]->find("try_again")->number_of("security"), 10);
  EXPECT_TRUE(pauses_.empty());
  ASSERT_EQ(messages_.said.size(), 1u);
  EXPECT_TRUE(messages_.said[0].starts_with("kept C:\\UP\\GAME.ZIP: it could not be moved to "));
  EXPECT_TRUE(messages_.said[0].ends_with("; nothing charged (tried again: kept by the run R1)"));

  environment_.erase("MORVELIX_QUARANTINE");
  run_it("R3");
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_EQ(uploads()[0]->text_of("decision"), "removed");
  EXPECT_EQ(uploads()[0]->find("retry_of")->text_of("run"), "R2");
  EXPECT_EQ(uploads()[0]->find("retry_of")->text_of("removal"), "R2-1");
  EXPECT_EQ(get_word(host_.read("EXITINFO.BBS"), kUploadsOffset), 5);
}

// Nothing is removed without its journal line on disk: a retry whose line cannot be
// written keeps the upload, and the next run tries it again.
TEST_F(RetryRunTest, ARetryWhoseLineCannotBeWrittenKeepsTheUploadForTheNextRun) {
  environment_["MORVELIX_QUARANTINE"] = "NOT-THERE";
  run_it("R1");
  environment_.erase("MORVELIX_QUARANTINE");
  journal_error_ = ENOSPC;
  const std::string exitinfo = host_.read("EXITINFO.BBS");
  run_it("R2");
  EXPECT_TRUE(lines_.empty());
  EXPECT_EQ(host_.read("UP/GAME.ZIP"), kUpload);
  EXPECT_EQ(host_.read("UP/files.bbs"), kSampleListing);
  EXPECT_EQ(host_.read("EXITINFO.BBS"), exitinfo);
  journal_error_ = 0;
  run_it("R3");
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_EQ(uploads()[0]->text_of("decision"), "removed");
  EXPECT_EQ(uploads()[0]->find("retry_of")->text_of("run"), "R1");
  EXPECT_FALSE(host_.exists("UP/GAME.ZIP"));
  EXPECT_EQ(host_.read("EXITINFO.BBS"), exitinfo);
}

TEST_F(RetryRunTest, TheRetryIsDecidedForTheCallerItWasDecidedForAndNoneIsExempt) {
  environment_["MORVELIX_QUARANTINE"] = "NOT-THERE";
  run_it("R1");
  environment_.erase("MORVELIX_QUARANTINE");
  // This run's caller is exempt; the upload's was not.
  environment_["MORVELIX_EXEMPT_SECURITY"] = "100";
  host_.write("EXITINFO.BBS", exitinfo_bytes(200, 7, 70, 7));
  run_it("R2");
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_EQ(uploads()[0]->text_of("decision"), "removed");
  EXPECT_EQ(host_.read("EXITINFO.BBS"), exitinfo_bytes(200, 7, 70, 7));

  // A caller of security 5 could not see C:\FILES: no duplicate for that caller, settled.
  HostBuilder().file("UP/GAME.ZIP", kUpload).write(host_.path());
  append_to_journal(R"({"event":"upload","time":"x","run":"R0","upload":"C:\\UP\\GAME.ZIP",)"
                    R"("decision":"kept","try_again":{"size":10,"security":5}})");
  run_it("R3");
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_EQ(uploads()[0]->text_of("decision"), "unique");
  EXPECT_TRUE(host_.exists("UP/GAME.ZIP"));
  run_it("R4");
  EXPECT_TRUE(uploads().empty());
}

TEST_F(RetryRunTest, InReportModeTheRetryIsReportedAndLeftForLater) {
  environment_["MORVELIX_QUARANTINE"] = "NOT-THERE";
  run_it("R1");
  environment_.erase("MORVELIX_QUARANTINE");
  environment_["MORVELIX_ACTION"] = "report";
  run_it("R2");
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_EQ(uploads()[0]->text_of("decision"), "kept");
  EXPECT_EQ(uploads()[0]->find("try_again")->number_of("size"), 10);
  EXPECT_TRUE(host_.exists("UP/GAME.ZIP"));
  environment_.erase("MORVELIX_ACTION");
  run_it("R3");
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_EQ(uploads()[0]->text_of("decision"), "removed");
  EXPECT_EQ(uploads()[0]->find("retry_of")->text_of("run"), "R2");
}

struct ForgedCase {
  const char* name;
  std::string upload;    // as the forged line gives it
  std::string file;      // the file it names, relative to the host ("": none)
  std::int64_t size;     // the size the line gives; -1: that file's own
  std::string decision;  // what the retry journals
  std::string reason;
};

void PrintTo(const ForgedCase& c, std::ostream* out) { *out << c.name; }

class ForgedRetryTest : public RetryRunTest, public ::testing::WithParamInterface<ForgedCase> {};

// Whoever may write the journal may write a kept line: its path is resolved and checked
// now, as a log's upload is, and nothing is charged.
TEST_P(ForgedRetryTest, IsCheckedNowAsALogUploadIs) {
  const ForgedCase& c = GetParam();
  run_it("R1");  // a journal of the door's own to write into
  HostBuilder::empty()
      .file("FILES/USERS.ZIP", "a file")
      .file("FILES/EXITINFO.ZIP", "a file")
      .file("RA/USERS.BBS", "the callers")
      .file("UP/GAME.ZIP", kUpload)
      .write(host_.path());
  const std::int64_t size =
      c.size >= 0 ? c.size : static_cast<std::int64_t>(fs::file_size(host_.path() / c.file));
  append_to_journal(R"({"event":"upload","time":"x","run":"R0","upload":")" + c.upload +
                    R"(","decision":"kept","try_again":{"size":)" + std::to_string(size) +
                    R"(,"security":10}})");
  const auto before = host_.tree();
  run_it("R2");
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_EQ(uploads()[0]->text_of("decision"), c.decision);
  EXPECT_EQ(uploads()[0]->text_of("reason"), c.reason);
  EXPECT_EQ(uploads()[0]->find("retry_of")->text_of("run"), "R0");
  auto after = host_.tree();
  after.erase("MORVELIX.LOG");
  after.erase("KESTRAN.DAT");
  auto expected = before;
  expected.erase("MORVELIX.LOG");
  expected.erase("KESTRAN.DAT");
  EXPECT_EQ(after, expected);  // nothing removed, nothing charged
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ForgedRetryTest,
    ::testing::Values(ForgedCase{"NoUploadDirectory", "C:\\\\RA\\\\USERS.BBS", "RA/USERS.BBS", -1,
                                 "skipped", "not-an-upload-directory"},
                      ForgedCase{"ADotDotComponent", "C:\\\\UP\\\\..\\\\FILES\\\\GAME.ARJ",
                                 "FILES/GAME.ARJ", 5000, "skipped", "not-an-upload"},
                      ForgedCase{"AnotherSize", "C:\\\\UP\\\\GAME.ZIP", "UP/GAME.ZIP", 99,
                                 "skipped", "changed-since-kept"},
                      ForgedCase{"NotOnDisk", "C:\\\\UP\\\\GONE.ZIP", "", 10, "skipped",
                                 "not-on-disk"},
                      ForgedCase{"AHostFile", "C:\\\\EXITINFO.BBS", "EXITINFO.BBS", -1, "kept",
                                 "same-base-name"}),
    [](const ::testing::TestParamInfo<ForgedCase>& param) { return param.param.name; });

TEST_F(RetryRunTest, AHostWhoseJournalHasNoKeptLineRunsAsBefore) {
  run_it("R1");
  EXPECT_EQ(events(), (std::vector<std::string>{"start", "removal", "upload", "end"}));
  EXPECT_NE(screen_.find(kNotice), std::string::npos);
  EXPECT_EQ(pauses_.size(), 2u);
  EXPECT_EQ(get_word(host_.read("EXITINFO.BBS"), kUploadsOffset), 4);
}

// --- Faults --------------------------------------------------------------------------

int temporaries_under(const fs::path& root) {
  int found = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".MVX") || name.starts_with(".morvelix-move")) ++found;
  }
  return found;
}

// Each file call of the retrying run failing in turn: files.bbs old or new and whole, the
// counters untouched, the upload gone only with its removal line on disk, no temporary
// left, and a later clean run leaves the host whole too.
TEST_F(RetryRunTest, EveryFileCallOfARetryFailingKeepsThePromises) {
  auto kept_host = [&] {
    HostBuilder().file("UP/GAME.ZIP", kUpload).write(host_.path());
    fs::remove(journal_path_);
    environment_["MORVELIX_QUARANTINE"] = "NOT-THERE";
    run_it("R1");
    environment_.erase("MORVELIX_QUARANTINE");
  };
  kept_host();
  std::unique_ptr<FailingFileServices> recording;
  run_it("R2", [&](FileServices& real) -> FileServices& {
    recording = std::make_unique<FailingFileServices>(real, nullptr);
    return *recording;
  });
  ASSERT_FALSE(host_.exists("UP/GAME.ZIP"));
  const std::size_t calls = recording->calls.size();
  ASSERT_GT(calls, 20u);
  for (std::size_t failing = 0; failing < calls; ++failing) {
    SCOPED_TRACE(recording->calls[failing]);
    kept_host();
    const std::string exitinfo = host_.read("EXITINFO.BBS");
    std::unique_ptr<FailingFileServices> faulty;
    std::size_t counter = 0;
    run_it("R2", [&](FileServices& real) -> FileServices& {
      faulty = std::make_unique<FailingFileServices>(
          real, [&](std::string_view, std::string_view) { return counter++ == failing; });
      return *faulty;
    });
    const std::string listing = host_.read("UP/files.bbs");
    EXPECT_TRUE(listing == kSampleListing || listing == kSampleListingAfter) << listing;
    EXPECT_EQ(host_.read("EXITINFO.BBS"), exitinfo);
    if (!host_.exists("UP/GAME.ZIP")) {
      const std::vector<std::string> written = events();
      EXPECT_EQ(std::count(written.begin(), written.end(), "removal"), 1);
    }
    EXPECT_EQ(temporaries_under(host_.path()), 0);
    run_it("R3");
    const std::string again = host_.read("UP/files.bbs");
    EXPECT_TRUE(again == kSampleListing || again == kSampleListingAfter) << again;
    EXPECT_EQ(host_.read("EXITINFO.BBS"), exitinfo);
    EXPECT_EQ(temporaries_under(host_.path()), 0);
  }
}

}  // namespace
}  // namespace morvelix
