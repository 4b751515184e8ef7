// The setup mistakes a sysop makes, each tried on the sample host through the real
// morvelix-check: the exit status, and the line that names the problem.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "check/check.h"
#include "check/removal_access.h"
#include "data/stamp.h"
#include "doubles.h"
#include "program.h"
#include "sample/host_files_writer.h"
#include "sample/sample_host.h"

namespace morvelix {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Standard error joined to standard output, so that one text holds every line.
const std::vector<std::string> kBothStreams = {"sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
// The check as an ordinary user: the superuser may write anywhere, so under root a row
// about write access runs as nobody.
const std::vector<std::string> kAsNobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                            "--clear-groups"};

using Mistake = std::function<void(const fs::path& host)>;

// One setup mistake with what the check must answer. The test calls `mistake` on a fresh host,
// runs the check with `environment` and `args`, then compares the exit status and looks for
// `line`. The last three members have defaults, so a row that needs neither a special user nor a
// forbidden text leaves them out.
struct Row {
  const char* name;
  Mistake mistake;                       // made in the host directory
  // The marks {host}, {pty} and {user} and the day marks are filled in here too, before the run;
  // `args` are passed as they stand.
  std::vector<std::string> environment;  // extra variables
  std::vector<std::string> args;
  int status;
  std::string line;         // a line the output holds: {host}, {pty} and {user} filled in
  // Under root such a row runs as nobody through setpriv; under an ordinary user it runs as that
  // user, whom the same file modes refuse.
  bool as_user = false;     // needs a user other than root
  bool root_only = false;   // the mistake can only be made by root
  // Left empty, nothing is looked for. The rows about an unusable stamp use it to show that the
  // log is not blamed as well.
  std::string absent = {};  // a text the output must not hold
};

// Replaces the whole file, or creates it in a directory that exists. Binary mode and the string's
// own length keep CR LF pairs and NUL bytes as given, which the stamp file and the binary records
// need.
void write_file(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Copies the whole stream through its buffer, NUL bytes included. A missing or empty file gives an
// empty string, not an error.
std::string read_file(const fs::path& file) {
  std::ostringstream bytes;
  bytes << std::ifstream(file, std::ios::binary).rdbuf();
  return bytes.str();
}

// Everyone may read the host and write the caller's record, as nobody must.
void open_to_everyone(const fs::path& host) {
  // The iterator visits what lies below `host` but not `host` itself, which is why its mode is set
  // separately after the loop.
  for (const auto& entry : fs::recursive_directory_iterator(host)) {
    // Adding the bits keeps the owner's own. It would also hand read access back to a file closed
    // earlier, so a mistake that closes a file must do so after this call.
    fs::permissions(entry.path(), fs::perms::others_read | fs::perms::group_read,
                    fs::perm_options::add);
    if (entry.is_directory()) {
      // A directory needs the execute bit before another user can reach the files in it; read
      // alone only lists their names.
      fs::permissions(entry.path(), fs::perms::others_exec | fs::perms::group_exec,
                      fs::perm_options::add);
    }
  }
  fs::permissions(host, fs::perms(0755));
  // The loop grants no write access, so this one file gets it here. The stamp stays unwritable to
  // nobody.
  fs::permissions(host / "EXITINFO.BBS", fs::perms(0666));
}

// The sample host's days moved near today, so that its stamp is not old: the real program
// reads the real clock. The marks {before}, {stamp-day} and {after} stand for the log's day
// headers ("Thu 03 Jan 91") of the day before yesterday, yesterday (the stamp's day) and
// today; {stamp-dated} and {after-dated} for the dated lines' "03 Jan" of the last two; {old}
// for the stamp text of 40 days ago at midnight, and {old-dated} for its "DD Mon".
struct RecentDays {
  // Each key is the whole mark, braces included, so a search for it needs no further parsing. No
  // value contains a mark, which the replacing loops rely on to end.
  std::map<std::string, std::string> marks;
  // The bytes of the whole stamp file, ready to be written, unlike {old}, which is the text alone.
  std::string stamp;  // yesterday at the sample stamp's time of day
};

// The local calendar day `days` away from today at the given time. Adding to the day of the month
// may leave it out of range, and mktime puts that right: on 1 March of a common year, -2 gives day
// -1, which becomes 27 February.
std::tm day_from_today(int days, int hour, int minute, int second) {
  const std::time_t now = std::time(nullptr);
  std::tm day{};
  ::localtime_r(&now, &day);
  day.tm_mday += days;
  day.tm_hour = hour;
  day.tm_min = minute;
  day.tm_sec = second;
  // The flag copied from now may be wrong for the other day. With summer time in force now and not
  // 40 days ago, midnight would be read as 23:00 of the day before; -1 lets mktime find out which
  // applies.
  day.tm_isdst = -1;
  std::mktime(&day);  // the weekday, and the date brought back in range
  return day;
}

// Worked out once, on the first call, and kept for the whole process. The stamp, the log and the
// expected lines therefore speak of the same days even if midnight passes between two rows.
const RecentDays& recent_days() {
  static const RecentDays days = [] {
    // Year 2031 is held as 131 in tm_year, and 131 % 100 prints as 31, the two digits a day header
    // carries.
    auto header = [](const std::tm& day) {
      char text[32];
      std::snprintf(text, sizeof text, "%s %02d %s %02d", kDayNames[day.tm_wday], day.tm_mday,
                    kMonthNames[day.tm_mon], day.tm_year % 100);
      return std::string(text);
    };
    // Dated log lines have neither weekday nor year, so this form is shorter than the header's.
    auto dated = [](const std::tm& day) {
      char text[16];
      std::snprintf(text, sizeof text, "%02d %s", day.tm_mday, kMonthNames[day.tm_mon]);
      return std::string(text);
    };
    // Only the date of this day and of `after` is used; their noon never shows in a mark.
    const std::tm before = day_from_today(-2, 12, 0, 0);
    const std::tm stamp = day_from_today(-1, 14, 5, 9);
    const std::tm after = day_from_today(0, 12, 0, 0);
    // Forty days is past the limit of 31 that the warning names. Midnight matters for the count:
    // clock changes aside, any time today is 40 full days and a part later, while from noon a
    // morning run would find only 39.
    const std::tm old = day_from_today(-40, 0, 0, 0);
    RecentDays recent;
    recent.marks = {{"{before}", header(before)},    {"{stamp-day}", header(stamp)},
                    {"{after}", header(after)},      {"{stamp-dated}", dated(stamp)},
                    {"{after-dated}", dated(after)}, {"{old}", stamp_text(format_stamp(old))},
                    {"{old-dated}", dated(old)}};
    recent.stamp = stamp_file_bytes(format_stamp(stamp));
    return recent;
  }();
  return days;
}

// `text` with the day marks filled in.
std::string with_days(std::string text) {
  // Marks may occur several times and in any order; text without marks comes back unchanged.
  for (const auto& [mark, value] : recent_days().marks) {
    // Searches again from the start after each replacement until the mark is gone.
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;) {
      text.replace(at, mark.size(), value);
    }
  }
  return text;
}

// The sample host's stamp and log, dated as recent_days() says.
void make_recent(const fs::path& host) {
  // The stamp and the log must move together: a recent stamp beside the 1991 log would bring the
  // warning that the stamp's day is not in it, even for the host without a mistake.
  write_file(host / "KESTRAN.DAT", recent_days().stamp);
  std::string log = read_file(host / "RA/RA.LOG");
  // The sample's two day headers. The later one is the stamp's day, so the uploads under it stay
  // on the same side of the stamp as before.
  for (auto [sample, mark] :
       {std::pair{"Wed 02 Jan 91", "{before}"}, std::pair{"Thu 03 Jan 91", "{stamp-day}"}}) {
    // Replaces the first occurrence only. The header must be there: if find gave npos, replace
    // would throw std::out_of_range and the test would fail.
    log.replace(log.find(sample), std::string_view(sample).size(), with_days(mark));
  }
  write_file(host / "RA/RA.LOG", log);
}

// The mistakes, each a change to one part of the sample host.
Mistake none() {
  // The test calls the mistake of every row, and calling an empty std::function would throw, so a
  // row without a mistake on disk gets one that does nothing.
  return [](const fs::path&) {};
}
// The lambda keeps copies of both strings, since it runs long after this call has returned. Day
// marks in `bytes` are filled in when it writes.
Mistake host_file(std::string relative, std::string bytes) {
  return [=](const fs::path& host) { write_file(host / relative, with_days(bytes)); };
}
// Keeps the sample's configuration, so `text` has to be a log with day headers; rows with dated
// lines write CONFIG.RA as well.
Mistake log_of(std::string text) { return host_file("RA/RA.LOG", std::move(text)); }
// The rest of the host is opened first, so that the upload directory is what refuses the user.
// Mode 0555 lets nobody but root create or delete entries. Mode 01777 lets everyone create them,
// but the sticky bit leaves renaming and deleting a file to its owner, the directory's owner or
// root.
Mistake upload_directory_mode(fs::perms mode) {
  return [=](const fs::path& host) {
    open_to_everyone(host);
    fs::permissions(host / "UP", mode);
  };
}
// fs::remove takes a file or an empty directory. It serves for CDROM because the test creates that
// directory empty; a filled one would make it throw.
Mistake removed(std::string relative) {
  return [=](const fs::path& host) { fs::remove(host / relative); };
}

// Each expected `line` is matched from the start of an output line and may stop short of its end,
// so a row can leave out what varies, such as the time after "later than now (". The two odd port
// rows expect numbers that wrap at 16 bits: P0 gives COM65536, and P65537 gives 65537 - 65536,
// COM1.
std::vector<Row> rows() {
  // Only today's line and none of yesterday's, the stamp's day. It shows that a later day alone
  // does not help in this form of log, while the row with a rotated day-header log expects its
  // later day to count.
  const std::string dated_log = "> {after-dated} 09:00:00 Upload [Zmodem] C:\\UP\\GAME.ZIP\r\n";
  return {
      {"a whole host", none(), {}, {}, kCheckAllGood, "0 errors, 0 warnings"},
      {"the door's own arguments",
       none(),
       {},
       {"B38400", "P1"},
       kCheckAllGood,
       "  speed 38400, COM1: {pty}, a terminal that opens"},
      {"no device for the port",
       none(),
       {"MORVELIX_COM2={host}/no-such-line"},
       {"B38400", "P2"},
       kCheckWarnings,
       "morvelix-check: warning: COM2 ({host}/no-such-line) does not exist; the next run would "
       "show the caller nothing (set MORVELIX_COM2 to the caller's line)"},
      {"a port that is no terminal",
       none(),
       {"MORVELIX_COM1=/dev/null"},
       {"b2400", "p1"},
       kCheckWarnings,
       "morvelix-check: warning: COM1 (/dev/null) is not a terminal"},
      {"a port that cannot be opened",
       none(),
       {"MORVELIX_COM1={host}/UP"},
       {"B2400"},
       kCheckWarnings,
       "morvelix-check: warning: COM1 ({host}/UP) cannot be opened: Is a directory"},
      {"a port counted from 0",
       none(),
       {"MORVELIX_COM65536=/dev/null"},
       {"B2400", "P0"},
       kCheckWarnings,
       "morvelix-check: warning: P0 gives COM65536 (/dev/null): the door counts ports from P1 "
       "for COM1, so write P1 for COM1, P2 for COM2"},
      {"a port past the last",
       none(),
       {},
       {"B2400", "P65537"},
       kCheckWarnings,
       "morvelix-check: warning: P65537 gives COM1 ({pty}): the door counts ports from P1 for "
       "COM1, so write P1 for COM1, P2 for COM2"},
      {"a local run checks no port",
       none(),
       {},
       {"B0", "P9"},
       kCheckAllGood,
       "  speed 0: a local run, the caller link is not opened"},
      {"an option the door does not take",
       none(),
       {},
       {"-x"},
       kCheckWrongArgument,
       "morvelix-check: unknown argument \"-x\": the door takes B<speed> and P<port>"},
      {"a bare number",
       none(),
       {},
       {"B", "2400"},
       kCheckWrongArgument,
       "morvelix-check: unknown argument \"2400\": the door takes B<speed> and P<port>"},
      {"an upload directory that cannot be written",
       upload_directory_mode(fs::perms(0555)),
       {},
       {},
       kCheckWarnings,
       "morvelix-check: warning: the upload directory C:\\UP\\ ({host}/UP): user {user} cannot "
       "write there (Permission denied); the next run could not remove a duplicate there",
       true},
      {"a listing that cannot be replaced",
       upload_directory_mode(fs::perms(01777)),
       {},
       {},
       kCheckWarnings,
       "morvelix-check: warning: the upload directory C:\\UP\\ ({host}/UP): files.bbs belongs "
       "to another user and the directory is sticky; the next run could not remove a "
       "duplicate there",
       true,
       true},
      {"an EXITINFO.BBS too short for the counters",
       host_file("EXITINFO.BBS", exitinfo_bytes(10, 12, 340, 25).substr(0, 380)),
       {},
       {},
       kCheckRunWouldStop,
       "morvelix-check: EXITINFO.BBS holds 380 bytes, too few for the caller's counters (387); the "
       "next run would stop with \"Acces to EXITINFO.BBS denied\""},
      {"a missing area directory",
       removed("CDROM"),
       {},
       {},
       kCheckWarnings,
       "morvelix-check: warning: area 5 (C:\\CDROM): not found ({host}/CDROM); the next run "
       "finds no duplicate there (create the directory, or correct the area's path in the "
       "host)"},
      {"a drive mapped to a missing directory",
       none(),
       {"MORVELIX_DRIVE_C={host}/gone"},
       {},
       kCheckRunWouldStop,
       "morvelix-check: warning: drive C: is mapped to {host}/gone, which is not a directory; "
       "the next run finds no duplicate in its areas (set MORVELIX_DRIVE_C to the directory "
       "drive C: stands for)"},
      {"a drive no area uses, mapped to no directory",
       none(),
       {"MORVELIX_DRIVE_D={host}/gone"},
       {},
       kCheckAllGood,
       "  drive D:  {host}/gone  (no directory there)"},
      {"a drive variable in lower case",
       none(),
       {"MORVELIX_DRIVE_d={host}"},
       {},
       kCheckWarnings,
       "morvelix-check: warning: MORVELIX_DRIVE_d maps no drive (set MORVELIX_DRIVE_D: the "
       "drive letter is upper case)"},
      {"a drive variable that names no letter",
       none(),
       {"MORVELIX_DRIVE_CD={host}"},
       {},
       kCheckWarnings,
       "morvelix-check: warning: MORVELIX_DRIVE_CD maps no drive (a drive is named by one "
       "letter, as in MORVELIX_DRIVE_C)"},
      {"an area with a blank path",
       [](const fs::path& host) {
         // Appended behind the sample's five areas, the new record becomes area 6, and the numbers
         // of the others stay as they are.
         write_file(host / "FILES.RA", read_file(host / "FILES.RA") + area_record_bytes(" ", 10));
       },
       {},
       {},
       kCheckAllGood,
       // The blank path padded to the column's width, that of C:\FILES\GAMES.
       "     6       10 sees    " + std::string(14, ' ') +
           "  blank: an unused slot, never searched"},
      {"a dated-line log without the stamp's day",
       [=](const fs::path& host) {
         // The configuration changes along with the log: 0 goes with dated lines, where the
         // day-header logs in these tests go with 1.
         write_file(host / "CONFIG.RA", config_bytes("C:\\RA\\RA.LOG", 0));
         // write_file puts bytes down as they are, so the marks have to be filled in here;
         // host_file would do it by itself.
         write_file(host / "RA/RA.LOG", with_days(dated_log));
       },
       {},
       {},
       kCheckWarnings,
       "morvelix-check: warning: the stamp's day is not in the log (no line begins \"> "
       "{stamp-dated} \"); the next run takes no upload from it, nor from a later day. Was the log "
       "trimmed or "
       "rotated?"},
      {"a day-header log without the stamp's day",
       log_of("----------  {before}\r\n> 21:40:12 Upload [Zmodem] C:\\UP\\GAME.ZIP\r\n"),
       {},
       {},
       kCheckWarnings,
       "morvelix-check: warning: the log holds neither the stamp's day nor a later one (no line "
       "begins \"----------  {stamp-day}\"); the next run takes no upload from it. Was the "
       "log trimmed or rotated?"},
      {"a rotated day-header log: later days count",
       log_of("----------  {after}\r\n> 09:00:00 Upload [Zmodem] C:\\UP\\GAME.ZIP\r\n"),
       {},
       {},
       kCheckAllGood,
       "      duplicate: C:\\FILES\\GAMES\\GAME.ARJ, 4 KB, in area C:\\FILES\\GAMES"},
      {"a typo in the action",
       none(),
       {"MORVELIX_ACTION=reprot"},
       {},
       kCheckRunWouldStop,
       "morvelix-check: MORVELIX_ACTION: unknown value \"reprot\" (remove or report): nothing "
       "is removed, each duplicate is only reported"},
      {"a typo in the rule",
       none(),
       {"MORVELIX_MATCH=bases"},
       {},
       kCheckRunWouldStop,
       "      reported only (MORVELIX_ACTION=report): nothing would be removed"},
      {"a skipped area that is no area",
       none(),
       {"MORVELIX_SKIP_AREAS=C:\\FILES\\GAMES, D:\\NOSUCH"},
       {},
       kCheckWarnings,
       "morvelix-check: warning: MORVELIX_SKIP_AREAS: \"D:\\NOSUCH\" names no area of "
       "FILES.RA; it skips nothing"},
      {"a kept name that is no base name",
       none(),
       {"MORVELIX_KEEP_NAMES=README; SETUP.EXE"},
       {},
       kCheckWarnings,
       "morvelix-check: warning: MORVELIX_KEEP_NAMES: \"SETUP.EXE\" is left out: a base name "
       "ends before its extension"},
      {"an upload no longer on disk",
       removed("UP/GAME.ZIP"),
       {},
       {},
       kCheckAllGood,
       "      passed over: not on disk; the caller is neither told nor charged"},
      {"a stamp later than now",
       host_file("KESTRAN.DAT", "Fri Jan 01 00:00:00 2100\r\n" + std::string(1, '\0')),
       {},
       {},
       kCheckWarnings,
       "morvelix-check: warning: the stamp \"Fri Jan 01 00:00:00 2100\" is later than now (",
       false,
       false,
       // The log is not to blame.
       "trimmed or rotated"},
      {"a stamp that is no time",
       host_file("KESTRAN.DAT", "garbage\r\n"),
       {},
       {},
       kCheckWarnings,
       "morvelix-check: warning: the stamp \"garbage\" in KESTRAN.DAT is no time the door "
       "writes; the next run takes the uploads by a day and time it cannot trust; run once "
       "with MORVELIX_SINCE='YYYY-MM-DD hh:mm:ss' (the time to take the uploads from), which "
       "writes a good stamp",
       false,
       false,
       "trimmed or rotated"},
      {"a stamp older than 31 days",
       host_file("KESTRAN.DAT", "{old}\r\n" + std::string(1, '\0')),
       {},
       {},
       kCheckWarnings,
       "morvelix-check: warning: the stamp \"{old}\" is 40 days old, more than 31: the next run "
       "takes every upload logged since then, whichever caller made it, and takes each duplicate "
       "it removes out of this caller's counters; run once with MORVELIX_SINCE='YYYY-MM-DD "
       "hh:mm:ss' (the time to take the uploads from), which writes a good stamp"},
      {"a stamp older than 31 days, in a log of dated lines",
       [](const fs::path& host) {
         // The NUL that ends a stamp file is added as a string of one character, because a literal
         // converted to std::string would stop at it. The file has 24 characters of text, CR LF
         // and the NUL, 27 bytes.
         write_file(host / "KESTRAN.DAT", with_days("{old}\r\n") + std::string(1, '\0'));
         write_file(host / "CONFIG.RA", config_bytes("C:\\RA\\RA.LOG", 0));
         // The line bears the stamp's own day and month, so the day is found in the log and the
         // warning is about the stamp's age, not about a trimmed log.
         write_file(host / "RA/RA.LOG",
                    with_days("> {old-dated} 10:00:00 Upload [Zmodem] C:\\UP\\GAME.ZIP\r\n"));
       },
       {},
       {},
       kCheckWarnings,
       "morvelix-check: warning: the stamp \"{old}\" is 40 days old, more than 31: the log's "
       "dated lines carry no year, so the next run takes the uploads from the log's first line "
       "of {old-dated}, of whatever year, which need not be the stamp's, and takes each "
       "duplicate it removes out of this caller's counters; run once with "
       "MORVELIX_SINCE='YYYY-MM-DD hh:mm:ss' (the time to take the uploads from), which writes a "
       "good stamp"},
      {"a stamp file the door's user cannot write",
       [](const fs::path& host) {
         open_to_everyone(host);
         // Still readable by all, so that only the writing fails. Mode 0444 refuses the file's
         // owner too, which matters when the tests run as an ordinary user.
         fs::permissions(host / "KESTRAN.DAT", fs::perms(0444));
       },
       {},
       {},
       kCheckWarnings,
       "morvelix-check: warning: KESTRAN.DAT ({host}/KESTRAN.DAT) cannot be written (Permission "
       "denied); the stamp never moves on, so every run takes the same uploads again (let the "
       "door's user write it)",
       true},
      {"a stamp file the door's user cannot read",
       [](const fs::path& host) {
         open_to_everyone(host);
         // After open_to_everyone, which would otherwise add the read bits for group and others
         // again. Without any bits the owner is refused as well, unless it is root.
         fs::permissions(host / "KESTRAN.DAT", fs::perms::none);
       },
       {},
       {},
       kCheckWarnings,
       "morvelix-check: warning: KESTRAN.DAT ({host}/KESTRAN.DAT) cannot be opened for reading; "
       "the next run takes only the uploads logged from its own time on, none of those since "
       "the previous run (let the door's user read and write it)",
       true},
      {"the upload directory's own area",
       none(),
       {},
       {},
       kCheckAllGood,
       "     1       10 sees    C:\\UP           {host}/UP, not searched (upload directory)"},
      {"a log that is not there",
       removed("RA/RA.LOG"),
       {},
       {},
       kCheckRunWouldStop,
       "morvelix-check: the log C:\\RA\\RA.LOG ({host}/RA/RA.LOG) cannot be opened: No such "
       "file or directory; the next run would stop with \"Acces to C:\\RA\\RA.LOG denied\" "
       "(correct the log's path in the host's configuration, or set MORVELIX_DRIVE_C to the "
       "directory drive C: stands for)"},
      {"a log the door's user cannot read",
       [](const fs::path& host) {
         open_to_everyone(host);
         // The directory RA can still be entered, so the expected error is the log's own
         // "Permission denied", and the advice is about reading it, not about its path.
         fs::permissions(host / "RA/RA.LOG", fs::perms::none);
       },
       {},
       {},
       kCheckRunWouldStop,
       "morvelix-check: the log C:\\RA\\RA.LOG ({host}/RA/RA.LOG) cannot be opened: "
       "Permission denied; the next run would stop with \"Acces to C:\\RA\\RA.LOG denied\" "
       "(let the door's user read it)",
       true},
      {"a missing EXITINFO.BBS",
       removed("EXITINFO.BBS"),
       {},
       {},
       kCheckRunWouldStop,
       "morvelix-check: EXITINFO.BBS is missing; the next run would stop with \"Acces to "
       "EXITINFO.BBS denied\""},
  };
}

// `line` with the marks {host}, {pty} and {user} filled in.
std::string filled_in(std::string line, const std::string& host, const std::string& pty,
                      const std::string& user) {
  // The first pair spells out its type so that the braced ones after it can take the same.
  for (auto [mark, value] :
       {std::pair<std::string, std::string>{"{host}", host}, {"{pty}", pty}, {"{user}", user}}) {
    // Ends because no value put in contains the mark it stands for.
    for (std::size_t at; (at = line.find(mark)) != std::string::npos;)
      line.replace(at, mark.size(), value);
  }
  // The day marks come last and use the same table as the files written to the host, so expected
  // text and disk agree.
  return with_days(line);
}

// Each row gets its own directory, host and pty, so no mistake reaches the next row. The order is
// fixed: build a whole host, make it recent, make the mistake, take the snapshot, run, compare.
TEST(CheckBinaryTest, EachMistakeIsNamedWithItsExitStatus) {
  const bool root = ::geteuid() == 0;
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    // The sticky directory refuses only a user who does not own the files. Root makes them and
    // nobody runs the check; an ordinary user would own them and meet no refusal.
    if (row.root_only && !root) continue;
    TempDir root_dir;
    // Nobody has to pass through this directory to reach both the host and the copied program.
    fs::permissions(root_dir.path(), fs::perms(0755));
    // One level down, so that the program's copy can lie beside the host and stay out of the
    // snapshot.
    const fs::path host = root_dir.path() / "host";
    std::string error;
    ASSERT_TRUE(write_sample_host(host, error)) << error;
    // Without it every row would also warn about area 5, and the whole host could not give "0
    // errors, 0 warnings". The row about a missing area directory takes it away again.
    fs::create_directory(host / "CDROM");  // the sample host's one gap, filled
    // Before the mistake, since it rewrites the stamp and the log and would undo a row that
    // changes either.
    make_recent(host);
    PtyPair pty;
    // What a whole setup has: drive C: and a line that opens. A row's variables follow these, and
    // some name MORVELIX_COM1 or drive C: again, expecting their own value to be the one reported.
    std::vector<std::string> environment = {std::string(kSampleDriveVariable) + "=" + host.string(),
                                            "MORVELIX_COM1=" + pty.slave_path()};
    row.mistake(host);
    // The name the warnings must print: nobody only when the run really changes user, otherwise
    // the user running the tests.
    const std::string user = row.as_user && root ? "nobody" : effective_user_name();
    auto filled = [&](const std::string& text) {
      return filled_in(text, host.string(), pty.slave_path(), user);
    };
    for (const std::string& variable : row.environment) environment.push_back(filled(variable));
    std::vector<std::string> wrapper = kBothStreams;
    std::string program = kCheckProgram;
    if (row.as_user && root) {
      // setpriv goes in front of the shell, so the user has changed before the shell starts, and
      // the shell then replaces itself with the program, whose exit status is the one seen.
      wrapper.insert(wrapper.begin(), kAsNobody.begin(), kAsNobody.end());
      // The build may lie where nobody cannot enter (under /root, a mode-0700 folder): a
      // copy beside the host, which nobody reaches, runs in its place.
      program = (root_dir.path() / "morvelix-check").string();
      fs::copy_file(kCheckProgram, program);
      // Set outright, so that nobody may execute the copy whatever mode the build gave the
      // original.
      fs::permissions(program, fs::perms(0755));
    }
    // Taken after the mistake, so that the comparison below sees only what the check itself did.
    const auto before = tree_snapshot(host);
    ProgramRun run(host, row.args, environment, wrapper, program);
    ProgramResult result = run.finish();
    EXPECT_EQ(result.status, row.status) << result.output;
    const std::string line = filled(row.line);
    // The newline put before both texts makes the line match only where an output line begins, the
    // first included. "10 errors, 0 warnings" thus does not pass for "0 errors, 0 warnings".
    EXPECT_NE(("\n" + result.output).find("\n" + line), std::string::npos)
        << "expected: " << line << "\n"
        << result.output;
    // An empty text is found at position 0 of any output, so without this test every row that
    // forbids nothing would fail.
    if (!row.absent.empty()) {
      EXPECT_EQ(result.output.find(row.absent), std::string::npos) << result.output;
    }
    // The check only reports: whatever the mistake, the host must be left as it was found.
    EXPECT_EQ(tree_snapshot(host), before);
    // In a directory of mode 0555 even its owner, unless root, cannot delete the files.
    fs::permissions(host / "UP", fs::perms(0755));  // so that the host can be cleared away
  }
}

}  // namespace
}  // namespace morvelix
