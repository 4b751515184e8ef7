// One object per fact record, in the order the check gathers them.
#include "check/check_json.h"

#include <vector>

#include "check/check_messages.h"
#include "platform/json_writer.h"

namespace morvelix {

namespace {

JsonObject resolution_json(const Resolution& resolution) {
  JsonObject object;
  object.text_or_null("linux_path", resolution.linux_path).boolean("exists", resolution.exists);
  return object;
}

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
  if (!match.evidence.empty()) object.text("evidence", match.evidence);
  return object;
}

JsonObject upload_json(const UploadFacts& upload) {
  JsonObject object;
  object.text("upload", upload.entry.full_path)
      .text("file_name", upload.entry.file_name)
      .text("base_name", upload.entry.base_name)
      .object("on_disk", resolution_json(upload.resolution));
  if (!upload.decision) {
    object.text("decision", "stop").text("reason", "area-list-denied").null("found");
  } else {
    object.text("decision", verdict_name(upload.decision->verdict))
        .text("reason", reason_name(upload.decision->reason));
    if (!upload.decision->note.empty()) object.text("note", upload.decision->note);
    if (upload.decision->found) {
      object.object("found", match_json(*upload.decision->found));
    } else {
      object.null("found");
    }
  }
  if (upload.listing_entries) {
    object.number("listing_lines", *upload.listing_entries);
  } else {
    object.null("listing_lines");
  }
  return object;
}

}  // namespace

int check_host_json(const CheckSetting& setting, std::ostream& out, std::ostream& errors) {
  const CheckFacts facts = gather_check_facts(setting);
  const CheckMessages messages = check_messages(facts);
  write_messages(messages, errors);
  out << check_json(facts, messages);
  return check_status(messages);
}

std::string check_json(const CheckFacts& facts, const CheckMessages& messages) {
  JsonObject document;
  document.text("directory", facts.linux_directory).object("settings", settings_json(facts.policy));
  document.text_or_null("stamp", facts.stamp);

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
          .object("on_disk", resolution_json(area.resolution));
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

  if (facts.uploads_scanned) {
    std::vector<JsonObject> uploads;
    for (const UploadFacts& upload : facts.uploads) {
      if (upload.is_upload) uploads.push_back(upload_json(upload));
    }
    document.objects("uploads", uploads);
  } else {
    document.null("uploads");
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
