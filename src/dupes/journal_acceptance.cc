// The journal's acceptance: its type and first bytes from a probe that cannot block, then
// its identity against the host's files, then its directory against the upload
// directories.
#include "dupes/journal_acceptance.h"

#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include "data/area_list.h"
#include "data/host_records.h"
#include "data/stamp.h"
#include "data/text_rules.h"
#include "dupes/listing.h"
#include "dupes/upload_directory.h"
#include "platform/directory.h"
#include "platform/file_probe.h"
#include "platform/sysop_messages.h"

namespace morvelix {

namespace {

// A path without a slash is its own name; one that ends in a slash has an empty name.
std::string_view name_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string journal_refusal_reason(FileServices& files, const std::string& path) {
  constexpr std::string_view kLineStart = kJournalLineStart;
  // Asks for just as many bytes as a line start has, enough for the last check below.
  const FileProbe probe = probe_file(path, kLineStart.size());
  if (probe.error != 0 && probe.error != ENOENT) {
    return "cannot be read: " + error_text(probe.error);
  }
  const bool there = probe.error == 0;
  if (there && !probe.regular)
    return std::string("is ") + std::string(probe.kind) + ", not a regular file";

  const std::string_view name = name_of(path);
  // Tested on the name alone, whether the file is there or not, and in any case: FILES.BAK is
  // refused as files.bak.
  for (std::string_view listing : {std::string_view(kListingName), std::string_view(kBackupName)}) {
    if (equal_ignoring_case(name, listing)) return "is a file listing, " + std::string(listing);
  }
  if (there) {
    // Device and inode stand for the file itself, so a symlink to a host file is caught under
    // whatever name it has.
    const FileIdentity identity{probe.device, probe.inode};
    std::vector<std::string> host_files = {kExitInfoName, kConfigName, kAreaListName,
                                           kStampFileName};
    // Without readable settings, or with no log named in them, the four fixed names are still
    // checked.
    if (std::optional<HostSettings> settings = read_host_settings(files);
        settings && !settings->log_path.empty()) {
      host_files.push_back(settings->log_path);
    }
    for (const std::string& host_file : host_files) {
      // A host file that cannot be identified gives no identity, which equals none, so it refuses
      // nothing.
      if (files.identify(host_file) == identity) return "is the host's file " + host_file;
    }
  }
  const std::string directory = linux_parent_directory(path);
  if (std::optional<FileIdentity> held_in = files.identify(directory)) {
    if (std::optional<std::string> area = area_at(files, *held_in)) {
      return "lies in the file area " + *area;
    }
    if (is_upload_directory(files, directory)) return "lies in a directory with a files.bbs";
  }
  // An empty file passes, as a journal not begun; one shorter than the line start cannot match it
  // and is refused.
  if (there && !probe.head.empty() && !std::string_view(probe.head).starts_with(kLineStart)) {
    return "does not begin with a journal line";
  }
  return "";
}

}  // namespace morvelix
