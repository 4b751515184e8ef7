// Bad input through the real program: each row spoils one thing in the sample host (its
// records, the stamp, the log, FILES.RA, the upload's path or name) and says how the run
// must end. Every row runs at once, each in its own host; for every one the program must
// exit with status 0 within the time limit, touch nothing beside the host's tree, change
// no byte of EXITINFO.BBS but the counter words, and leave no temporary file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "data/area_list.h"
#include "data/host_records.h"
#include "doubles.h"
#include "program.h"

namespace morvelix {
namespace {

using namespace testing;
namespace fs = std::filesystem;

enum class Ending { kClosing, kExitInfoDenied, kLogDenied, kAreaListDenied };

// What becomes of UP/files.bbs.
enum class Listing {
  kUnchanged,  // untouched, no files.bak
  kFiltered,   // GAME.ZIP's entry dropped, files.bak the old listing
  kCopied,     // rewritten without a change, files.bak the old listing
};

struct Row {
  std::string name;
  std::function<void(const TempDir&)> spoil;
  Ending ending = Ending::kClosing;
  bool handled = false;  // a duplicate was handled: the notice and the totals shown
  bool charged = false;  // it was removed: the counters written back
  Listing listing = Listing::kUnchanged;
  std::vector<std::string> gone = {};  // host files the run must delete
  std::vector<std::string> kept = {};  // host files it must leave
  std::string shown = {};              // a text the output must hold
  std::string denied_log_path = {};    // for kLogDenied
};

// The sample host's log holding the upload entry for `path`, and the matching file in
// C:\FILES for `base` (nothing when `base` is empty).
std::function<void(const TempDir&)> upload_of(std::string path, std::string base = {}) {
  return [path, base](const TempDir& root) {
    root.write("host/RA/RA.LOG", std::string(kSampleLogHeader) + sample_upload_line(path));
    if (!base.empty()) root.write("host/FILES/" + base + ".ARJ", std::string(5000, 'x'));
  };
}

std::string pseudo_random_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 12345;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

std::string host_file(const TempDir& root, const std::string& relative) {
  return root.read("host/" + relative);
}

std::vector<Row> rows() {
  std::vector<Row> table;
  const std::string header = kSampleLogHeader;
  const std::string entry = sample_upload_line("C:\\UP\\GAME.ZIP");
  auto removed = [](Row row) {
    row.handled = true;
    row.charged = true;
    row.listing = Listing::kFiltered;
    row.gone = {"UP/GAME.ZIP"};
    return row;
  };
  auto spoil_file = [](std::string relative, std::string bytes) {
    return [relative, bytes](const TempDir& root) { root.write("host/" + relative, bytes); };
  };

  // EXITINFO.BBS: empty, cut inside and after every counter, far too long.
  // Security 0 sees no area of level 10.
  // A record without every counter is no record: the run takes its EXITINFO.BBS exit.
  table.push_back({"EXITINFO.BBS empty", spoil_file("EXITINFO.BBS", ""), Ending::kExitInfoDenied});
  const std::string exitinfo = exitinfo_bytes(10, 5, 300, 40);
  for (std::size_t size : {373u, 374u, 375u, 377u, 378u, 380u, 381u, 382u, 385u, 386u, 387u}) {
    Row row{"EXITINFO.BBS of " + std::to_string(size) + " bytes",
            spoil_file("EXITINFO.BBS", exitinfo.substr(0, size)), Ending::kExitInfoDenied};
    table.push_back(size == kCountersEnd ? removed({row.name, row.spoil}) : row);
  }
  table.push_back(removed({"EXITINFO.BBS of 1 MB",
                           spoil_file("EXITINFO.BBS", exitinfo_bytes(10, 5, 300, 40, 1 << 20))}));

  // CONFIG.RA: empty, cut in the log path and before the layout byte, far too long, bad
  // length bytes.
  const std::string config = config_bytes("C:\\RA\\RA.LOG", 1);
  auto log_denied = [](Row row, std::string path) {
    row.ending = Ending::kLogDenied;
    row.denied_log_path = std::move(path);
    return row;
  };
  table.push_back(log_denied({"CONFIG.RA empty", spoil_file("CONFIG.RA", "")}, ""));
  table.push_back(
      log_denied({"CONFIG.RA of 1410 bytes", spoil_file("CONFIG.RA", config.substr(0, 1410))}, ""));
  table.push_back(
      log_denied({"CONFIG.RA of 1411 bytes", spoil_file("CONFIG.RA", config.substr(0, 1411))}, ""));
  table.push_back(log_denied(
      {"CONFIG.RA cut in the path", spoil_file("CONFIG.RA", config.substr(0, 1417))}, "C:\\RA\\"));
  table.push_back(
      {"CONFIG.RA without the layout byte", spoil_file("CONFIG.RA", config.substr(0, 1547))});
  table.push_back(
      removed({"CONFIG.RA of 1548 bytes", spoil_file("CONFIG.RA", config.substr(0, 1548))}));
  std::string long_config = config;
  long_config.resize(1 << 20, '\xff');
  table.push_back(removed({"CONFIG.RA of 1 MB", spoil_file("CONFIG.RA", long_config)}));
  std::string negative_length = config;
  negative_length[kLogPathOffset] = '\xff';
  table.push_back(
      log_denied({"CONFIG.RA length byte 255", spoil_file("CONFIG.RA", negative_length)}, ""));
  std::string far_length = config;
  far_length[kLogPathOffset] = '\x7f';  // cut at the field's end, then at the zero bytes
  table.push_back(removed({"CONFIG.RA length byte 127", spoil_file("CONFIG.RA", far_length)}));
  table.push_back(
      log_denied({"log path names a directory", spoil_file("CONFIG.RA", config_bytes("C:\\RA", 1))},
                 "C:\\RA"));
  table.push_back(log_denied({"log is a FIFO",
                              [](const TempDir& root) {
                                fs::remove(root.path() / "host/RA/RA.LOG");
                                ::mkfifo((root.path() / "host/RA/RA.LOG").c_str(), 0600);
                              }},
                             "C:\\RA\\RA.LOG"));

  // KESTRAN.DAT: empty, garbage, far too long.
  table.push_back(removed({"KESTRAN.DAT empty", spoil_file("KESTRAN.DAT", "")}));
  table.push_back({"KESTRAN.DAT of garbage", spoil_file("KESTRAN.DAT", std::string(27, '\xff'))});
  table.push_back(removed(
      {"KESTRAN.DAT of 1 MB",
       spoil_file("KESTRAN.DAT", "Thu Jan 03 14:05:09 1991\r\n" + std::string(1 << 20, 'x'))}));

  // The log.
  table.push_back(
      {"log of random bytes", spoil_file("RA/RA.LOG", pseudo_random_bytes(256 * 1024))});
  table.push_back({"log of NUL bytes", spoil_file("RA/RA.LOG", std::string(256 * 1024, '\0'))});
  table.push_back(
      removed({"log with a line of 1 MB",
               spoil_file("RA/RA.LOG", header + std::string(1 << 20, '>') + "\r\n" + entry)}));
  table.push_back(
      {"log without line ends",
       spoil_file("RA/RA.LOG",
                  "----------  Thu 03 Jan 91 > 14:20:31 Caller Upload [0] C:\\UP\\GAME.ZIP")});
  table.push_back(
      removed({"last line without its line end",
               spoil_file("RA/RA.LOG", header + "> 14:20:31 Caller Upload [0] C:\\UP\\GAME.ZIP")}));
  table.push_back(
      {"log with CR-only line ends",
       spoil_file("RA/RA.LOG",
                  "----------  Thu 03 Jan 91\r> 14:20:31 Caller Upload [0] C:\\UP\\GAME.ZIP\r")});
  table.push_back(
      {"log ended by a Ctrl-Z before the entry", spoil_file("RA/RA.LOG", header + "\x1a" + entry)});

  // FILES.RA.
  std::string many;
  for (int i = 0; i < 5000; ++i) many += area_record_bytes("C:\\AREA" + std::to_string(i), 0);
  table.push_back(removed({"FILES.RA of 5000 areas",
                           spoil_file("FILES.RA", many + area_record_bytes("C:\\FILES", 10))}));
  auto record_with_length = [](std::uint8_t length) {
    std::string record = area_record_bytes("C:\\FILES", 10);
    record[kAreaPathOffset] = static_cast<char>(length);
    return record;
  };
  table.push_back(removed(
      {"FILES.RA length bytes 0, 255 and 127",
       spoil_file("FILES.RA", record_with_length(0) + record_with_length(255) +
                                  record_with_length(127) + area_record_bytes("C:\\FILES", 10))}));
  table.push_back(
      removed({"area path with .. steps",
               spoil_file("FILES.RA", area_record_bytes("C:\\..\\..\\FILES\\..\\FILES", 10))}));
  table.push_back({"area path climbing to the sentinel",
                   spoil_file("FILES.RA", area_record_bytes("C:\\..\\sentinel\\SUB", 10))});
  table.push_back({"area paths on unmapped drives",
                   spoil_file("FILES.RA", area_record_bytes("D:\\FILES", 10) +
                                              area_record_bytes("Q:FILES", 10))});
  table.push_back({"FILES.RA empty", spoil_file("FILES.RA", "")});
  table.push_back(removed({"FILES.RA of 130 bytes",
                           spoil_file("FILES.RA", area_record_bytes("C:\\FILES", 10) + "abcd")}));
  table.push_back({"FILES.RA missing",
                   [](const TempDir& root) { fs::remove(root.path() / "host/FILES.RA"); },
                   Ending::kAreaListDenied});

  // Upload paths. One with a "." or ".." component is no upload; one that names no regular
  // file, or a file of the host's own, is a duplicate that is kept and charged nothing.
  Row outside{"upload outside the drive", upload_of("C:\\..\\..\\sentinel\\GAME.ZIP")};
  outside.kept = {"UP/GAME.ZIP"};
  table.push_back(outside);
  // Found on no disk: passed over, no notice shown.
  table.push_back(
      {"upload on an unmapped drive", upload_of("D:\\UP\\GAME.ZIP"), Ending::kClosing, false});
  Row directory{"upload naming a directory", [](const TempDir& root) {
                  upload_of("C:\\UP\\GAMEDIR", "GAMEDIR")(root);
                  fs::create_directories(root.path() / "host/UP/GAMEDIR");
                }};
  directory.handled = true;
  directory.kept = {"UP/GAMEDIR"};
  table.push_back(directory);
  Row fifo{"upload naming a FIFO", [](const TempDir& root) {
             upload_of("C:\\UP\\PIPE.ZIP", "PIPE")(root);
             ::mkfifo((root.path() / "host/UP/PIPE.ZIP").c_str(), 0600);
           }};
  fifo.handled = true;
  fifo.kept = {"UP/PIPE.ZIP"};
  table.push_back(fifo);
  Row link{"upload naming a symlink out of the tree", [](const TempDir& root) {
             upload_of("C:\\UP\\LINK.ZIP", "LINK")(root);
             fs::create_symlink(root.path() / "sentinel/TARGET.ZIP",
                                root.path() / "host/UP/LINK.ZIP");
           }};
  link.handled = true;
  link.charged = true;
  link.listing = Listing::kCopied;
  link.gone = {"UP/LINK.ZIP"};
  table.push_back(link);
  for (const char* own : {"EXITINFO.BBS", "CONFIG.RA", "FILES.RA", "KESTRAN.DAT", "RA\\RA.LOG"}) {
    std::string relative = own;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    std::string file_name = relative.substr(relative.rfind('/') + 1);
    Row row{std::string("upload naming the host's ") + own,
            upload_of(std::string("C:\\UP\\..\\") + own, file_name.substr(0, file_name.find('.')))};
    row.kept = {relative};
    table.push_back(row);
  }
  Row listing_upload{"upload naming the listing", upload_of("C:\\UP\\FILES.BBS", "FILES")};
  listing_upload.handled = true;
  listing_upload.kept = {"UP/files.bbs"};
  table.push_back(listing_upload);

  // Names the caller chose.
  const std::string control_name = "G\x01\x1b[2JM";
  Row control{"name with control characters", [control_name](const TempDir& root) {
                upload_of("C:\\UP\\" + control_name + ".ZIP", control_name)(root);
                root.write("host/UP/" + control_name + ".ZIP", "upload");
              }};
  control.handled = true;
  control.charged = true;
  control.listing = Listing::kCopied;
  control.gone = {"UP/" + control_name + ".ZIP"};
  control.shown = " Uploaded File : G??[2JM.ZIP";
  table.push_back(control);
  const std::string high_name = "\x8e\xe9\xff\x80";
  Row high{"name with bytes 80h to FFh", [high_name](const TempDir& root) {
             upload_of("C:\\UP\\" + high_name + ".ZIP", high_name)(root);
             root.write("host/UP/" + high_name + ".ZIP", "upload");
           }};
  high.handled = true;
  high.charged = true;
  high.listing = Listing::kCopied;
  high.gone = {"UP/" + high_name + ".ZIP"};
  high.shown = " Uploaded File : " + high_name + ".ZIP";
  table.push_back(high);
  return table;
}

// The counter word at `offset` as the run reads it from `bytes`: a byte the file does not
// hold reads as zero.
std::uint16_t word_read(const std::string& bytes, std::size_t offset) {
  auto byte = [&](std::size_t at) -> unsigned {
    return at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : 0u;
  };
  return static_cast<std::uint16_t>(byte(offset) | (byte(offset + 1) << 8));
}

// EXITINFO.BBS after the run: untouched, or with the three words corrected for one removed
// duplicate of `kilobytes` and every other byte as it was.
void expect_exitinfo(const std::string& before, const std::string& after, bool charged,
                     int kilobytes) {
  if (!charged) {
    EXPECT_EQ(after, before);
    return;
  }
  ASSERT_EQ(after.size(), std::max<std::size_t>(before.size(), kTodayKbOffset + 2));
  for (std::size_t at = 0; at < before.size(); ++at) {
    if (!is_counter_byte(at)) {
      EXPECT_EQ(after[at], before[at]) << "byte " << at;
    }
  }
  auto wrapped = [](int value) { return static_cast<std::uint16_t>(value); };
  EXPECT_EQ(word_read(after, kUploadsOffset), wrapped(word_read(before, kUploadsOffset) - 1));
  EXPECT_EQ(word_read(after, kUploadKbOffset),
            wrapped(word_read(before, kUploadKbOffset) - kilobytes));
  EXPECT_EQ(word_read(after, kTodayKbOffset),
            wrapped(word_read(before, kTodayKbOffset) + kilobytes));
}

// Every file in the host tree named as the file services name their temporaries.
std::vector<std::string> temporaries(const fs::path& host) {
  std::vector<std::string> found;
  for (const auto& [name, bytes] : tree_snapshot(host)) {
    std::string leaf = fs::path(name).filename().string();
    if (leaf.starts_with(".MVX") && leaf.ends_with(".TMP")) found.push_back(name);
  }
  return found;
}

TEST(BadInputTest, EveryRowEndsCleanlyAndTouchesNothingOutside) {
  const std::vector<Row> table = rows();
  RecordProperty("rows", static_cast<int>(table.size()));
  struct Started {
    const Row* row;
    std::unique_ptr<TempDir> root;
    std::map<std::string, std::string> sentinel;
    std::string exitinfo;
    std::unique_ptr<ProgramRun> run;
  };
  std::vector<Started> runs;
  for (const Row& row : table) {
    Started started{&row, std::make_unique<TempDir>(), {}, {}, nullptr};
    write_host_with_sentinel(started.root->path());
    row.spoil(*started.root);
    started.sentinel = tree_snapshot(started.root->path() / "sentinel");
    started.exitinfo = host_file(*started.root, "EXITINFO.BBS");
    const fs::path host = started.root->path() / "host";
    started.run =
        std::make_unique<ProgramRun>(host, std::vector<std::string>{},
                                     std::vector<std::string>{"MORVELIX_DRIVE_C=" + host.string()});
    runs.push_back(std::move(started));
  }
  for (Started& started : runs) {
    const Row& row = *started.row;
    SCOPED_TRACE(row.name);
    const TempDir& root = *started.root;
    ProgramResult result = started.run->finish(120000);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(tree_snapshot(root.path() / "sentinel"), started.sentinel);
    EXPECT_TRUE(temporaries(root.path() / "host").empty());
    EXPECT_TRUE(fs::exists(fs::symlink_status(root.path() / "sentinel/TARGET.ZIP")));

    switch (row.ending) {
      case Ending::kClosing:
        EXPECT_NE(result.output.find("Thanks for using MORVELIX..."), std::string::npos);
        break;
      case Ending::kExitInfoDenied:
        EXPECT_NE(result.output.find("Acces to EXITINFO.BBS denied"), std::string::npos);
        break;
      case Ending::kLogDenied:
        EXPECT_NE(
            result.output.find("\x1b[12;18H\tAcces to " + row.denied_log_path + " denied\n\n\n"),
            std::string::npos);
        break;
      case Ending::kAreaListDenied:
        EXPECT_TRUE(result.output.ends_with("\nAcces to FILES.RA denied"));
        break;
    }
    EXPECT_EQ(result.output.find("Today Xfer") != std::string::npos, row.handled);
    if (!row.shown.empty()) {
      EXPECT_NE(result.output.find(row.shown), std::string::npos);
    }
    // Every upload is smaller than 1 KB: charged as 0 KB.
    expect_exitinfo(started.exitinfo, host_file(root, "EXITINFO.BBS"), row.charged, 0);

    switch (row.listing) {
      case Listing::kUnchanged:
        EXPECT_EQ(host_file(root, "UP/files.bbs"), kSampleListing);
        EXPECT_FALSE(root.exists("host/UP/files.bak"));
        break;
      case Listing::kFiltered:
        EXPECT_EQ(host_file(root, "UP/files.bbs"), kSampleListingAfter);
        EXPECT_EQ(host_file(root, "UP/files.bak"), kSampleListing);
        break;
      case Listing::kCopied:
        EXPECT_EQ(host_file(root, "UP/files.bbs"), kSampleListing);
        EXPECT_EQ(host_file(root, "UP/files.bak"), kSampleListing);
        break;
    }
    for (const std::string& file : row.gone) EXPECT_FALSE(root.exists("host/" + file)) << file;
    for (const std::string& file : row.kept) EXPECT_TRUE(root.exists("host/" + file)) << file;
    if (std::find(row.gone.begin(), row.gone.end(), "UP/GAME.ZIP") == row.gone.end()) {
      EXPECT_TRUE(root.exists("host/UP/GAME.ZIP"));
    }
  }
}

}  // namespace
}  // namespace morvelix
