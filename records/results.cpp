// Writers of the command result records.
#include "records/results.hpp"

#include "records/json/field_table.hpp"

namespace th::records {
namespace {

using json::field_table::field;
using json::field_table::fields;

// Each table pairs a JSON key with a member pointer, and its order is the key order of the object
// written. A member added to the struct stays out of the JSON until it gets a field here, and
// renaming a key here changes what the receiver reads without any compile error.
constexpr auto kAuthStatusFields =
    fields(field("has_password", &AuthStatus::has_password), field("has_pin", &AuthStatus::has_pin),
           field("user_count", &AuthStatus::user_count));

constexpr auto kServerCheckFields =
    fields(field("status", &ServerCheck::status), field("url", &ServerCheck::url),
           field("http_status", &ServerCheck::http_status), field("detail", &ServerCheck::detail),
           field("elapsed_ms", &ServerCheck::elapsed_ms));

constexpr auto kProgressCountsFields =
    fields(field("processed", &ProgressCounts::processed), field("total", &ProgressCounts::total));

// in_use qualifies users and entries: both start at 0, so a 0 counts as a real count only while
// in_use is false.
constexpr auto kForeignDataFields =
    fields(field("source", &ForeignData::source), field("dir", &ForeignData::dir),
           field("db_path", &ForeignData::db_path), field("users", &ForeignData::users),
           field("entries", &ForeignData::entries), field("has_config", &ForeignData::has_config),
           field("modified_at", &ForeignData::modified_at), field("in_use", &ForeignData::in_use));

constexpr auto kForeignImportFields =
    fields(field("imported", &ForeignImportResult::imported), field("copied_db", &ForeignImportResult::copied_db),
           field("copied_config", &ForeignImportResult::copied_config), field("source", &ForeignImportResult::source),
           field("backup_path", &ForeignImportResult::backup_path));

// Also the form of each tag in a report row, since the ReportRow writer calls the NamedColor
// overload; a change here shows in both.
constexpr auto kNamedColorFields = fields(field("name", &NamedColor::name), field("color", &NamedColor::color));

// Begins with the same two keys as kProgressCountsFields and adds how the processed rows split, so
// the two tables should keep those keys alike.
constexpr auto kImportProgressFields =
    fields(field("processed", &ImportProgress::processed), field("total", &ImportProgress::total),
           field("imported", &ImportProgress::imported), field("skipped", &ImportProgress::skipped));

constexpr auto kCsvUserFields = fields(field("key", &CsvUser::key), field("user", &CsvUser::user),
                                       field("email", &CsvUser::email), field("count", &CsvUser::count));

}  // namespace

void write_json(json::Writer& w, const AuthStatus& s) { json::field_table::write_object(w, s, kAuthStatusFields); }

void write_json(json::Writer& w, const ServerCheck& c) { json::field_table::write_object(w, c, kServerCheckFields); }

void write_json(json::Writer& w, const ProgressCounts& p) {
  json::field_table::write_object(w, p, kProgressCountsFields);
}

void write_json(json::Writer& w, const ForeignData& d) { json::field_table::write_object(w, d, kForeignDataFields); }

void write_json(json::Writer& w, const ForeignImportResult& r) {
  json::field_table::write_object(w, r, kForeignImportFields);
}

void write_json(json::Writer& w, const NamedColor& n) { json::field_table::write_object(w, n, kNamedColorFields); }

// By hand: its start and end are instants, written in the one text form this
// answer uses (the letter Z, a fraction only when not zero).
void write_json(json::Writer& w, const ReportRow& r) {
  // at_viewer_rate is left out of the object on purpose of this list: only members named here are
  // written, so a new member of ReportRow needs its own line.
  w.begin_object();
  w.key("user").string(r.user);
  w.key("email").string(r.email);
  w.key("client").string(r.client);
  w.key("project").string(r.project);
  w.key("task").string(r.task);
  w.key("description").string(r.description);
  w.key("billable").boolean(r.billable);
  w.key("payment").optional_floating(r.payment);
  w.key("currency").string(r.currency);
  w.key("start").string(timestamp_text(r.start, UtcSuffix::letter_z));
  w.key("end").string(timestamp_text(r.end, UtcSuffix::letter_z));
  // The array is opened and closed even for a row with no tags, which gives an empty list and not
  // a missing key.
  w.key("tags").begin_array();
  for (const auto& tag : r.tags) write_json(w, tag);
  w.end_array();
  w.key("author").string(r.author);
  w.key("author_id").string(r.author_id);
  w.key("author_color").optional_string(r.author_color);
  w.end_object();
}

// By hand: the skips are written in two shapes, with their reason in the list
// and without it as unreadable_durations.
void write_json(json::Writer& w, const ImportResult& r) {
  // These six counts are written even when zero; the keys after them appear only when they have
  // something to tell.
  w.begin_object();
  w.key("imported").unsigned_integer(r.imported);
  w.key("skipped").unsigned_integer(r.skipped);
  w.key("mapped").unsigned_integer(r.mapped);
  w.key("clients_created").unsigned_integer(r.clients_created);
  w.key("projects_created").unsigned_integer(r.projects_created);
  w.key("tags_created").unsigned_integer(r.tags_created);
  auto rows_and_lines = [&w](const ImportSkips& skips) {
    w.key("rows").unsigned_integer(skips.rows);
    w.key("lines").begin_array();
    for (std::uint64_t line : skips.lines) w.unsigned_integer(line);
    w.end_array();
  };
  // With no reasons the key is missing altogether, unlike the tags of a report row, so a receiver
  // must accept its absence.
  if (!r.skip_reasons.empty()) {
    w.key("skip_reasons").begin_array();
    for (const ImportSkips& skips : r.skip_reasons) {
      w.begin_object();
      w.key("reason").string(skips.reason);
      rows_and_lines(skips);
      w.end_object();
    }
    w.end_array();
  }
  // Each count is tested on its own: 3 cleaned texts and 0 long entries give texts_cleaned and no
  // long_entries key.
  if (r.texts_cleaned > 0) w.key("texts_cleaned").unsigned_integer(r.texts_cleaned);
  if (r.long_entries > 0) w.key("long_entries").unsigned_integer(r.long_entries);
  if (r.duration_mismatches > 0) w.key("duration_mismatches").unsigned_integer(r.duration_mismatches);
  // The row count decides, not the lines, and the reason is not written because the key itself
  // names it.
  if (r.unreadable_durations.rows > 0) {
    w.key("unreadable_durations").begin_object();
    rows_and_lines(r.unreadable_durations);
    w.end_object();
  }
  if (r.repeated_hour_first_pass > 0) w.key("repeated_hour_first_pass").unsigned_integer(r.repeated_hour_first_pass);
  w.end_object();
}

void write_json(json::Writer& w, const ImportProgress& p) {
  json::field_table::write_object(w, p, kImportProgressFields);
}

void write_json(json::Writer& w, const CsvUser& u) { json::field_table::write_object(w, u, kCsvUserFields); }

}  // namespace th::records
