// The restore. Every check is made before anything changes; then the upload moves back
// first (the one step that can be undone by moving it again), the listing is replaced
// after, and a listing that cannot be replaced sends the upload back to quarantine.
#include "restore/restore.h"

#include <algorithm>
#include <ostream>

#include "data/dos_path.h"
#include "data/whole_file.h"
#include "dupes/journal.h"
#include "dupes/journal_records.h"
#include "dupes/listing.h"
#include "dupes/listing_blocks.h"
#include "dupes/log_scan.h"
#include "dupes/quarantine.h"
#include "platform/file_move.h"
#include "platform/sysop_messages.h"

namespace morvelix {

namespace {

constexpr char kProgram[] = "morvelix-restore: ";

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

// The reason the journal's paths of `record` cannot be trusted now, or "".
std::string path_refusal(const RemovalRecord& record, RestoreSetting& setting) {
  if (has_dot_component(record.upload)) {
    return "the journal's upload path " + record.upload + " has a \".\" or \"..\" component";
  }
  if (record.listing != listing_path(directory_of(record.upload))) {
    return "the journal's listing " + record.listing + " is not that of " + record.upload;
  }
  const std::optional<std::string> upload_path =
      resolve_dos_path(setting.environment, record.upload, setting.host_directory);
  if (upload_path != record.upload_path) {
    return record.upload + " resolves to " + upload_path.value_or("no path") + " now, not to " +
           record.upload_path + " as the journal says";
  }
  const QuarantineSetting quarantine =
      read_quarantine_setting(setting.environment, setting.host_directory, setting.files);
  if (!quarantine.quarantine || !quarantine.quarantine->identity) {
    return std::string(kQuarantineVariable) +
           " names no quarantine here; set it as the door has it";
  }
  const std::size_t slash = record.quarantine->rfind('/');
  const std::string held_in =
      slash == std::string::npos ? "." : record.quarantine->substr(0, slash);
  if (setting.files.identify(held_in.empty() ? "/" : held_in) != quarantine.quarantine->identity) {
    return *record.quarantine + " is not in the quarantine " + quarantine.quarantine->linux_path;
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
  if (std::string why = path_refusal(record, setting); !why.empty()) return refuse(err, why);

  // What the listing gets back, and in words.
  PutBack back;
  auto where = [&] {
    std::string text = std::to_string(back.lines_in_place) + " at their old place, " +
                       std::to_string(back.lines_at_end) + " at the end";
    if (back.lines_still_there > 0) {
      text += ", " + std::to_string(back.lines_still_there) + " still there";
    }
    return text;
  };
  const bool listed = !record.blocks.empty();
  if (request.dry_run) {
    std::optional<std::string> listing = read_whole_file(files, record.listing);
    if (listed && !listing) return refuse(err, "the listing " + record.listing + " is gone");
    back = put_back_blocks(listing.value_or(""), record.blocks);
    out << "would move " << held << " back to " << record.upload_path << "\n"
        << "would put " << back.lines_in_place + back.lines_at_end << " listing line(s) back"
        << " into " << record.listing << " (" << where() << ")\n";
    return kRestoreDone;
  }

  // The upload moves back first, as the last step before the listing is replaced, under the
  // listing's lock; a listing that then cannot be replaced sends it back to the quarantine.
  int move_error = 0;
  bool moved = false;
  auto move_back = [&](const std::vector<ListingBlock>&) {
    move_error = move_file(held, record.upload_path);
    moved = move_error == 0;
    return moved;
  };
  if (listed) {
    const ListingRewrite rewrite = edit_listing(
        files, directory_of(record.listing),
        [&](std::string_view listing) {
          back = put_back_blocks(listing, record.blocks);
          return back.listing;
        },
        move_back);
    if (rewrite.result == ListingResult::kNoListing) {
      return refuse(err, "the listing " + record.listing + " is gone");
    }
    if (rewrite.result == ListingResult::kFailed && moved) {
      const int error = move_file(record.upload_path, held);
      const std::string why = "the listing " + record.listing + " cannot be replaced (" +
                              std::string(listing_step_name(rewrite.failed_step)) + ": " +
                              rewrite.path +
                              (rewrite.error ? ": " + error_text(rewrite.error) : "") + ")";
      if (error != 0) {
        err << kProgram << why << ", and " << record.upload_path
            << " cannot go back to quarantine: " << error_text(error) << "\n";
        return kRestoreRefused;
      }
      return refuse(err, why);
    }
    if (rewrite.result == ListingResult::kFailed && move_error == 0) {
      return refuse(err, "the listing " + record.listing + " cannot be replaced (" +
                             std::string(listing_step_name(rewrite.failed_step)) + ": " +
                             rewrite.path + ")");
    }
  } else {
    move_back({});
  }
  if (!moved) {
    return refuse(err, "cannot move " + held + " back to " + record.upload_path + ": " +
                           error_text(move_error));
  }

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
      << " (" << where() << ")\n";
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
