// Entry exports: the column table, the cell texts, the Toggl-layout CSV file and the XLSX workbook (the PDF is in pdf.hpp).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "records/base/error.hpp"
#include "records/results.hpp"
#include "records/time/time.hpp"

namespace th::exchange {

// One of the fourteen columns an XLSX or PDF export may show.
struct ExportColumn {
  std::string_view key;          // what the interface sends and config.json stores
  std::string_view label;        // the English heading (the fixed CSV header's words)
  float width;                   // XLSX: character units; PDF: relative (they sum to 276)
  std::string_view heading_key;  // the message of the heading the XLSX and the PDF show
};

inline constexpr std::array<ExportColumn, 14> kExportColumns = {{
    {"user", "User", 24, "export.col_user"},
    {"email", "Email", 28, "export.col_email"},
    {"client", "Client", 20, "export.col_client"},
    {"project", "Project", 22, "export.col_project"},
    {"task", "Task", 30, "export.col_task"},
    {"description", "Description", 34, "export.col_description"},
    {"billable", "Billable", 11, "export.col_billable"},
    {"payment", "Payment", 15, "export.col_payment"},
    {"start_date", "Start date", 17, "export.col_start_date"},
    {"start_time", "Start time", 12, "export.col_start_time"},
    {"end_date", "End date", 17, "export.col_end_date"},
    {"end_time", "End time", 12, "export.col_end_time"},
    {"duration", "Duration", 12, "export.col_duration"},
    {"tags", "Tags", 22, "export.col_tags"},
}};

// The heading of column `column` in the exporting user's language.
std::string export_heading(std::size_t column);
// The title of an entries PDF: what it lists and the local days it covers
// ("Time entries, 2026-12-01 – 2026-12-25"), in the user's language.
std::string entries_title(std::string_view preset, records::Instant start, records::Instant end,
                          const records::Zone& zone);

// The fourteen keys in table order: what an empty column choice stores.
std::vector<std::string> all_export_column_keys();

// Column numbers for the keys: exact matches in the given order, unknown keys
// skipped, a repeat kept at its first place; all fourteen when none is known.
std::vector<std::size_t> resolve_export_columns(const std::vector<std::string>& keys);

// The text of column `column` (0 to 13) for a row, dates and times in `zone`.
std::string export_cell(std::size_t column, const records::ReportRow& row, const records::Zone& zone);
// export_cell as a person reads it in the XLSX and the PDF: the billable flag
// in the user's language, and the row's currency code after a payment's
// amount when `payment_codes` ("12.50 EUR", rows in more than one currency).
std::string shown_cell(std::size_t column, const records::ReportRow& row, const records::Zone& zone,
                       bool payment_codes);
// Whether the rows' payments are in more than one currency (rows failing the row check aside).
bool several_payment_currencies(const std::vector<records::ReportRow>& rows);
// The tag names in the row's order, joined by ", ".
std::string join_tags(const records::ReportRow& row);

// What a written file answers: its row count as ever, and with the texts cut
// to a cell's size when there were any ({"rows": N, "cells_cut": K}).
std::string written_rows_answer(std::uint64_t rows, std::uint64_t cells_cut);

// --- CSV in the Toggl layout: thirteen fixed columns, every cell quoted, CRLF ---

inline constexpr std::string_view kCsvHeader =
    "\"User\",\"Email\",\"Client\",\"Project\",\"Task\",\"Description\",\"Billable\",\"Start date\",\"Start "
    "time\",\"End date\",\"End time\",\"Duration\",\"Tags\"";
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// Appends the text with its quotes doubled, the whole wrapped in quotes;
// nothing else changes.
void append_csv_quoted(std::string& out, std::string_view text);

// A spreadsheet opening a CSV file runs a cell that starts with = + - @, a
// tab or a carriage return as a formula. Such a text gets a leading ' in
// every CSV the program writes, and so does a text that would otherwise read
// back as one so guarded ("'=x"); the importer takes exactly that ' off again.
bool needs_formula_guard(std::string_view text);
// The cell as it was before the guard: one leading ' dropped where the rest needs the guard.
std::string_view without_formula_guard(std::string_view cell);
// The file as rows come: the byte order mark when wanted and the header,
// then each row's line with its CR LF (nothing for a row that fails the row check).
void append_entries_csv_header(std::string& out, bool byte_order_mark);
class EntriesCsvLines {
 public:
  // The zone dates every row; it must outlive the writer.
  explicit EntriesCsvLines(const records::Zone& zone) : zone_(zone) {}
  void append_row(std::string& out, const records::ReportRow& row);

 private:
  void append_date_and_time(std::string& out, records::Instant instant);

  const records::Zone& zone_;
  // The local day of the last date cell and its text: rows come by the day,
  // and making the text once a day in place of twice a row saves about 8 of
  // the 330 ms the CSV export of 100,000 rows takes.
  std::chrono::local_days day_ = std::chrono::local_days::min();
  std::string day_text_;
};

// --- XLSX ---

// The entries workbook written as rows come, straight into the file at `path`
// with the sheet's rows going to a private folder as they are added (inline
// texts in place of a shared table), so memory does not grow with the rows.
// A text over a cell's 32,767 characters is cut to fit, ending in "…", and
// counted in cells_cut. The XLSX writer's error otherwise (more rows than a
// sheet holds, a failed save). `finish` completes the file; nothing else is kept.
class EntriesXlsxStream {
 public:
  static Result<EntriesXlsxStream> start(const std::filesystem::path& path, const records::Zone& zone,
                                         const std::vector<std::string>& column_keys, bool payment_codes);
  Status add(const records::ReportRow& row);
  Status finish();
  std::uint64_t cells_cut() const;

  EntriesXlsxStream(EntriesXlsxStream&&) noexcept;
  EntriesXlsxStream& operator=(EntriesXlsxStream&&) noexcept;
  ~EntriesXlsxStream();

 private:
  struct Book;
  explicit EntriesXlsxStream(std::unique_ptr<Book> book);
  std::unique_ptr<Book> book_;
};

}  // namespace th::exchange
