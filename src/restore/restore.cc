// The restore. Every check is made before anything changes; then the upload moves back
// first (the one step that can be undone by moving it again), the listing is replaced
// after, and a listing that cannot be replaced sends the upload back to quarantine.
#include "restore/restore.h"

#include <ostream>

#include "data/text_rules.h"
#include "data/whole_file.h"
#include "dupes/journal.h"
#include "dupes/journal_records.h"
#include "dupes/listing.h"
#include "dupes/listing_blocks.h"
#include "platform/sysop_messages.h"
#include "restore/held_upload.h"
#include "restore/restore_checks.h"

namespace morvelix {

namespace {

constexpr char kProgram[] = "morvelix-restore: ";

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
    out << escape_unprintable(record.id) << "  " << escape_unprintable(removal->time) << "  "
        << escape_unprintable(record.upload) << "  found "
        << escape_unprintable(removal->found.value_or("?")) << "  "
        << (record.quarantine ? "quarantine " + escape_unprintable(*record.quarantine)
                              : std::string("deleted"))
        << "  " << state_word(*removal) << "\n";
  }
  return kRestoreDone;
}

int refuse(std::ostream& err, const std::string& why) {
  err << kProgram << why << "; nothing changed\n";
  return kRestoreRefused;
}

// What the listing gets back, in words.
std::string lines_back(const PutBack& back) {
  std::string text = std::to_string(back.lines_in_place) + " at their old place, " +
                     std::to_string(back.lines_at_end) + " at the end";
  if (back.lines_still_there > 0) {
    text += ", " + std::to_string(back.lines_still_there) + " still there";
  }
  return text;
}

std::string rewrite_failure(const UploadPlace& place, const ListingRewrite& rewrite) {
  return "the listing " + escape_unprintable(place.listing) + " cannot be replaced (" +
         std::string(listing_step_name(rewrite.failed_step)) + ": " +
         escape_unprintable(rewrite.path) +
         (rewrite.error ? ": " + error_text(rewrite.error) : "") + ")";
}

// Puts the held upload and its listing lines back: the exit status.
int put_back(const RemovalRecord& record, const UploadPlace& place, const HeldUpload& held,
             RestoreSetting& setting, std::ostream& out, std::ostream& err) {
  FileServices& files = setting.files;
  std::string why;
  std::optional<UniqueFd> directory =
      open_directory_for_move(place.directory_path, place.directory, why);
  if (!directory) return refuse(err, why);

  // The upload moves back as the last step before the listing is replaced, under the
  // listing's lock; a listing that then cannot be replaced sends it back to the quarantine.
  PutBack back;
  int move_error = 0;
  bool moved = false;
  auto move = [&](const std::vector<ListingBlock>&) {
    move_error = move_back(held, directory->get(), place.name);
    moved = move_error == 0;
    return moved;
  };
  if (!record.blocks.empty()) {
    const ListingRewrite rewrite = edit_listing(
        files, place.upload_dir,
        [&](std::string_view listing) {
          back = put_back_blocks(listing, record.blocks);
          return back.listing;
        },
        move);
    if (rewrite.result == ListingResult::kNoListing) {
      return refuse(err, "the listing " + escape_unprintable(place.listing) + " is gone");
    }
    if (rewrite.result == ListingResult::kFailed && moved) {
      const int error = move_to_quarantine(held, directory->get(), place.name);
      if (error != 0) {
        err << kProgram << rewrite_failure(place, rewrite) << ", and "
            << escape_unprintable(place.linux_path)
            << " cannot go back to quarantine: " << error_text(error) << "\n";
        return kRestoreRefused;
      }
      return refuse(err, rewrite_failure(place, rewrite));
    }
    if (rewrite.result == ListingResult::kFailed && move_error == 0) {
      return refuse(err, rewrite_failure(place, rewrite));
    }
  } else {
    move({});
  }
  if (!moved) {
    return refuse(err, "cannot move " + escape_unprintable(held.path) + " back to " +
                           escape_unprintable(place.linux_path) + ": " + error_text(move_error));
  }

  Journal journal(setting.journal_file, setting.journal_path, setting.clock, setting.messages,
                  make_run_id(setting.clock.local_time(), setting.process_id));
  journal.restored({.removal = record.id,
                    .upload = record.upload,
                    .from = held.path,
                    .listing = place.listing,
                    .lines_in_place = back.lines_in_place,
                    .lines_at_end = back.lines_at_end});
  out << "restored " << escape_unprintable(record.id) << ": " << escape_unprintable(record.upload)
      << " is back; " << back.lines_in_place + back.lines_at_end << " listing line(s) back in "
      << escape_unprintable(place.listing) << " (" << lines_back(back) << ")\n";
  return kRestoreDone;
}

int restore(const JournalContents& journal, const RestoreRequest& request, RestoreSetting& setting,
            std::ostream& out, std::ostream& err) {
  FileServices& files = setting.files;
  std::string why;
  const JournalRemoval* removal =
      removal_to_restore(journal, request.id, setting.journal_path, why);
  if (!removal) return refuse(err, why);
  const RemovalRecord& record = removal->record;
  const std::optional<UploadPlace> place = upload_place(files, record, why);
  if (!place) return refuse(err, why);
  const std::optional<Quarantine> quarantine =
      current_quarantine(setting.environment, setting.host_directory, files, why);
  if (!quarantine) return refuse(err, why);
  const std::optional<std::string> name = held_name(files, *quarantine, record, *place, why);
  if (!name) return refuse(err, why);
  const std::optional<HeldUpload> held =
      find_held_upload(quarantine->linux_path, *name, setting.user_id, why);
  if (!held) return refuse(err, why);
  if (files.identify(place->upload) || files.identify(place->linux_path)) {
    return refuse(err, "the upload path " + escape_unprintable(place->upload) + " (" +
                           escape_unprintable(place->linux_path) + ") is taken");
  }

  if (request.dry_run) {
    std::optional<std::string> listing = read_whole_file(files, place->listing);
    if (!record.blocks.empty() && !listing) {
      return refuse(err, "the listing " + escape_unprintable(place->listing) + " is gone");
    }
    const PutBack back = put_back_blocks(listing.value_or(""), record.blocks);
    out << "would move " << escape_unprintable(held->path) << " back to "
        << escape_unprintable(place->linux_path) << "\n"
        << "would put " << back.lines_in_place + back.lines_at_end << " listing line(s) back"
        << " into " << escape_unprintable(place->listing) << " (" << lines_back(back) << ")\n";
    return kRestoreDone;
  }
  return put_back(record, *place, *held, setting, out, err);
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
    err << kProgram << "the journal " << escape_unprintable(setting.journal_path)
        << " cannot be read\n";
    return kRestoreRefused;
  }
  const JournalContents journal = read_journal(*text);
  return request.list ? list(journal, out) : restore(journal, request, setting, out, err);
}

}  // namespace morvelix
