// One object per fact record, in the order the check gathers them.
#include "check/check_json.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "check/check_messages.h"
#include "dupes/journal.h"
#include "platform/json_writer.h"

namespace morvelix {

namespace {

// A text, or null when it is empty.
void text_or_null(JsonObject& object, std::string_view key, const std::string& text) {
  // The facts use "" for "no trouble", so it becomes null here and the key stays in the object,
  // which lets a reader test for null instead of a missing key.
  if (text.empty()) {
    object.null(key);
  } else {
    object.text(key, text);
  }
}

// An unmapped drive gives a null linux_path, which tells it apart from a mapped path with nothing
// there: that one has its path and "exists" false.
JsonObject resolution_json(const Resolution& resolution) {
  JsonObject object;
  object.text_or_null("linux_path", resolution.linux_path).boolean("exists", resolution.exists);
  return object;
}

// Gives the same reading twice: "rule" is the policy as parsed, while "settings" has one object
// per variable with the text in effect and the problems found in it.
JsonObject settings_json(const PolicyReading& reading) {
  std::vector<JsonObject> settings;
  for (const SettingReading& setting : reading.settings) {
    JsonObject object;
    object.text("variable", setting.variable)
        .text("value", setting.in_effect)
        .boolean("default", setting.is_default)
        .texts("problems", setting.problems);
    settings.push_back(std::move(object));
  }
  const Policy& policy = reading.policy;
  JsonObject rule;
  rule.text("match", match_rules_text(policy)).texts("skip_areas", policy.skip_areas);
  // Tests whether a level is set, not its value, so a level of 0 is still written as a number and
  // null means that no level exempts a caller.
  if (policy.exempt_security) {
    rule.number("exempt_security", *policy.exempt_security);
  } else {
    rule.null("exempt_security");
  }
  rule.texts("keep_names", policy.keep_names).text("action", action_name(policy.action));
  JsonObject object;
  object.object("rule", rule).objects("settings", settings);
  return object;
}

// The drives and the ports the environment maps, each under its own key.
void mappings_json(JsonObject& document, const std::vector<Mapping>& mappings) {
  // Split into two lists because the keys differ: the name "2" of a port becomes "COM2" with a
  // "device", while a drive keeps its bare letter with a "linux_path".
  std::vector<JsonObject> drives;
  std::vector<JsonObject> ports;
  for (const Mapping& mapping : mappings) {
    JsonObject object;
    if (mapping.port) {
      object.text("port", "COM" + mapping.name).text("device", mapping.value);
      object.boolean("exists", mapping.exists);
      ports.push_back(std::move(object));
    } else {
      object.text("drive", mapping.name).text("linux_path", mapping.value);
      object.boolean("exists", mapping.exists);
      drives.push_back(std::move(object));
    }
  }
  document.objects("drives", drives).objects("ports", ports);
}

JsonObject journal_json(const RecordFacts& records) {
  JsonObject object;
  object.text("linux_path", records.journal_linux_path).boolean("exists", records.journal_exists);
  // Being unwritable is tested before existing, so a journal that is there but cannot be written
  // is "refused" and not "appended-to".
  object.text("state", !records.journal_unwritable.empty() ? "refused"
                       : records.journal_exists            ? "appended-to"
                                                           : "will-be-created");
  text_or_null(object, "why", records.journal_unwritable);
  return object;
}

JsonObject quarantine_json(const RecordFacts& records) {
  JsonObject object;
  object.text_or_null("linux_path", records.quarantine_linux_path);
  // The refusal must be tested first: quarantine_linux_path is filled for a refused setting too,
  // so the path alone does not show that the quarantine is usable.
  if (!records.quarantine_refusal.empty()) {
    object.text("state", "refused").text("why", records.quarantine_refusal);
  } else if (!records.quarantine_linux_path) {
    object.text("state", "not-set").null("why");
  } else if (!records.quarantine_unwritable.empty()) {
    object.text("state", "unusable").text("why", records.quarantine_unwritable);
  } else {
    object.text("state", "ready").null("why");
  }
  // A quarantine that is refused or unusable means duplicates are kept, not deleted; deletion is
  // reported just when none is set. With a path and an unwritable reason the word is "kept", with
  // a path and no reason "moved", with neither path nor reason "deleted".
  const bool keeps = !records.quarantine_refusal.empty() || !records.quarantine_unwritable.empty();
  object.text("duplicates", keeps ? "kept" : records.quarantine_linux_path ? "moved" : "deleted");
  return object;
}

JsonObject index_json(const IndexFacts& index) {
  // Indexed by the value of IndexFound, so the words must stay in the order of its enumerators; a
  // new enumerator without a word here would read past the end of the array.
  constexpr std::string_view kFound[] = {"missing", "unreadable", "opened"};
  JsonObject object;
  object.text("linux_path", index.linux_path)
      .text("state", kFound[static_cast<std::size_t>(index.found)]);
  text_or_null(object, "why", index.why);
  object.boolean("writable", index.unwritable.empty());
  text_or_null(object, "why_not_writable", index.unwritable);
  // The coverage is filled for an opened index alone. Null in the other states keeps its unfilled
  // counts from being read as an index that covers nothing.
  if (index.found == IndexFound::kOpened) {
    const IndexCoverage& coverage = index.coverage;
    JsonObject covered;
    covered.number("files", static_cast<std::int64_t>(coverage.files))
        .number("indexed", static_cast<std::int64_t>(coverage.indexed))
        .number("partial", static_cast<std::int64_t>(coverage.partial))
        .number("stale", static_cast<std::int64_t>(coverage.stale))
        .number("archives", static_cast<std::int64_t>(coverage.archives))
        .number("archives_listed", static_cast<std::int64_t>(coverage.archives_listed));
    object.object("coverage", covered);
  } else {
    object.null("coverage");
  }
  return object;
}

JsonObject link_json(const LinkFacts& link) {
  JsonObject object;
  object.number("speed", link.speed).boolean("local", link.speed <= 0);
  // Without a port argument there is nothing that could have been read differently from how it was
  // written, so "as_written" is true beside the null.
  if (link.port_element) {
    object.text("port_argument", link.port_element->written)
        .boolean("as_written", link.port_element->as_written);
  } else {
    object.null("port_argument").boolean("as_written", true);
  }
  object.text("port", com_name(link.port));
  // For a local run the device was not looked at, and its fields hold their defaults: opens false
  // and error 0 would come out below as "unopenable". Nulls say that nothing was tried. A speed of
  // 0 or less counts as local.
  if (link.speed <= 0) {
    object.null("device").null("state").null("error");
  } else {
    object.text("device", link.device_linux_path);
    if (link.opens) {
      object.text("state", "opens").null("error");
    } else {
      // Two errno values get a state of their own; another one, such as EACCES, is "unopenable",
      // and the error text then tells which it was.
      object
          .text("state", link.error == ENOENT   ? "missing"
                         : link.error == ENOTTY ? "not-a-terminal"
                                                : "unopenable")
          .text("error", std::strerror(link.error));
    }
  }
  object.texts("warnings", link_warnings(link));
  return object;
}

// Used for the caller as read and for the counters the next run would write, so the two objects
// have the same keys and can be compared field by field.
JsonObject counters_json(const UserCounters& counters) {
  JsonObject object;
  object.number("security", counters.security)
      .number("uploads", counters.uploads)
      .number("upload_kb", counters.upload_kb)
      .number("today_kb", counters.today_kb);
  return object;
}

JsonObject match_json(const DuplicateMatch& match) {
  JsonObject object;
  object.text("path", found_path(match))
      .text("area", match.area.area_path)
      .number("size", match.file.size)
      .number("kilobytes", match.kilobytes);
  // Left out when empty, not null as elsewhere, so a reader must allow for the key being absent.
  if (!match.evidence.empty()) object.text("evidence", match.evidence);
  return object;
}

// Serves the uploads of the log and the retries alike; a retry is told by its "retry_of" key,
// which an entry without a kept upload does not get.
JsonObject upload_json(const UploadFacts& upload) {
  JsonObject object;
  object.text("upload", upload.entry.full_path)
      .text("file_name", upload.entry.file_name)
      .text("base_name", upload.entry.base_name)
      .object("on_disk", resolution_json(upload.resolution));
  const auto [decision, reason] = journal_words_of(upload);
  object.text("decision", decision).text("reason", reason);
  // Covers the entries passed over and the one where the run would stop. The test of the decision
  // also guards the dereferences in the other branch. A null "found" can also mean a search
  // without a match, so "reason" is needed to tell them apart.
  if (!upload.is_upload || !upload.present || upload.changed || !upload.decision) {
    object.null("found");
  } else {
    if (!upload.decision->note.empty()) object.text("note", upload.decision->note);
    if (upload.decision->found) {
      object.object("found", match_json(*upload.decision->found));
    } else {
      object.null("found");
    }
  }
  // A count of 0 is a removal that would take no line from the listing; null means there is no
  // count, as for an upload that is not removed.
  if (upload.listing_entries) {
    object.number("listing_lines", *upload.listing_entries);
  } else {
    object.null("listing_lines");
  }
  if (upload.retry) object.object("retry_of", retry_of_object(upload.retry->line));
  return object;
}

}  // namespace

// The facts are gathered once and the messages made once from them, so the error stream, the
// document and the returned status cannot disagree about what was found.
int check_host_json(const CheckSetting& setting, std::ostream& out, std::ostream& errors) {
  const CheckFacts facts = gather_check_facts(setting);
  const CheckMessages messages = check_messages(facts);
  write_messages(messages, errors);
  out << check_json(facts, messages);
  return check_status(messages);
}

// Works from its arguments alone and does not look at the host. A part that could not be read is
// written as null under its usual key.
std::string check_json(const CheckFacts& facts, const CheckMessages& messages) {
  JsonObject document;
  document.text("directory", facts.linux_directory);
  mappings_json(document, facts.mappings);
  document.object("settings", settings_json(facts.policy))
      .object("journal", journal_json(facts.records))
      .object("quarantine", quarantine_json(facts.records));
  if (facts.index) {
    document.object("index", index_json(*facts.index));
  } else {
    document.null("index");
  }
  document.object("link", link_json(facts.link)).text_or_null("stamp", facts.stamp);

  if (facts.caller) {
    JsonObject caller = counters_json(facts.caller->counters);
    caller.boolean("writable", facts.caller->writable).boolean("exempt", facts.caller->exempt);
    document.object("caller", caller);
  } else {
    document.null("caller");
  }

  if (facts.log) {
    JsonObject log;
    log.text("path", facts.log->settings.log_path)
        .text("layout",
              facts.log->settings.log_style == LogStyle::kDayHeader ? "day-header" : "dated-line")
        .object("on_disk", resolution_json(facts.log->resolution))
        .boolean("opens", facts.log->opens)
        .text("day_marker", facts.log->markers.day_marker)
        .text("time_threshold", facts.log->markers.time_threshold);
    document.object("log", log);
  } else {
    document.null("log");
  }

  if (facts.areas) {
    std::vector<JsonObject> areas;
    for (const AreaFacts& area : *facts.areas) {
      JsonObject object;
      object.text("path", area.record.area_path)
          .number("security", area.record.area_security)
          .object("on_disk", resolution_json(area.resolution))
          .boolean("blank", area.blank);
      // Three cases: no exclusion known, when there is no caller to judge by, gives null for both
      // keys; kNone gives searched true with a null reason; another value gives searched false
      // with its name.
      if (area.exclusion) {
        object.boolean("searched", *area.exclusion == AreaExclusion::kNone);
        if (*area.exclusion == AreaExclusion::kNone) {
          object.null("why_not");
        } else {
          object.text("why_not", exclusion_name(*area.exclusion));
        }
      } else {
        object.null("searched").null("why_not");
      }
      areas.push_back(std::move(object));
    }
    document.objects("areas", areas);
  } else {
    document.null("areas");
  }

  // Empty lists mean the log was read and had nothing to report; null for both means it was not
  // read. The retries depend on this too, even though they come from the journal.
  if (facts.uploads_scanned) {
    std::vector<JsonObject> uploads;
    for (const UploadFacts& upload : facts.uploads) {
      // One the run tried again already gets no line of its own: the retry's speaks for it.
      if (!upload.tried_again) uploads.push_back(upload_json(upload));
    }
    document.objects("uploads", uploads);
    std::vector<JsonObject> retries;
    for (const UploadFacts& retry : facts.retries) {
      retries.push_back(upload_json(retry));
    }
    document.objects("retries", retries);
  } else {
    document.null("uploads").null("retries");
  }
  if (facts.written_back) {
    document.object("counters_written_back", counters_json(*facts.written_back));
  } else {
    document.null("counters_written_back");
  }
  document.texts("errors", messages.errors).texts("warnings", messages.warnings);
  return document.line();
}

}  // namespace morvelix
