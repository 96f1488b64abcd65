// Records that commands of the shell, the command layer and data exchange answer
// or send as progress messages. Written only; their values are set by the code
// that fills them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/config.hpp"
#include "records/json/json.hpp"
#include "records/time/time.hpp"

namespace th::records {

// The answer of auth_status for one user.
struct AuthStatus {
  bool has_password = false;
  bool has_pin = false;
  std::int64_t user_count = 0;
};

// The answer of check_server_connection.
struct ServerCheck {
  std::string status{};  // "conn.ok", "conn.unauthorized", ...
  std::string url{};
  std::optional<std::uint16_t> http_status{};  // none when no answer came
  std::string detail{};
  std::uint64_t elapsed_ms = 0;
};

// A progress message of bulk_delete_period.
struct ProgressCounts {
  std::uint64_t processed = 0;
  std::uint64_t total = 0;
};

// The answer of foreign_data when another installation's data is found.
struct ForeignData {
  std::string source{};
  std::string dir{};
  std::string db_path{};
  std::int64_t users = 0;
  std::int64_t entries = 0;
  bool has_config = false;
  std::optional<std::string> modified_at{};
  // Its database is held by another program: the counts could not be read.
  bool in_use = false;
};

// The answer of import_foreign_data.
struct ForeignImportResult {
  bool imported = false;
  bool copied_db = false;
  bool copied_config = false;
  std::string source{};
  std::optional<std::string> backup_path{};
};

// A name with its colour: one tag of a report row.
struct NamedColor {
  std::string name{};
  std::optional<std::string> color{};
};

// One element of the report_rows answer. `start` and `end` are written in
// RFC 3339 with the letter Z and a fraction only when not zero.
struct ReportRow {
  std::string user{};
  std::string email{};
  std::string client{};
  std::string project{};
  std::string task{};
  std::string description{};
  bool billable = false;
  std::optional<double> payment{};
  std::string currency{};
  Instant start{};
  Instant end{};
  std::vector<NamedColor> tags{};
  std::string author{};
  std::string author_id{};
  std::optional<std::string> author_color{};
  // Another person's entry whose payment comes from the viewer's own default
  // rate: what it shows depends on who looks.
  bool at_viewer_rate = false;
};

// The answer of import_toggl_csv.
// One reason rows of an import were skipped for: how many, and the file
// lines of the first few, so the user can find them.
struct ImportSkips {
  std::string reason{};
  std::uint64_t rows = 0;
  std::vector<std::uint64_t> lines{};
};

struct ImportResult {
  std::uint64_t imported = 0;
  std::uint64_t skipped = 0;
  std::uint64_t mapped = 0;
  std::uint64_t clients_created = 0;
  std::uint64_t projects_created = 0;
  std::uint64_t tags_created = 0;
  // Written only when there is something to tell: reasons in a fixed order,
  // the number of cells whose NUL characters were dropped, and the two below.
  std::vector<ImportSkips> skip_reasons{};
  std::uint64_t texts_cleaned = 0;
  // Entries imported that last more than 24 hours, and rows whose Duration
  // and End cells disagree (the Duration is what counts).
  std::uint64_t long_entries = 0;
  std::uint64_t duration_mismatches = 0;
  // Rows imported by their End because their Duration cell did not read
  // (`reason` stays empty), and entries whose start lies in an hour the
  // clocks showed twice that nothing in the file placed, read as its first pass.
  ImportSkips unreadable_durations{};
  std::uint64_t repeated_hour_first_pass = 0;
};

// A progress message of the Toggl CSV import.
struct ImportProgress {
  std::uint64_t processed = 0;
  std::uint64_t total = 0;
  std::uint64_t imported = 0;
  std::uint64_t skipped = 0;
};

// One element of the import_csv_users answer.
struct CsvUser {
  std::string key{};
  std::string user{};
  std::string email{};
  std::uint64_t count = 0;
};

void write_json(json::Writer& writer, const AuthStatus& status);
void write_json(json::Writer& writer, const ServerCheck& check);
void write_json(json::Writer& writer, const ProgressCounts& counts);
void write_json(json::Writer& writer, const ForeignData& data);
void write_json(json::Writer& writer, const ForeignImportResult& result);
void write_json(json::Writer& writer, const NamedColor& named);
void write_json(json::Writer& writer, const ReportRow& row);
void write_json(json::Writer& writer, const ImportResult& result);
void write_json(json::Writer& writer, const ImportProgress& progress);
void write_json(json::Writer& writer, const CsvUser& user);

}  // namespace th::records
