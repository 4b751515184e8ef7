// The restore. Every check is made before anything changes; then the upload moves back
// first (the one step that can be undone by moving it again), the listing is replaced
// after, and a listing that cannot be replaced sends the upload back to quarantine.
#include "restore/restore.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <ostream>

#include "data/host_records.h"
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
// The first bytes of a gzip file, which logrotate's compress leaves.
constexpr std::string_view kGzipMagic = "\x1f\x8b";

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

// What one removal's restore came to.
struct Attempt {
  bool restored = false;
  std::string refusal;   // why not
  bool changed = false;  // the refusal came after a change, which it tells of
};

Attempt refused(std::string why) { return {false, std::move(why), false}; }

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

// The credit that removals took from their caller, as their upload lines give it.
struct Credit {
  int removals = 0;  // of them, those that charged the caller
  long uploads = 0;
  long upload_kb = 0;
  long today_kb = 0;    // by how much today's kilobytes were raised
  bool unsure = false;  // a charge may not have reached the caller's record
};

void add_credit(Credit& credit, const JournalRemoval& removal) {
  if (!removal.before || !removal.after) return;
  ++credit.removals;
  credit.unsure = credit.unsure || removal.charge_unsure;
  credit.uploads += removal.before->uploads - removal.after->uploads;
  credit.upload_kb += removal.before->upload_kb - removal.after->upload_kb;
  credit.today_kb += removal.after->today_kb - removal.before->today_kb;
}

// What the sysop gives back to the caller for `credit`, the removals restored numbering
// `restored`.
std::string give_back(const Credit& credit, int restored) {
  if (credit.removals == 0) {
    return restored == 1 ? "nothing to give back: the removal charged no caller"
                         : "nothing to give back: the removals charged no caller";
  }
  std::string text =
      "give the caller back " + std::to_string(credit.uploads) +
      (credit.uploads == 1 ? " upload" : " uploads") + " and " + std::to_string(credit.upload_kb) +
      " KB of upload credit (today's KB were raised by " + std::to_string(credit.today_kb) + ")";
  if (credit.unsure) {
    text += std::string("\nbut first look at the caller's record: the run could not write ") +
            kExitInfoName + " back at least once (the journal's stop line says so), so a " +
            "charge may never have reached it";
  }
  return text;
}

// One call's restores: where they reach the world, and what a dry run has done so far.
struct Restoring {
  RestoreSetting& setting;
  Journal& journal;
  bool dry_run = false;
  std::ostream& out;
  // The listings as the dry run's restores so far would leave them, by DOS path.
  std::map<std::string, std::string> dry_listings = {};
};

// Puts the held upload and its listing lines back.
Attempt put_back(const RemovalRecord& record, const UploadPlace& place, const HeldUpload& held,
                 Restoring& restoring) {
  FileServices& files = restoring.setting.files;
  std::string why;
  std::optional<UniqueFd> directory =
      open_directory_for_move(place.directory_path, place.directory, why);
  if (!directory) return refused(why);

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
      return refused("the listing " + escape_unprintable(place.listing) + " is gone");
    }
    if (rewrite.result == ListingResult::kFailed && moved) {
      const int error = move_to_quarantine(held, directory->get(), place.name);
      if (error != 0) {
        return {false,
                rewrite_failure(place, rewrite) + ", and " + escape_unprintable(place.linux_path) +
                    " cannot go back to quarantine: " + error_text(error),
                true};
      }
      return refused(rewrite_failure(place, rewrite));
    }
    if (rewrite.result == ListingResult::kFailed && move_error == 0) {
      return refused(rewrite_failure(place, rewrite));
    }
  } else {
    move({});
  }
  if (!moved) {
    return refused("cannot move " + escape_unprintable(held.path) + " back to " +
                   escape_unprintable(place.linux_path) + ": " + error_text(move_error));
  }

  restoring.journal.restored({.removal = record.id,
                              .upload = record.upload,
                              .from = held.path,
                              .listing = place.listing,
                              .lines_in_place = back.lines_in_place,
                              .lines_at_end = back.lines_at_end});
  restoring.out << "restored " << escape_unprintable(record.id) << ": "
                << escape_unprintable(record.upload) << " is back; "
                << back.lines_in_place + back.lines_at_end << " listing line(s) back in "
                << escape_unprintable(place.listing) << " (" << lines_back(back) << ")\n";
  return {true, "", false};
}

// Says what the restore of `record` would do, and takes its listing lines back into the
// dry run's listing.
Attempt put_back_dry(const RemovalRecord& record, const UploadPlace& place, const HeldUpload& held,
                     Restoring& restoring) {
  auto kept = restoring.dry_listings.find(place.listing);
  std::optional<std::string> listing;
  if (kept != restoring.dry_listings.end()) {
    listing = kept->second;
  } else {
    listing = read_whole_file(restoring.setting.files, place.listing);
  }
  if (!record.blocks.empty() && !listing) {
    return refused("the listing " + escape_unprintable(place.listing) + " is gone");
  }
  const PutBack back = put_back_blocks(listing.value_or(""), record.blocks);
  if (!record.blocks.empty()) restoring.dry_listings[place.listing] = back.listing;
  restoring.out << "would move " << escape_unprintable(held.path) << " back to "
                << escape_unprintable(place.linux_path) << "\n"
                << "would put " << back.lines_in_place + back.lines_at_end
                << " listing line(s) back into " << escape_unprintable(place.listing) << " ("
                << lines_back(back) << ")\n";
  return {true, "", false};
}

// The restore of `removal`: every check first, then the change (or, dry, what it would be).
Attempt restore_removal(const JournalRemoval& removal, Restoring& restoring) {
  RestoreSetting& setting = restoring.setting;
  FileServices& files = setting.files;
  const RemovalRecord& record = removal.record;
  std::string why;
  const std::optional<UploadPlace> place = upload_place(files, record, why);
  if (!place) return refused(why);
  const std::optional<Quarantine> quarantine =
      current_quarantine(setting.environment, setting.host_directory, files, why);
  if (!quarantine) return refused(why);
  const std::optional<std::string> name = held_name(files, *quarantine, record, *place, why);
  if (!name) return refused(why);
  const std::optional<HeldUpload> held =
      find_held_upload(quarantine->linux_path, *name, setting.user_id, why);
  if (!held) return refused(why);
  if (files.identify(place->upload) || files.identify(place->linux_path)) {
    return refused("the upload path " + escape_unprintable(place->upload) + " (" +
                   escape_unprintable(place->linux_path) + ") is taken");
  }
  return restoring.dry_run ? put_back_dry(record, *place, *held, restoring)
                           : put_back(record, *place, *held, restoring);
}

int refuse(std::ostream& err, const std::string& why) {
  err << kProgram << why << "; nothing changed\n";
  return kRestoreRefused;
}

// The restore of the one removal `id`.
int restore_one(const JournalContents& journal, const std::string& id, Restoring& restoring,
                std::ostream& err) {
  const RemovalChoice choice = removal_to_restore(journal, id, restoring.setting.journal_path);
  if (!choice.removal) return refuse(err, choice.refusal);
  const Attempt attempt = restore_removal(*choice.removal, restoring);
  if (!attempt.restored) {
    if (!attempt.changed) return refuse(err, attempt.refusal);
    err << kProgram << attempt.refusal << "\n";
    return kRestoreRefused;
  }
  if (!restoring.dry_run) {
    Credit credit;
    add_credit(credit, *choice.removal);
    restoring.out << give_back(credit, 1) << "\n";
  }
  return kRestoreDone;
}

// The restore of every removal of the run `run`, newest first, so that each group of
// listing lines finds the neighbours it had; each is checked and made on its own, and one
// that cannot be restored is told and stays as it is.
int restore_run(const JournalContents& journal, const std::string& run, Restoring& restoring,
                std::ostream& err) {
  std::string why;
  const std::optional<std::vector<std::string>> ids = removals_of_run(journal, run, why);
  if (!ids) return refuse(err, why);
  Credit credit;
  int restored = 0;
  int failed = 0;
  for (const std::string& id : *ids) {
    const RemovalChoice choice = removal_to_restore(journal, id, restoring.setting.journal_path);
    Attempt attempt =
        choice.removal ? restore_removal(*choice.removal, restoring) : refused(choice.refusal);
    if (attempt.restored) {
      ++restored;
      add_credit(credit, *choice.removal);
    } else if (choice.nothing_to_restore) {
      restoring.out << choice.refusal << ": passed over\n";
    } else {
      ++failed;
      err << kProgram;
      if (attempt.refusal.find(escape_unprintable(id)) == std::string::npos) {
        err << "removal " << escape_unprintable(id) << ": ";
      }
      err << attempt.refusal << (attempt.changed ? "\n" : "; it stays as it is\n");
    }
  }
  if (restored > 0 && !restoring.dry_run) restoring.out << give_back(credit, restored) << "\n";
  if (failed == 0) return kRestoreDone;
  const bool one = failed == 1;
  err << kProgram << failed << " of the " << ids->size() << " removals of the run "
      << escape_unprintable(run)
      << (restoring.dry_run ? " could not be"
          : one             ? " was not"
                            : " were not")
      << " restored (said above); mend what stops " << (one ? "it" : "them")
      << " and give the run's ID again\n";
  return kRestoreRefused;
}

// Whether some removal of `journal` is of the run `id`, or a run has that ID.
bool names_a_run(const JournalContents& journal, const std::string& id) {
  if (runs_of(journal, id) > 0) return true;
  return std::any_of(journal.removals.begin(), journal.removals.end(),
                     [&](const JournalRemoval& removal) { return removal.run == id; });
}

int restore(const JournalContents& journal, const RestoreRequest& request, RestoreSetting& setting,
            std::ostream& out, std::ostream& err) {
  Journal record(setting.journal_file, setting.journal_path, setting.clock, setting.messages,
                 make_run_id(setting.clock.local_time(), setting.process_id));
  Restoring restoring{setting, record, request.dry_run, out};
  const bool removal = !removals_of(journal, request.id).empty();
  const bool run = names_a_run(journal, request.id);
  if (removal && run) {
    return refuse(err, escape_unprintable(request.id) +
                           " is the ID of a removal and of a run (a journal edited by hand): "
                           "which one is meant is not known");
  }
  return run ? restore_run(journal, request.id, restoring, err)
             : restore_one(journal, request.id, restoring, err);
}

// What to do about the journal `path` that cannot be read for `error`.
std::string unread_journal_advice(FileServices& files, const std::string& path, int error) {
  if (error == ENOENT && files.identify(path + ".1")) {
    return "after a rotation, name the rotated journal: MORVELIX_JOURNAL=" +
           escape_unprintable(path) + ".1 morvelix-restore --list";
  }
  if (error == ENOENT) {
    return "no run has made it yet, or it was rotated or moved: name the journal in "
           "MORVELIX_JOURNAL, as the door has it (a rotated one is read as well)";
  }
  if (error == EACCES || error == EPERM) {
    return "run morvelix-restore as the user the door runs as";
  }
  return "name the journal in MORVELIX_JOURNAL, as the door has it";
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
  const WholeFile text = read_whole_file_telling_why(setting.files, setting.journal_path);
  const std::string shown = escape_unprintable(setting.journal_path);
  if (!text.bytes) {
    err << kProgram << "the journal " << shown << " cannot be read"
        << (text.error ? ": " + error_text(text.error) : "") << "; "
        << unread_journal_advice(setting.files, setting.journal_path, text.error) << "\n";
    return kRestoreRefused;
  }
  if (text.bytes->starts_with(kGzipMagic)) {
    err << kProgram << "the journal " << shown
        << " is compressed: unpack it (gunzip -k) and name the unpacked file in "
           "MORVELIX_JOURNAL\n";
    return kRestoreRefused;
  }
  const JournalContents journal = read_journal(*text.bytes);
  return request.list ? list(journal, out) : restore(journal, request, setting, out, err);
}

}  // namespace morvelix
