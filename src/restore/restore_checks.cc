// The restore's checks of a journal's removal, each made before anything changes.
#include "restore/restore_checks.h"

#include <algorithm>

#include "data/text_rules.h"
#include "dupes/listing.h"
#include "dupes/log_scan.h"
#include "dupes/quarantine_name.h"
#include "dupes/upload_directory.h"
#include "platform/directory.h"

namespace morvelix {

// The checks go from the number of removal lines to the run's ID, the state and the quarantine,
// and the first that fails sets the refusal and returns with no removal chosen. A chosen removal
// is a pointer, not a copy, so the journal must outlive the choice.
RemovalChoice removal_to_restore(const JournalContents& journal, const std::string& id,
                                 const std::string& journal_path) {
  const std::string shown = escape_unprintable(id);
  const std::vector<const JournalRemoval*> removals = removals_of(journal, id);
  RemovalChoice choice;
  if (removals.empty()) {
    choice.refusal = "the journal " + escape_unprintable(journal_path) + " records no removal " +
                     shown +
                     " and no run of that ID (a journal rotated since holds the older ones: "
                     "name it with MORVELIX_JOURNAL)";
    return choice;
  }
  if (removals.size() > 1) {
    choice.refusal = "the journal holds " + std::to_string(removals.size()) + " removal lines of " +
                     shown +
                     ", which no run writes (a journal edited by hand, or two nodes that gave "
                     "one ID): nothing is restored from them";
    return choice;
  }
  const JournalRemoval& removal = *removals.front();
  // Only a count above 1 is refused; with 0, a journal that holds no such run, the removal can
  // still be restored.
  if (const std::size_t runs = runs_of(journal, removal.run); runs > 1) {
    choice.refusal = "removal " + shown + " is of the run " + escape_unprintable(removal.run) +
                     ", and the journal holds " + std::to_string(runs) +
                     " runs of that ID (two nodes that gave one ID): which one made it is not "
                     "known";
    return choice;
  }
  switch (removal.state) {
    case RemovalState::kRestored:
      choice.refusal =
          "removal " + shown + " was restored already, at " + escape_unprintable(removal.note);
      // Tells restore_run to pass this removal over instead of counting it as failed, so a run's
      // ID can be given again after some of its removals were restored.
      choice.nothing_to_restore = true;
      return choice;
    case RemovalState::kNotMade:
      choice.refusal =
          "removal " + shown + " was not made (" + escape_unprintable(removal.note) + ")";
      choice.nothing_to_restore = true;
      return choice;
    // An unconfirmed removal goes on like a made one: the later checks of the held file and of the
    // upload path decide from what is on disk.
    case RemovalState::kMade:
    case RemovalState::kUnconfirmed:
      break;
  }
  if (!removal.record.quarantine) {
    choice.refusal = "the upload " + escape_unprintable(removal.record.upload) + " of removal " +
                     shown + " was deleted, not quarantined";
    return choice;
  }
  choice.removal = &removal;
  return choice;
}

// Walks the journal backwards, because restore_run restores in the order given here and needs the
// newest first.
std::optional<std::vector<std::string>> removals_of_run(const JournalContents& journal,
                                                        const std::string& run,
                                                        std::string& refusal) {
  const std::string shown = escape_unprintable(run);
  if (const std::size_t runs = runs_of(journal, run); runs > 1) {
    refusal = "the journal holds " + std::to_string(runs) + " runs of the ID " + shown +
              " (two nodes that gave one ID): which removals are whose is not known, so "
              "nothing is restored from them";
    return std::nullopt;
  }
  std::vector<std::string> ids;
  for (auto removal = journal.removals.rbegin(); removal != journal.removals.rend(); ++removal) {
    if (removal->run != run) continue;
    // An ID is kept once: lines A, B, A of the run give A, B. The doubled A is then refused by
    // removal_to_restore, and told once, while B is still tried.
    if (std::find(ids.begin(), ids.end(), removal->record.id) == ids.end()) {
      ids.push_back(removal->record.id);
    }
  }
  if (ids.empty()) {
    refusal = "the run " + shown + " made no removal";
    return std::nullopt;
  }
  return ids;
}

// Works the place out from the journal's upload path: first the checks of the text alone, then the
// drive mapping, then the directory as it is on disk. Nothing is opened here; the identity taken
// at the end lets open_directory_for_move notice a directory swapped in between.
std::optional<UploadPlace> upload_place(FileServices& files, const RemovalRecord& record,
                                        std::string& refusal) {
  const std::string shown = escape_unprintable(record.upload);
  const std::optional<UploadEntry> entry = upload_entry_of(record.upload);
  if (!entry || entry->file_name.empty()) {
    refusal = "the journal's upload path " + shown + " names no file in a directory";
    return std::nullopt;
  }
  if (has_dot_component(record.upload)) {
    refusal = "the journal's upload path " + shown + " has a \".\" or \"..\" component";
    return std::nullopt;
  }
  UploadPlace place;
  place.upload = record.upload;
  place.upload_dir = entry->upload_dir;
  place.listing = listing_path(entry->upload_dir);
  // The listing is derived from the upload's own directory and the journal's is only compared with
  // it, so an edited journal line cannot turn the rewrite to another file.
  if (record.listing != place.listing) {
    refusal =
        "the journal's listing " + escape_unprintable(record.listing) + " is not that of " + shown;
    return std::nullopt;
  }
  const std::optional<std::string> linux_path = files.linux_path_of(record.upload);
  if (!linux_path) {
    refusal = shown + " lies on no mapped drive (set MORVELIX_DRIVE_<L> as the door has it)";
    return std::nullopt;
  }
  place.linux_path = *linux_path;
  place.directory_path = linux_parent_directory(*linux_path);
  // "/srv/up/A.ZIP" gives "A.ZIP". With no slash, rfind gives npos, and npos + 1 wraps to 0, so
  // the whole text is the name.
  place.name = linux_path->substr(linux_path->rfind('/') + 1);
  const std::optional<FileIdentity> directory = files.identify(entry->upload_dir);
  if (!directory || !is_upload_directory(files, entry->upload_dir)) {
    refusal = escape_unprintable(entry->upload_dir) + " (" +
              escape_unprintable(place.directory_path) +
              ") is no file area of FILES.RA and holds no files.bbs, so it holds no uploads";
    return std::nullopt;
  }
  place.directory = *directory;
  return place;
}

std::optional<Quarantine> current_quarantine(const Environment& environment,
                                             const std::string& host_directory, FileServices& files,
                                             std::string& refusal) {
  const QuarantineSetting setting = read_quarantine_setting(environment, host_directory, files);
  // The identity is needed as well as the setting, since held_name compares directories by it.
  if (!setting.quarantine || !setting.quarantine->identity) {
    refusal =
        std::string(kQuarantineVariable) + " names no quarantine here; set it as the door has it";
    return std::nullopt;
  }
  return setting.quarantine;
}

// The record must have a quarantine path, as it is dereferenced unchecked; removal_to_restore
// refuses a removal without one before this is reached.
std::optional<std::string> held_name(FileServices& files, const Quarantine& quarantine,
                                     const RemovalRecord& record, const UploadPlace& place,
                                     std::string& refusal) {
  const std::string& held = *record.quarantine;
  const std::size_t slash = held.rfind('/');
  // "/q/X" splits into "/q" and "X", and a bare "X" into "." and "X". "/X" leaves an empty
  // directory, which the next check reads as the root.
  const std::string directory = slash == std::string::npos ? "." : held.substr(0, slash);
  const std::string name = slash == std::string::npos ? held : held.substr(slash + 1);
  // Compared by identity, not by text, so another spelling of the same directory passes. A
  // directory that cannot be identified gives nothing, which never equals the identity
  // current_quarantine made sure of.
  if (files.identify(directory.empty() ? "/" : directory) != quarantine.identity) {
    refusal = escape_unprintable(held) + " is not in the quarantine " +
              escape_unprintable(quarantine.linux_path);
    return std::nullopt;
  }
  // Relies on upload_dir being the leading part of upload, separator included, so that what
  // follows it is the bare file name.
  const std::string file_name = place.upload.substr(place.upload_dir.size());
  if (!is_quarantine_name(name, record.id, file_name)) {
    refusal = escape_unprintable(held) + " is not a name the door gives the upload " +
              escape_unprintable(file_name) + " of removal " + escape_unprintable(record.id);
    return std::nullopt;
  }
  // Only the name goes on: find_held_upload looks it up in the quarantine of the current setting,
  // not in the directory the journal wrote.
  return name;
}

}  // namespace morvelix
