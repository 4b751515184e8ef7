// The areas are listed on several threads and held against the index in one pass over its
// entries, so that a file whose entry holds costs its stat and nothing more. What the
// index lacks is read on several threads; the calling thread alone writes, in transactions
// of many entries, so that a kill loses at most the entries of the one left open.
#include "index/index_build.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <span>
#include <unordered_map>

#include "index/indexed_files.h"
#include "index/parallel_work.h"

namespace morvelix {

namespace {

constexpr std::size_t kDifferingNamed = 20;
// The bytes each reading thread reads at a time.
constexpr std::size_t kReadBlock = 1024 * 1024;
// A transaction of the build is committed after this many entries or this long.
constexpr std::size_t kEntriesPerTransaction = 4096;
constexpr auto kTransactionTime = std::chrono::seconds(2);
constexpr auto kReportEvery = std::chrono::milliseconds(250);

struct SurveyedFile {
  std::string name;
  FileFacts facts;
  bool known = false;                   // it has an entry
  bool holds = false;                   // the entry holds for the file as it is
  bool hashed = false;                  // the entry holds with a hash
  std::optional<ArchiveFormat> format;  // the entry holds with a listing of this format
  ArchiveVerdict verdict = ArchiveVerdict::kNotArchive;
  // Its entry holds with everything a build gives: the hash and the listing.
  bool complete() const { return hashed && format; }
};

struct SurveyedArea {
  std::string directory;
  bool listed = false;
  std::vector<SurveyedFile> files;
};

// The areas as listed now, held against the index.
struct Survey {
  std::vector<SurveyedArea> areas;
  std::vector<std::pair<std::string, std::string>> gone;  // entries whose file is gone
};

// What the index holds of one file, as far as the survey needs it.
struct HeldEntry {
  std::size_t directory;  // in the survey's held directories
  std::string name;
  IndexEntry entry;  // without the members of its listing
};

// Lists `directories` on several threads while this one reads the index, then marks the
// files whose entry holds and with what, and names the entries whose file is gone: those
// of a listed area that its listing lacks, and the others whose stat no longer gives a
// regular file. False when the index cannot be read.
bool survey_areas(FileIndex& index, const std::vector<std::string>& directories, Survey& survey) {
  survey.areas.resize(directories.size());
  std::vector<std::string> held_directories;
  std::vector<HeldEntry> held;
  bool scanned = false;
  {
    ParallelWork listing(directories.size(), reading_threads(), [&](std::size_t at, std::size_t) {
      SurveyedArea& area = survey.areas[at];
      area.directory = directories[at];
      area.listed =
          list_regular_files(area.directory, [&](std::string_view name, const FileFacts& facts) {
            SurveyedFile& file = area.files.emplace_back();
            file.name = name;
            file.facts = facts;
            return true;
          });
      // In the order of the index's entries (bytes, as SQLite compares text), so that the
      // two are held against each other in one pass.
      std::sort(area.files.begin(), area.files.end(),
                [](const SurveyedFile& a, const SurveyedFile& b) { return a.name < b.name; });
    });
    scanned = index.each_entry(
        [&](std::string_view directory, std::string_view name, const IndexEntry& entry) {
          if (held_directories.empty() || held_directories.back() != directory) {
            held_directories.emplace_back(directory);
          }
          HeldEntry& one = held.emplace_back();
          one.directory = held_directories.size() - 1;
          one.name = name;
          one.entry.facts = entry.facts;
          one.entry.recorded_ns = entry.recorded_ns;
          one.entry.hash = entry.hash;
          if (entry.listing) {
            one.entry.listing = StoredListing{entry.listing->format, entry.listing->verdict, {}};
          }
          return true;
        });
    while (listing.next_done()) {
    }
  }
  if (!scanned) return false;
  // A first build holds no entry: nothing to match.
  if (held.empty()) return true;
  std::unordered_map<std::string_view, std::size_t> area_of;
  for (std::size_t at = 0; at < survey.areas.size(); ++at) {
    area_of.emplace(survey.areas[at].directory, at);
  }
  // The entries come by directory, then name: each listed area's are walked beside its
  // files, in the same order.
  for (std::size_t first = 0, here = 0; first < held.size(); first = here) {
    const std::size_t directory = held[first].directory;
    here = first;
    while (here < held.size() && held[here].directory == directory) ++here;
    const std::string& path = held_directories[directory];
    auto area = area_of.find(path);
    if (area == area_of.end() || !survey.areas[area->second].listed) {
      for (std::size_t at = first; at < here; ++at) {
        struct stat status;
        if (::stat(joined(path, held[at].name).c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
          survey.gone.emplace_back(path, held[at].name);
        }
      }
      continue;
    }
    std::vector<SurveyedFile>& files = survey.areas[area->second].files;
    auto file = files.begin();
    for (std::size_t at = first; at < here; ++at) {
      const HeldEntry& one = held[at];
      while (file != files.end() && file->name < one.name) ++file;
      if (file == files.end() || file->name != one.name) {
        survey.gone.emplace_back(path, one.name);
        continue;
      }
      SurveyedFile& listed = *file;
      listed.known = true;
      listed.holds = entry_holds(one.entry, listed.facts);
      listed.hashed = listed.holds && one.entry.hash;
      if (listed.holds && one.entry.listing) {
        listed.format = one.entry.listing->format;
        listed.verdict = one.entry.listing->verdict;
      }
    }
  }
  return true;
}

// A file to read, and what reading it gave (nothing: it could not be read).
struct Reading {
  const SurveyedArea* area;
  const SurveyedFile* file;
  std::optional<IndexEntry> entry;
};

}  // namespace

bool build_index(FileIndex& index, const std::vector<std::string>& directories,
                 const std::function<void(const BuildProgress&)>& report) {
  BuildProgress progress;
  Survey survey;
  if (!survey_areas(index, directories, survey)) return false;
  std::vector<Reading> readings;
  std::size_t listed = 0;
  for (const SurveyedArea& area : survey.areas) listed += area.files.size();
  readings.reserve(listed);
  for (const SurveyedArea& area : survey.areas) {
    for (const SurveyedFile& file : area.files) {
      progress.total_files += 1;
      progress.total_bytes += static_cast<std::uint64_t>(file.facts.size);
      if (file.complete()) {
        progress.files += 1;
        progress.bytes += static_cast<std::uint64_t>(file.facts.size);
      } else {
        readings.push_back(Reading{&area, &file, std::nullopt});
      }
    }
  }
  report(progress);
  const ArchiveLimits limits;
  const std::size_t threads = reading_threads();
  // Each thread's block, made at its first file.
  std::vector<std::unique_ptr<char[]>> blocks(threads);
  bool written = true;
  std::size_t in_transaction = 0;
  auto began = std::chrono::steady_clock::now();
  auto last = began;
  auto commit = [&] {
    if (in_transaction > 0) written = index.commit() && written;
    in_transaction = 0;
  };
  {
    ParallelWork reading(readings.size(), threads, [&](std::size_t at, std::size_t thread) {
      Reading& one = readings[at];
      if (!blocks[thread]) blocks[thread].reset(new char[kReadBlock]);
      one.entry = read_entry(one.area->directory, one.file->name, limits,
                             std::span<char>(blocks[thread].get(), kReadBlock));
    });
    while (std::optional<std::size_t> done = reading.next_done()) {
      Reading& one = readings[*done];
      progress.files += 1;
      progress.bytes += static_cast<std::uint64_t>(one.file->facts.size);
      if (!one.entry) {
        progress.failed += 1;
      } else {
        if (in_transaction == 0) {
          if (!index.begin()) return false;
          began = std::chrono::steady_clock::now();
        }
        ++in_transaction;
        written = index.put(one.area->directory, one.file->name, *one.entry) && written;
        progress.read += 1;
        one.entry.reset();
      }
      const auto now = std::chrono::steady_clock::now();
      if (in_transaction >= kEntriesPerTransaction || now - began >= kTransactionTime) commit();
      if (now - last >= kReportEvery) {
        last = now;
        report(progress);
      }
    }
  }
  if (!survey.gone.empty()) {
    if (in_transaction == 0 && !index.begin()) return false;
    ++in_transaction;
    for (const auto& [directory, name] : survey.gone) {
      written = index.forget(directory, name) && written;
    }
    progress.dropped = survey.gone.size();
  }
  commit();
  report(progress);
  return written;
}

IndexCoverage index_coverage(FileIndex& index, const std::vector<std::string>& directories) {
  IndexCoverage coverage;
  Survey survey;
  survey_areas(index, directories, survey);
  for (const SurveyedArea& area : survey.areas) {
    for (const SurveyedFile& file : area.files) {
      ++coverage.files;
      if (!file.known) continue;
      if (!file.holds) {
        ++coverage.stale;
        continue;
      }
      if (file.hashed && file.format) {
        ++coverage.indexed;
      } else {
        ++coverage.partial;
      }
      if (file.format && *file.format != ArchiveFormat::kNone) {
        ++coverage.archives;
        if (file.verdict == ArchiveVerdict::kListed) ++coverage.archives_listed;
      }
    }
  }
  return coverage;
}

bool check_index(FileIndex& index, IndexCheck& check) {
  return index.each_entry(
      [&](std::string_view directory, std::string_view name, const IndexEntry& entry) {
        ++check.entries;
        const std::string path = joined(directory, name);
        struct stat status;
        bool differs = true;
        if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
          ++check.missing;
        } else if (facts_of(status) != entry.facts) {
          ++check.changed;
        } else {
          ++check.holding;
          differs = false;
        }
        if (differs && check.differing.size() < kDifferingNamed) check.differing.push_back(path);
        return true;
      });
}

}  // namespace morvelix
