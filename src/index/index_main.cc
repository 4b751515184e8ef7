// morvelix-index's entry: the index of the host directory it runs in (MORVELIX.IDX there,
// or MORVELIX_INDEX), built or refreshed over every area of FILES.RA, or checked.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "data/area_list.h"
#include "data/file_services.h"
#include "data/text_rules.h"
#include "index/file_index.h"
#include "index/index_build.h"
#include "platform/environment.h"
#include "platform/program_info.h"

// POSIX leaves the declaration of environ to the program.
extern char** environ;

namespace {

// Shown on request and after an unknown argument. It spells out the exit statuses below, so the
// two have to change together.
constexpr char kUsageText[] =
    "usage: morvelix-index [--check]\n"
    "       morvelix-index [--help | --version]\n"
    "Run it in the BBS host's directory with the environment morvelix gets there\n"
    "(MORVELIX_DRIVE_<L>, MORVELIX_INDEX). It builds or refreshes the index of the file\n"
    "areas that MORVELIX_MATCH's rules content and archive search with: every file of every\n"
    "area of FILES.RA hashed and, when it is an archive, listed, once. --check compares\n"
    "every entry with the disk and changes nothing. Status: 0 done (with --check: every\n"
    "entry holds), 1 some entries no longer hold (--check), 2 the index or FILES.RA cannot\n"
    "be used.\n";

constexpr int kDone = 0;
constexpr int kEntriesDiffer = 1;
constexpr int kFailed = 2;
constexpr double kMegabyte = 1024.0 * 1024.0;

// The progress line, rewritten in place on a terminal.
void show_progress(const morvelix::BuildProgress& progress,
                   std::chrono::steady_clock::time_point start) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The average since the start, not the speed of the moment. At the very first report no time may
  // have passed, and the rate is then 0 instead of a division by zero.
  const double rate = seconds > 0 ? static_cast<double>(progress.bytes) / kMegabyte / seconds : 0;
  // A file that grows during the run can bring the bytes read above the total. The difference is
  // unsigned, so without the min 9 bytes read of 7 would wrap to a huge remainder instead of
  // giving 0.
  const double left_mb =
      static_cast<double>(progress.total_bytes - std::min(progress.bytes, progress.total_bytes)) /
      kMegabyte;
  // The carriage return goes back over the earlier line, and the spaces at the end cover what is
  // left of a slightly longer one. With 200 MB left at 50 MB/s it shows 4 s.
  std::fprintf(stderr, "\r%llu of %llu files, %.0f of %.0f MB, %.1f MB/s, %.0f s left   ",
               static_cast<unsigned long long>(progress.files),
               static_cast<unsigned long long>(progress.total_files),
               static_cast<double>(progress.bytes) / kMegabyte,
               static_cast<double>(progress.total_bytes) / kMegabyte, rate,
               rate > 0 ? left_mb / rate : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  // Answered before anything of the host is looked at, so help and version work in any directory.
  if (auto status = morvelix::answer_info_request(args, "morvelix-index", kUsageText)) {
    return *status;
  }
  bool check = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    // A second --check fails this test and is refused below as an unknown argument.
    if (args[i] == "--check" && !check) {
      check = true;
      continue;
    }
    std::cerr << "morvelix-index: unknown argument " << morvelix::in_quotes(args[i]) << "\n"
              << kUsageText;
    return kFailed;
  }
  const morvelix::Environment environment = morvelix::read_environment(environ);
  std::error_code failure;
  // The form with an error code does not throw when the current directory has been removed or
  // cannot be reached.
  const std::filesystem::path here = std::filesystem::current_path(failure);
  if (failure) {
    std::cerr << "morvelix-index: the current directory: " << failure.message() << "\n";
    return kFailed;
  }
  // The areas first: no index is made where there is no host.
  auto files = morvelix::make_dos_file_services(environment, here.string());
  std::unique_ptr<morvelix::Stream> list = morvelix::open_area_list(*files);
  // The check goes by the index's own entries and needs no areas, so it carries on without a list;
  // `directories` then stays empty.
  if (!list && !check) {
    std::cerr << "morvelix-index: " << (here / morvelix::kAreaListName).string()
              << " cannot be opened: " << std::strerror(files->last_error())
              << "; run it in the host's directory\n";
    return kFailed;
  }
  std::vector<std::string> directories;
  while (list) {
    std::optional<morvelix::AreaRecord> area = morvelix::read_area_record(*list);
    if (!area) break;
    // An unused slot is no area: searched by no run, and no path of the host's to index.
    if (morvelix::is_blank_area(*area)) continue;
    std::optional<std::string> linux = files->linux_path_of(area->area_path);
    if (!linux || linux->empty()) continue;
    // Several areas may share one directory. It is kept once, in the order of the list, or its
    // files would be counted and gone through again for each area.
    if (std::find(directories.begin(), directories.end(), *linux) == directories.end()) {
      directories.push_back(std::move(*linux));
    }
  }
  if (list) list->close();
  const auto setting = environment.find(morvelix::kIndexVariable);
  // An unset variable is passed on as an empty view. A set one is viewed inside `environment`,
  // which outlives the call.
  const std::string path = morvelix::index_path(
      setting == environment.end() ? std::string_view() : setting->second, here.string());
  // Looked at before the open so that an index not built yet gets its own message. Any other
  // failure of access is left to the open below, which gives its own error.
  if (check && ::access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
    std::cerr << "morvelix-index: " << path
              << ": there is no index yet; morvelix-index without --check builds it\n";
    return kFailed;
  }
  morvelix::IndexState state = morvelix::IndexState::kOpened;
  std::string why;
  std::string error;
  // Read-only for --check, which keeps the promise that it changes nothing.
  std::unique_ptr<morvelix::FileIndex> index = morvelix::FileIndex::open(
      path, check ? morvelix::IndexAccess::kReadOnly : morvelix::IndexAccess::kReadWrite, state,
      why, error);
  if (!index && check) {
    std::cerr << "morvelix-index: " << path << " cannot be checked: " << error
              << "; morvelix-index without --check makes it again\n";
    return kFailed;
  }
  if (!index) {
    std::cerr << "morvelix-index: " << path << " cannot be opened: " << error
              << "; run it in the host's directory, with MORVELIX_INDEX naming a file it may "
                 "write\n";
    return kFailed;
  }
  // Only a notice: the index is usable, and the run goes on with it.
  if (state == morvelix::IndexState::kRebuilt) {
    std::cerr << "morvelix-index: the index " << path << " was made again: " << why << "\n";
  }
  if (check) {
    morvelix::IndexCheck result;
    if (!morvelix::check_index(*index, result)) {
      std::cerr << "morvelix-index: " << path << ": " << index->last_error() << "\n";
      return kFailed;
    }
    // These are only the first paths found, so there may be fewer lines than the counts below say.
    for (const std::string& differing : result.differing) {
      std::cout << "changed or gone: " << differing << "\n";
    }
    std::cout << "morvelix-index: " << path << ": " << result.entries << " entries, "
              << result.holding << " hold, " << result.changed << " changed, " << result.missing
              << " gone\n";
    // Goes by the full counts, not by the paths printed.
    return result.changed + result.missing == 0 ? kDone : kEntriesDiffer;
  }
  // Progress goes to stderr and only to a terminal; the result goes to stdout, so redirecting
  // either gives no half-overwritten lines.
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  const auto start = std::chrono::steady_clock::now();
  morvelix::BuildProgress last;
  const bool written =
      morvelix::build_index(*index, directories, [&](const morvelix::BuildProgress& progress) {
        // Kept even when nothing is shown, because the summary below is made from the last report.
        last = progress;
        if (terminal) show_progress(progress, start);
      });
  // Leaves the progress line, so that the summary does not overwrite it.
  if (terminal) std::fputc('\n', stderr);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Printed before the outcome is looked at, so a build that failed to write still tells how far
  // it came.
  std::printf(
      "morvelix-index: %s: %llu files in %zu areas, %.0f MB, %llu read, %llu dropped, "
      "%llu unreadable, in %.1f s\n",
      path.c_str(), static_cast<unsigned long long>(last.files), directories.size(),
      static_cast<double>(last.total_bytes) / kMegabyte, static_cast<unsigned long long>(last.read),
      static_cast<unsigned long long>(last.dropped), static_cast<unsigned long long>(last.failed),
      seconds);
  if (!written) {
    std::cerr << "morvelix-index: " << path << ": " << index->last_error()
              << "; what was committed stays, run it again\n";
    return kFailed;
  }
  return kDone;
}
