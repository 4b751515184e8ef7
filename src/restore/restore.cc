// The restore. Every check is made before anything changes; then the upload moves back
// first (the one step that can be undone by moving it again), the listing is replaced
// after, and a listing that cannot be replaced sends the upload back to quarantine.
#include "restore/restore.h"

#include <algorithm>
#include <ostream>

#include "data/temporary_file.h"
#include "data/whole_file.h"
#include "dupes/journal.h"
#include "dupes/journal_records.h"
#include "dupes/listing_blocks.h"
#include "platform/file_move.h"
#include "platform/sysop_messages.h"

namespace morvelix {

namespace {

constexpr char kProgram[] = "morvelix-restore: ";
constexpr int kListingLockWaitMs = 10000;
constexpr char kBackupName[] = "files.bak";

// Writes `bytes` to a new file in `directory` and puts it in the place of `target`.
bool replace_with(FileServices& files, std::string_view directory, std::string_view target,
                  std::string_view bytes) {
  TemporaryFile file(files);
  if (!file.create(directory, OpenMode::kBinaryUpdate)) return false;
  if (!file.stream().write(bytes) || !file.finish()) return false;
  return file.put_in_place(target);
}

std::string directory_of(std::string_view dos_path) {
  const std::size_t separator = dos_path.find_last_of("\\/");
  return std::string(separator == std::string_view::npos ? "" : dos_path.substr(0, separator + 1));
}

std::string_view state_word(const JournalRemoval& removal) {
  switch (removal.state) {
    case RemovalState::kMade:
      return "made";
    case RemovalState::kNotMade:
      return "not made";
    case RemovalState::kRestored:
      return "restored";
    case RemovalState::kUnconfirmed:
      return "unconfirmed";
  }
  return "unconfirmed";
}

int list(const JournalContents& journal, std::ostream& out) {
  for (auto removal = journal.removals.rbegin(); removal != journal.removals.rend(); ++removal) {
    const RemovalRecord& record = removal->record;
    out << record.id << "  " << removal->time << "  " << record.upload << "  found "
        << removal->found.value_or("?") << "  "
        << (record.quarantine ? "quarantine " + *record.quarantine : std::string("deleted")) << "  "
        << state_word(*removal) << "\n";
  }
  return kRestoreDone;
}

int refuse(std::ostream& err, const std::string& why) {
  err << kProgram << why << "; nothing changed\n";
  return kRestoreRefused;
}

// The reason removal `id` cannot be restored before anything is looked at on disk, or "".
std::string journal_refusal(const JournalContents& journal, const JournalRemoval* removal,
                            const std::string& id, const std::string& journal_path) {
  if (!removal) {
    if (std::find(journal.runs.begin(), journal.runs.end(), id) != journal.runs.end()) {
      return id + " is a run, not a removal (morvelix-restore --list shows the removals)";
    }
    return "the journal " + journal_path + " records no removal " + id;
  }
  switch (removal->state) {
    case RemovalState::kRestored:
      return "removal " + id + " was restored already, at " + removal->note;
    case RemovalState::kNotMade:
      return "removal " + id + " was not made (" + removal->note + ")";
    case RemovalState::kMade:
    case RemovalState::kUnconfirmed:
      break;
  }
  if (!removal->record.quarantine) {
    return "the upload " + removal->record.upload + " of removal " + id +
           " was deleted, not quarantined";
  }
  return "";
}

int restore(const JournalContents& journal, const RestoreRequest& request, RestoreSetting& setting,
            std::ostream& out, std::ostream& err) {
  const JournalRemoval* removal = nullptr;
  for (const JournalRemoval& candidate : journal.removals) {
    if (candidate.record.id == request.id) removal = &candidate;
  }
  if (std::string why = journal_refusal(journal, removal, request.id, setting.journal_path);
      !why.empty()) {
    return refuse(err, why);
  }
  const RemovalRecord& record = removal->record;
  FileServices& files = setting.files;
  const std::string& held = *record.quarantine;
  if (!files.identify(held)) return refuse(err, held + " is gone from quarantine");
  if (files.identify(record.upload) || files.identify(record.upload_path)) {
    return refuse(err,
                  "the upload path " + record.upload + " (" + record.upload_path + ") is taken");
  }

  const std::string directory = directory_of(record.listing);
  std::unique_ptr<Lock> lock;
  if (!request.dry_run) {
    lock = files.lock_directory(directory, kListingLockWaitMs);
    if (!lock) return refuse(err, "the directory of " + record.listing + " cannot be locked");
  }
  std::optional<std::string> listing = read_whole_file(files, record.listing);
  if (!listing && files.identify(record.listing)) {
    return refuse(err, "the listing " + record.listing + " cannot be read");
  }
  const PutBack back = put_back_blocks(listing.value_or(""), record.blocks);
  std::string where = std::to_string(back.lines_in_place) + " at their old place, " +
                      std::to_string(back.lines_at_end) + " at the end";
  if (back.lines_still_there > 0) {
    where += ", " + std::to_string(back.lines_still_there) + " still there";
  }
  if (request.dry_run) {
    out << "would move " << held << " back to " << record.upload_path << "\n"
        << "would put " << back.lines_in_place + back.lines_at_end << " listing line(s) back"
        << " into " << record.listing << " (" << where << ")\n";
    return kRestoreDone;
  }

  if (int error = move_file(held, record.upload_path); error != 0) {
    return refuse(
        err, "cannot move " + held + " back to " + record.upload_path + ": " + error_text(error));
  }
  if (back.lines_in_place + back.lines_at_end > 0) {
    const bool backed_up =
        !listing || replace_with(files, directory, directory + kBackupName, *listing);
    if (!backed_up || !replace_with(files, directory, record.listing, back.listing)) {
      const int error = move_file(record.upload_path, held);
      if (error != 0) {
        err << kProgram << "the listing " << record.listing << " cannot be replaced, and "
            << record.upload_path << " cannot go back to quarantine: " << error_text(error) << "\n";
        return kRestoreRefused;
      }
      return refuse(err, "the listing " + record.listing + " cannot be replaced");
    }
  }
  lock.reset();

  Journal journal_out(setting.journal_file, setting.journal_path, setting.clock, setting.messages,
                      make_run_id(setting.clock.local_time(), setting.process_id));
  journal_out.restored({.removal = record.id,
                        .upload = record.upload,
                        .from = held,
                        .listing = record.listing,
                        .lines_in_place = back.lines_in_place,
                        .lines_at_end = back.lines_at_end});
  out << "restored " << record.id << ": " << record.upload << " is back; "
      << back.lines_in_place + back.lines_at_end << " listing line(s) back in " << record.listing
      << " (" << where << ")\n";
  return kRestoreDone;
}

}  // namespace

std::optional<RestoreRequest> parse_restore_arguments(const std::vector<std::string>& args) {
  RestoreRequest request;
  for (std::size_t at = 1; at < args.size(); ++at) {
    const std::string& arg = args[at];
    if (arg == "--list") {
      request.list = true;
    } else if (arg == "--dry-run" || arg == "-n") {
      request.dry_run = true;
    } else if (arg.empty() || arg[0] == '-' || !request.id.empty()) {
      return std::nullopt;
    } else {
      request.id = arg;
    }
  }
  if (request.list == !request.id.empty()) return std::nullopt;  // one or the other
  return request;
}

int restore_main(const RestoreRequest& request, RestoreSetting& setting, std::ostream& out,
                 std::ostream& err) {
  std::optional<std::string> text = read_whole_file(setting.files, setting.journal_path);
  if (!text) {
    err << kProgram << "the journal " << setting.journal_path << " cannot be read\n";
    return kRestoreRefused;
  }
  const JournalContents journal = read_journal(*text);
  return request.list ? list(journal, out) : restore(journal, request, setting, out, err);
}

}  // namespace morvelix
