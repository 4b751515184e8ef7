// The sample host's files. The host's records come from the host-file writer; the log, the
// listings and the area files are plain text, stored as DOS stores text (CR LF).
#include "sample/sample_host.h"

#include <cstdint>
#include <fstream>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "data/area_list.h"
#include "data/host_records.h"
#include "data/stamp.h"
#include "sample/host_files_writer.h"

namespace morvelix {

namespace {

// A small host is built whose records, log, listings and files fit together, and is written into a
// new directory. The whole set is first made in memory by host_files from the values and helpers
// here; write_sample_host then stores it file by file and stops at the first failure. Names are
// repeated in the log, the listings and the file set, so a change to one must be made in the
// others.
constexpr std::int16_t kCallerSecurity = 10;
constexpr std::int16_t kCallerUploads = 12;
constexpr std::int16_t kCallerUploadKb = 340;
constexpr std::int16_t kCallerTodayKb = 25;
constexpr std::int16_t kSysopSecurity = 100;
constexpr std::int16_t kPublicSecurity = 5;

constexpr char kLogPath[] = "C:\\RA\\RA.LOG";
// Thu Jan 03 14:05:09 1991, the previous run.
constexpr int kStampYearsSince1900 = 91;
constexpr int kStampDay = 3;
constexpr int kStampHour = 14;
constexpr int kStampMinute = 5;
constexpr int kStampSecond = 9;
// Weekdays count from Sunday as 0. The value is set by hand, so it must be changed together with
// the date.
constexpr int kThursday = 4;

// DOS text: each line ends in CR LF.
std::string dos_lines(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) {
    text.append(line);
    text.append("\r\n");
  }
  return text;
}

// `size` bytes of readable content that names the file it stands for.
std::string content(std::string_view name, std::size_t size) {
  // For GAME.ZIP this line is 28 bytes long; 168 copies make 4704 bytes, and the resize cuts them
  // to the 4700 asked for.
  std::string line = "Sample content of " + std::string(name) + "\r\n";
  std::string bytes;
  while (bytes.size() < size) bytes.append(line);
  bytes.resize(size);
  return bytes;
}

// The upload directory is itself an area. One path ends in a backslash and the others do not, so
// both spellings occur. The sysop area asks for 100 where the caller has 10, and C:\CDROM is
// listed although no file is made for it.
std::string area_list() {
  return area_record_bytes("C:\\UP", kCallerSecurity) +
         area_record_bytes("C:\\FILES\\GAMES", kCallerSecurity) +
         area_record_bytes("C:\\FILES\\TEXT\\", kPublicSecurity) +
         area_record_bytes("C:\\SYSOP", kSysopSecurity) +
         area_record_bytes("C:\\CDROM", kCallerSecurity);
}

// The previous run's stamp, 14:05:09, falls between the NOTES.TXT upload at 14:01:17 and the
// GAME.ZIP upload at 14:20:31. Two of the three uploads are therefore newer than that run; moving
// a time across the stamp changes this.
std::string activity_log() {
  return dos_lines({
      "----------  Wed 02 Jan 91",
      "> 21:40:12 Thomas Ackerly on-line at 2400 baud",
      "> 21:52:07 Thomas Ackerly off-line",
      "----------  Thu 03 Jan 91",
      "> 13:58:02 Thomas Ackerly on-line at 2400 baud",
      "> 14:01:17 Upload [Zmodem] C:\\UP\\NOTES.TXT",
      "> 14:04:50 Thomas Ackerly off-line",
      "> 14:18:11 Ann Lindqvist on-line at 9600 baud",
      "> 14:20:31 Upload [Zmodem] C:\\UP\\GAME.ZIP",
      "> 14:22:48 Upload [Zmodem] C:\\UP\\BBSLIST.ZIP",
      "> 14:25:03 Ann Lindqvist off-line",
  });
}

LastRunStamp previous_run() {
  std::tm time{};
  time.tm_year = kStampYearsSince1900;
  time.tm_mon = 0;
  time.tm_mday = kStampDay;
  time.tm_hour = kStampHour;
  time.tm_min = kStampMinute;
  time.tm_sec = kStampSecond;
  time.tm_wday = kThursday;
  return format_stamp(time);
}

// Every file of the host: its path below the host directory and its bytes.
std::vector<std::pair<std::string, std::string>> host_files() {
  // Each path is the DOS path without its drive, so C:\UP\GAME.ZIP is stored as UP/GAME.ZIP. Every
  // upload has a namesake with another extension in an area, such as GAME.ARJ for GAME.ZIP, and
  // that of BBSLIST.ZIP lies in the sysop area.
  return {
      {kExitInfoName,
       exitinfo_bytes(kCallerSecurity, kCallerUploads, kCallerUploadKb, kCallerTodayKb)},
      {kConfigName, config_bytes(kLogPath, kDayHeaderLogStyle)},
      {kAreaListName, area_list()},
      {kStampFileName, stamp_file_bytes(previous_run())},
      {"RA/RA.LOG", activity_log()},
      {"UP/files.bbs", dos_lines({
                           "NOTES.TXT    Notes on the new message areas",
                           "GAME.ZIP     Falling-blocks game for EGA and VGA",
                           "BBSLIST.ZIP  Boards in the 042 area, January 1991",
                       })},
      {"UP/NOTES.TXT", content("NOTES.TXT", 1800)},
      {"UP/GAME.ZIP", content("GAME.ZIP", 4700)},
      {"UP/BBSLIST.ZIP", content("BBSLIST.ZIP", 3100)},
      {"FILES/GAMES/files.bbs", dos_lines({"GAME.ARJ     Falling-blocks game for EGA and VGA"})},
      {"FILES/GAMES/GAME.ARJ", content("GAME.ARJ", 5000)},
      {"FILES/TEXT/files.bbs", dos_lines({"NOTES.ZIP    Notes on the new message areas"})},
      {"FILES/TEXT/NOTES.ZIP", content("NOTES.ZIP", 1300)},
      {"SYSOP/files.bbs", dos_lines({"BBSLIST.ARJ  Boards in the 042 area, sysops only"})},
      {"SYSOP/BBSLIST.ARJ", content("BBSLIST.ARJ", 9000)},
  };
}

}  // namespace

bool write_sample_host(const std::filesystem::path& directory, std::string& error) {
  std::error_code failure;
  // A directory that is missing or empty is accepted. If its content cannot be read, is_empty
  // answers false, and the directory is refused too.
  if (std::filesystem::exists(directory, failure) &&
      !std::filesystem::is_empty(directory, failure)) {
    error = directory.string() + " already holds files; the sample host needs a new directory";
    return false;
  }
  for (const auto& [relative, bytes] : host_files()) {
    const std::filesystem::path file = directory / relative;
    // A failure here is not tested by itself: the file below then cannot be opened, and the stream
    // reports it.
    std::filesystem::create_directories(file.parent_path(), failure);
    // Binary mode keeps the bytes as built, with their CR LF pairs and pattern bytes unchanged.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // The test comes after close, so that a failure while the last buffered bytes are flushed is
    // seen too. Files written before the failure stay on the disk, and a second try in that
    // directory is refused.
    if (!out) {
      error = "cannot write " + file.string();
      return false;
    }
  }
  return true;
}

}  // namespace morvelix
