// Makes the hosts the benchmark runs on, the same bytes for the same seed and sizes: a drive
// directory with the file areas (empty files, made by several threads), an upload directory
// holding the uploads the small logs name (empty files; not with --skip-areas),
// and three host directories: LOGSCAN (a big day-header log holding no upload since the
// stamp), ONE and MANY (small logs of 1 and N uploads since the stamp, none a duplicate).
// The area tree's shape: `--case lower` keeps the area tree's names in lower case on disk
// under the host's upper-case paths; `--depth N` puts each area N components below the
// drive (FILES, the area's own directory, then levels L3, L4 ... up to 36). ROOT/area-directories
// lists the area directories' Linux paths, one a line, in FILES.RA's order.
//
//   morvelix-bench-host ROOT [--log-mb N] [--areas N] [--files N] [--uploads N] [--seed N]
//                            [--crlf 0|1] [--case same|lower] [--depth N] [--skip-areas]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "data/area_list.h"
#include "data/host_records.h"
#include "sample/host_files_writer.h"

namespace {

using morvelix::kAreaPathOffset;
using morvelix::kAreaSecurityOffset;

constexpr std::int16_t kCallerSecurity = 100;
constexpr std::int16_t kAreaSecurity = 0;
constexpr std::size_t kBytesPerMegabyte = 1024 * 1024;
constexpr int kDaysBeforeStamp = 3;
constexpr int kSecondsPerDay = 24 * 60 * 60;

// The previous run: Thu Jan 03 14:05:09 1991, stored in text mode.
constexpr char kStampText[] = "Thu Jan 03 14:05:09 1991\r\n";
constexpr int kStampSecond = 14 * 3600 + 5 * 60 + 9;
constexpr std::chrono::year_month_day kStampDay{std::chrono::year{1991}, std::chrono::January,
                                                std::chrono::day{3}};

constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kCallers[] = {"ANN LEE",   "BOB STONE", "CARL MOSS", "DORA FINCH",
                                    "EVE MARSH", "FRED KING", "GUS HOLT",  "HANNA VOSS",
                                    "IVAR LUND", "JUNE PARK", "KURT ROTH", "LENA BERG"};
constexpr const char* kExtensions[] = {"ZIP", "ARJ", "LZH", "TXT", "EXE", "GIF", "ARC", "DOC"};
constexpr char kNameAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kNameLength = 8;

struct Options {
  std::string root;
  std::size_t log_mb = 512;
  int areas = 400;
  int files = 2500;
  int uploads = 50;
  std::uint64_t seed = 1991;
  bool crlf = true;
  bool lower_case = false;  // the area tree's names in lower case on disk
  int depth = 2;            // components of an area's path below the drive
  bool skip_areas = false;
};

// Raw generator output only: the standard's distributions differ between libraries.
struct Random {
  std::mt19937_64 engine;
  explicit Random(std::uint64_t seed) : engine(seed) {}
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(engine() % n); }
};

void fail(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

void make_directory(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) fail("mkdir " + path);
}

void write_file(const std::string& path, std::string_view bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
      std::fclose(file) != 0) {
    fail("write " + path);
  }
}

constexpr int kShallowestArea = 2;  // FILES and the area's own directory
constexpr char kLevelDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr int kDeepestArea = static_cast<int>(sizeof kLevelDigits) - 2;
// The longest area path a record holds: its counted text runs up to the security field.
constexpr std::size_t kLongestAreaPath = kAreaSecurityOffset - kAreaPathOffset - 1;

std::string area_name(int area) {
  char name[16];
  std::snprintf(name, sizeof name, "AREA%04d", area + 1);
  return name;
}

// The components of an area's path below the drive, as the host writes them.
std::vector<std::string> area_components(int area, const Options& options) {
  std::vector<std::string> components = {"FILES", area_name(area)};
  for (int level = kShallowestArea + 1; level <= options.depth; ++level) {
    components.push_back({'L', kLevelDigits[level]});
  }
  return components;
}

// `name` as the area tree stores it on disk.
std::string on_disk(std::string name, const Options& options) {
  if (options.lower_case) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return name;
}

// The host's DOS path of an area: C:\FILES\AREA0001...
std::string area_dos_path(int area, const Options& options) {
  std::string path = "C:";
  for (const std::string& component : area_components(area, options)) {
    path += '\\';
    path += component;
  }
  return path;
}

// The Linux path of an area's directory under `drive`.
std::string area_linux_path(const std::string& drive, int area, const Options& options) {
  std::string path = drive;
  for (const std::string& component : area_components(area, options)) {
    path += '/';
    path += on_disk(component, options);
  }
  return path;
}

// A host directory: the caller's record, the settings naming `log_path`, the area list
// and the stamp of the previous run (kept also as KESTRAN.SAV, since every run replaces it).
void write_host(const std::string& directory, const std::string& log_path, const Options& options) {
  make_directory(directory);
  // The caller's record holds nothing but the security level.
  std::string exitinfo(morvelix::kExitInfoSize, '\0');
  morvelix::put_word(exitinfo, morvelix::kSecurityOffset, kCallerSecurity);
  write_file(directory + "/EXITINFO.BBS", exitinfo);
  write_file(directory + "/CONFIG.RA",
             morvelix::config_bytes(log_path, morvelix::kDayHeaderLogStyle));
  std::string list;
  for (int area = 0; area < options.areas; ++area) {
    list += morvelix::area_record_bytes(area_dos_path(area, options), kAreaSecurity);
  }
  write_file(directory + "/FILES.RA", list);
  write_file(directory + "/KESTRAN.DAT", kStampText);
  write_file(directory + "/KESTRAN.SAV", kStampText);
}

// The day-header lines of one log, written as they are made.
class LogWriter {
 public:
  LogWriter(const std::string& path, bool crlf)
      : file_(std::fopen(path.c_str(), "wb")), crlf_(crlf) {
    if (file_ == nullptr) fail("open " + path);
  }
  ~LogWriter() {
    if (std::fclose(file_) != 0) std::perror("close log");
  }
  void line(const std::string& text) {
    std::fputs(text.c_str(), file_);
    std::fputs(crlf_ ? "\r\n" : "\n", file_);
    written_ += text.size() + (crlf_ ? 2 : 1);
  }
  void day_header(std::chrono::sys_days day) {
    std::chrono::year_month_day date{day};
    std::chrono::weekday weekday{day};
    char text[64];
    std::snprintf(text, sizeof text, "----------  %s %02u %s %02d", kDayNames[weekday.c_encoding()],
                  static_cast<unsigned>(date.day()),
                  kMonthNames[static_cast<unsigned>(date.month()) - 1],
                  static_cast<int>(date.year()) % 100);
    line(text);
  }
  std::size_t written() const { return written_; }

 private:
  std::FILE* file_;
  bool crlf_;
  std::size_t written_ = 0;
};

std::string clock_text(int second) {
  char text[32];
  std::snprintf(text, sizeof text, "> %02d:%02d:%02d", second / 3600, second / 60 % 60,
                second % 60);
  return text;
}

// One line of a caller's session; `uploads` allows an upload entry among them.
std::string activity_line(Random& random, int second, bool uploads) {
  std::string lead = clock_text(second) + "  ";
  const char* caller = kCallers[random.below(std::size(kCallers))];
  std::string file = "C:\\FILES\\" + area_name(static_cast<int>(random.below(400))) + "\\F" +
                     std::to_string(random.below(100000)) + "." +
                     kExtensions[random.below(std::size(kExtensions))];
  switch (random.below(uploads ? 7 : 6)) {
    case 0:
      return lead + caller + " on-line at " + std::to_string(2400 << random.below(4)) + " baud";
    case 1:
      return lead + "Download by " + caller + " [" + std::to_string(200 + random.below(3000)) +
             " cps] " + file;
    case 2:
      return lead + caller + " read message #" + std::to_string(random.below(60000));
    case 3:
      return lead + "Uploaded files listed by " + caller;
    case 4:
      return lead + caller + " paged the sysop";
    case 5:
      return lead + caller + " off-line, " + std::to_string(1 + random.below(90)) + " minutes";
    default:
      return lead + "Upload by " + caller + " [" + std::to_string(200 + random.below(3000)) +
             " cps] C:\\UPLOAD\\OLD" + std::to_string(random.below(100000)) + ".ZIP";
  }
}

// The big log: three days before the stamp's day and that day up to the stamp with upload
// entries among their lines, then days without any until the log holds `megabytes`.
void write_scan_log(const std::string& path, const Options& options) {
  LogWriter log(path, options.crlf);
  Random random(options.seed);
  const std::size_t target = options.log_mb * kBytesPerMegabyte;
  std::chrono::sys_days day =
      std::chrono::sys_days{kStampDay} - std::chrono::days{kDaysBeforeStamp};
  for (int number = 0; log.written() < target; ++number, day += std::chrono::days{1}) {
    log.day_header(day);
    const bool before_stamp_day = number < kDaysBeforeStamp;
    const bool stamp_day = number == kDaysBeforeStamp;
    for (int second = 0; second < kSecondsPerDay && log.written() < target;
         second += 1 + static_cast<int>(random.below(3))) {
      bool before_stamp = before_stamp_day || (stamp_day && second < kStampSecond);
      log.line(activity_line(random, second, before_stamp));
    }
  }
}

std::string upload_name(int upload) {
  char name[32];
  std::snprintf(name, sizeof name, "NEW_%04d.ZIP", upload + 1);
  return name;
}

// A small log: the stamp's day, then `uploads` upload entries on the next day. No area
// file name holds '_', so none of them is a duplicate.
void write_upload_log(const std::string& path, int uploads, const Options& options) {
  LogWriter log(path, options.crlf);
  Random random(options.seed + static_cast<std::uint64_t>(uploads));
  std::chrono::sys_days day{kStampDay};
  log.day_header(day);
  log.line(activity_line(random, kStampSecond - 60, true));
  log.day_header(day + std::chrono::days{1});
  for (int upload = 0; upload < uploads; ++upload) {
    log.line(activity_line(random, 60 * upload, false));
    log.line(clock_text(60 * upload + 30) + "  Upload by ANN LEE [2400 cps] C:\\UPLOAD\\" +
             upload_name(upload));
  }
}

// The empty files of one area, named by the area's own generator.
void make_area(const std::string& directory, int area, const Options& options) {
  Random random(options.seed * 1000003u + static_cast<std::uint64_t>(area));
  std::string path = directory + "/";
  const std::size_t stem = path.size();
  std::string name;
  for (int made = 0; made < options.files;) {
    name.clear();
    for (std::size_t i = 0; i < kNameLength; ++i) {
      name += kNameAlphabet[random.below(sizeof kNameAlphabet - 1)];
    }
    name += '.';
    name += kExtensions[random.below(std::size(kExtensions))];
    path.resize(stem);
    path += on_disk(name, options);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // the generator repeated a name: draw another
      fail("create " + path);
    }
    ::close(fd);
    ++made;
  }
}

// Makes `path` and the directories above it up to `drive`, which exists.
void make_directories(const std::string& drive, const std::string& path) {
  for (std::size_t slash = path.find('/', drive.size() + 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    make_directory(path.substr(0, slash));
  }
  make_directory(path);
}

// Dates `path` back by a day, as the directories of a host that has run for a while are:
// listings read within seconds of a directory's change are not trusted for long.
void age(const std::string& path) {
  constexpr time_t kOneDay = 24 * 60 * 60;
  timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= kOneDay;
  times[1] = times[0];
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) fail("utimensat " + path);
}

// Dates every directory of the area tree back by a day, the deepest first.
void age_tree(const std::string& drive, const std::string& directory) {
  for (std::string path = directory; path.size() > drive.size();
       path.resize(path.find_last_of('/'))) {
    age(path);
  }
}

void make_areas(const std::string& drive, const Options& options) {
  std::atomic<int> next{0};
  unsigned workers = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < workers; ++i) {
    threads.emplace_back([&] {
      for (int area = next++; area < options.areas; area = next++) {
        std::string directory = area_linux_path(drive, area, options);
        make_directories(drive, directory);
        make_area(directory, area, options);
        age_tree(drive + "/" + on_disk("FILES", options), directory);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  age(drive + "/" + on_disk("FILES", options));
}

// ROOT/area-directories: the Linux path of every area directory, in FILES.RA's order.
void write_area_directories(const std::string& path, const std::string& drive,
                            const Options& options) {
  std::string list;
  for (int area = 0; area < options.areas; ++area) {
    list += area_linux_path(drive, area, options) + "\n";
  }
  write_file(path, list);
}

bool parse_options(int argc, char** argv, Options& options) {
  if (argc < 2) return false;
  options.root = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::string_view name = argv[i];
    if (name == "--skip-areas") {
      options.skip_areas = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    unsigned long long number = std::strtoull(value, nullptr, 10);
    if (name == "--log-mb") {
      options.log_mb = number;
    } else if (name == "--areas") {
      options.areas = static_cast<int>(number);
    } else if (name == "--files") {
      options.files = static_cast<int>(number);
    } else if (name == "--uploads") {
      options.uploads = static_cast<int>(number);
    } else if (name == "--seed") {
      options.seed = number;
    } else if (name == "--crlf") {
      options.crlf = number != 0;
    } else if (name == "--case") {
      if (std::string_view(value) != "same" && std::string_view(value) != "lower") return false;
      options.lower_case = std::string_view(value) == "lower";
    } else if (name == "--depth") {
      options.depth = static_cast<int>(number);
      if (options.depth < kShallowestArea || options.depth > kDeepestArea) return false;
    } else {
      return false;
    }
  }
  // Every area's path must fit its record; the last area's is the longest.
  return options.areas < 1 || area_dos_path(options.areas - 1, options).size() <= kLongestAreaPath;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: %s ROOT [--log-mb N] [--areas N] [--files N] [--uploads N] [--seed N] "
                 "[--crlf 0|1] [--case same|lower] [--depth 2-%d] [--skip-areas]\n",
                 argv[0], kDeepestArea);
    return 2;
  }
  const std::string drive = options.root + "/drive";
  make_directory(options.root);
  make_directory(drive);
  const std::string upload = drive + "/" + on_disk("UPLOAD", options);
  make_directory(upload);
  write_file(upload + "/files.bbs", "");
  // The uploads the small logs name are on disk, empty, as a run expects them to be: one no
  // longer there is passed over without a search. With --skip-areas, whoever fills the
  // areas writes the uploads too.
  for (int one = 0; !options.skip_areas && one < std::max(options.uploads, 1); ++one) {
    write_file(upload + "/" + on_disk(upload_name(one), options), "");
  }
  make_directory(drive + "/HOSTS");
  write_host(drive + "/HOSTS/LOGSCAN", "C:\\HOSTS\\LOGSCAN\\RA.LOG", options);
  write_scan_log(drive + "/HOSTS/LOGSCAN/RA.LOG", options);
  write_host(drive + "/HOSTS/ONE", "C:\\HOSTS\\ONE\\RA.LOG", options);
  write_upload_log(drive + "/HOSTS/ONE/RA.LOG", 1, options);
  write_host(drive + "/HOSTS/MANY", "C:\\HOSTS\\MANY\\RA.LOG", options);
  write_upload_log(drive + "/HOSTS/MANY/RA.LOG", options.uploads, options);
  write_area_directories(options.root + "/area-directories", drive, options);
  if (!options.skip_areas) make_areas(drive, options);
  age(upload);
  age(drive);
  return 0;
}
