// Writers of the command result records.
#include "records/results.hpp"

namespace th::records {
void write_json(json::Writer& w, const AuthStatus& s) {
  w.begin_object();
  w.key("has_password").boolean(s.has_password);
  w.key("has_pin").boolean(s.has_pin);
  w.key("user_count").integer(s.user_count);
  w.end_object();
}

void write_json(json::Writer& w, const ServerCheck& c) {
  w.begin_object();
  w.key("status").string(c.status);
  w.key("url").string(c.url);
  w.key("http_status");
  if (c.http_status) {
    w.unsigned_integer(*c.http_status);
  } else {
    w.null();
  }
  w.key("detail").string(c.detail);
  w.key("elapsed_ms").unsigned_integer(c.elapsed_ms);
  w.end_object();
}

void write_json(json::Writer& w, const ProgressCounts& p) {
  w.begin_object();
  w.key("processed").unsigned_integer(p.processed);
  w.key("total").unsigned_integer(p.total);
  w.end_object();
}

void write_json(json::Writer& w, const ForeignData& d) {
  w.begin_object();
  w.key("source").string(d.source);
  w.key("dir").string(d.dir);
  w.key("db_path").string(d.db_path);
  w.key("users").integer(d.users);
  w.key("entries").integer(d.entries);
  w.key("has_config").boolean(d.has_config);
  w.key("modified_at").optional_string(d.modified_at);
  w.key("in_use").boolean(d.in_use);
  w.end_object();
}

void write_json(json::Writer& w, const ForeignImportResult& r) {
  w.begin_object();
  w.key("imported").boolean(r.imported);
  w.key("copied_db").boolean(r.copied_db);
  w.key("copied_config").boolean(r.copied_config);
  w.key("source").string(r.source);
  w.key("backup_path").optional_string(r.backup_path);
  w.end_object();
}

void write_json(json::Writer& w, const NamedColor& n) {
  w.begin_object();
  w.key("name").string(n.name);
  w.key("color").optional_string(n.color);
  w.end_object();
}

void write_json(json::Writer& w, const ReportRow& r) {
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
  w.key("tags").begin_array();
  for (const auto& tag : r.tags) write_json(w, tag);
  w.end_array();
  w.key("author").string(r.author);
  w.key("author_id").string(r.author_id);
  w.key("author_color").optional_string(r.author_color);
  w.end_object();
}

void write_json(json::Writer& w, const ImportResult& r) {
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
  if (r.texts_cleaned > 0) w.key("texts_cleaned").unsigned_integer(r.texts_cleaned);
  if (r.long_entries > 0) w.key("long_entries").unsigned_integer(r.long_entries);
  if (r.duration_mismatches > 0) w.key("duration_mismatches").unsigned_integer(r.duration_mismatches);
  if (r.unreadable_durations.rows > 0) {
    w.key("unreadable_durations").begin_object();
    rows_and_lines(r.unreadable_durations);
    w.end_object();
  }
  if (r.repeated_hour_first_pass > 0) w.key("repeated_hour_first_pass").unsigned_integer(r.repeated_hour_first_pass);
  w.end_object();
}

void write_json(json::Writer& w, const ImportProgress& p) {
  w.begin_object();
  w.key("processed").unsigned_integer(p.processed);
  w.key("total").unsigned_integer(p.total);
  w.key("imported").unsigned_integer(p.imported);
  w.key("skipped").unsigned_integer(p.skipped);
  w.end_object();
}

void write_json(json::Writer& w, const CsvUser& u) {
  w.begin_object();
  w.key("key").string(u.key);
  w.key("user").string(u.user);
  w.key("email").string(u.email);
  w.key("count").unsigned_integer(u.count);
  w.end_object();
}

}  // namespace th::records
