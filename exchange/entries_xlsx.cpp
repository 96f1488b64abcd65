// The entries workbook: one sheet with the chosen columns, a bold header and one row per entry, dates, times,
// durations and payments as numbers a spreadsheet can add up.
#include <algorithm>
#include <chrono>
#include <map>

#include "exchange/detail/texts.hpp"
#include "exchange/detail/xlsx_book.hpp"
#include "exchange/export.hpp"
#include "exchange/report.hpp"
#include "records/payments.hpp"
#include "state/messages.hpp"

namespace th::exchange {

using detail::xlsx_error;

namespace {

using detail::fit_cell;

// A spreadsheet counts days from 1899-12-30 (its day 0); 1970-01-01 is day 25569.
constexpr double kSpreadsheetUnixDay = 25569;
// A time value is a fraction of a day, so seconds are divided by this: 6 hours are 21600 / 86400 =
// 0.25.
constexpr double kSecondsPerDay = 86400;

// How a typed column's cells are kept: a date or a time of day in the
// export's zone, a length of time, or an amount.
enum class CellKind { text, date, time_of_day, duration, payment };

// Keys not named here, such as tags and billable, fall through to text and are written as
// shown_cell words them.
CellKind kind_of(std::string_view key) {
  if (key == "start_date" || key == "end_date") return CellKind::date;
  if (key == "start_time" || key == "end_time") return CellKind::time_of_day;
  if (key == "duration") return CellKind::duration;
  if (key == "payment") return CellKind::payment;
  return CellKind::text;
}

// The one sheet: the bold headings with their widths, then a row per entry that passes the row check.
class EntriesSheet {
 public:
  // Writes the headings into row 0 and makes the shared formats once, so add only has to fill
  // rows. Sheet columns follow the chosen order: the keys duration, user give columns_ {12, 0},
  // and sheet column 0 then holds durations.
  static Result<EntriesSheet> start(detail::XlsxBook& workbook, const records::Zone& zone,
                                    const std::vector<std::string>& column_keys, bool payment_codes) {
    EntriesSheet s(workbook.get(), zone, resolve_export_columns(column_keys), payment_codes);
    s.sheet_ = workbook_add_worksheet(workbook.get(), detail::xlsx_text(state::tr("sheet.entries")).c_str());
    lxw_format* bold = workbook_add_format(workbook.get());
    s.date_ = s.number_format("yyyy-mm-dd");
    s.time_ = s.number_format("hh:mm:ss");
    // Hours go on past 24: a length of time, not a time of day.
    s.duration_ = s.number_format("[hh]:mm:ss");
    // One check covers the sheet and the formats made so far, before any of them is used;
    // number_format hands a null on instead of failing itself.
    if (s.sheet_ == nullptr || bold == nullptr || s.date_ == nullptr || s.time_ == nullptr || s.duration_ == nullptr) {
      return fail(xlsx_error(LXW_ERROR_MEMORY_MALLOC_FAILED));
    }
    format_set_bold(bold);
    for (std::size_t i = 0; i < s.columns_.size(); ++i) {
      const ExportColumn& column = kExportColumns[s.columns_[i]];
      const auto col = static_cast<lxw_col_t>(i);
      const std::string heading = detail::xlsx_text(export_heading(s.columns_[i]));
      if (lxw_error e = worksheet_write_string(s.sheet_, 0, col, heading.c_str(), bold)) return fail(xlsx_error(e));
      if (lxw_error e = worksheet_set_column(s.sheet_, col, col, column.width, nullptr)) return fail(xlsx_error(e));
    }
    return s;
  }

  // A row that fails the check counts as success and leaves counter_ where it was, so the sheet
  // gets no blank line for it.
  Status add(const records::ReportRow& row) {
    if (!validate_export_row(row)) return {};
    // Checked here too: a row of empty cells would pass the limit silently.
    if (counter_ >= LXW_ROW_MAX) return fail(xlsx_error(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE));
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      const auto col = static_cast<lxw_col_t>(i);
      const std::size_t column = columns_[i];
      if (lxw_error e = typed_cell(kind_of(kExportColumns[column].key), column, row, col)) return fail(xlsx_error(e));
    }
    // Moves on only after all the row's cells went through; an error above returns with counter_
    // still at that row.
    ++counter_;
    return {};
  }

  std::uint64_t cells_cut() const { return cells_cut_; }

 private:
  EntriesSheet(lxw_workbook* workbook, const records::Zone& zone, std::vector<std::size_t> columns, bool payment_codes)
      : workbook_(workbook), zone_(zone), columns_(std::move(columns)), payment_codes_(payment_codes) {}

  // Null when the format could not be made; callers must check. The workbook owns the format, so
  // nothing here frees it.
  lxw_format* number_format(const std::string& pattern) {
    lxw_format* format = workbook_add_format(workbook_);
    if (format != nullptr) format_set_num_format(format, pattern.c_str());
    return format;
  }

  // Writes one cell of row counter_. A missing payment or an empty text writes nothing and still
  // returns LXW_NO_ERROR.
  lxw_error typed_cell(CellKind kind, std::size_t column, const records::ReportRow& row, lxw_col_t col) {
    // Matters only to the date and time kinds, whose keys begin with start or end; the other kinds
    // ignore instant.
    const bool at_start = kExportColumns[column].key.starts_with("start");
    const records::Instant instant = at_start ? row.start : row.end;
    switch (kind) {
      case CellKind::date: {
        // The day is taken after the shift to local time, so an entry near midnight gets its local
        // date. floor also keeps days before 1970 right: 1969-12-31 18:00 is day -1, written as
        // 25568, where truncation would give day 0.
        const auto day = std::chrono::floor<std::chrono::days>(records::utc_to_local(zone_, instant).local());
        return worksheet_write_number(sheet_, counter_, col,
                                      static_cast<double>(day.time_since_epoch().count()) + kSpreadsheetUnixDay, date_);
      }
      case CellKind::time_of_day: {
        const records::LocalDateTime local = records::utc_to_local(zone_, instant).local();
        // Seconds since local midnight, fractions dropped: 18:00:00 gives 64800, stored as 0.75.
        const auto seconds =
            std::chrono::floor<std::chrono::seconds>(local - std::chrono::floor<std::chrono::days>(local));
        return worksheet_write_number(sheet_, counter_, col, static_cast<double>(seconds.count()) / kSecondsPerDay,
                                      time_);
      }
      case CellKind::duration:
        // Unlike a time of day this may pass 1: 36 hours are 129600 seconds, stored as 1.5 and
        // shown as 36:00:00.
        return worksheet_write_number(sheet_, counter_, col,
                                      static_cast<double>(detail::whole_seconds(row.start, row.end)) / kSecondsPerDay,
                                      duration_);
      case CellKind::payment: {
        if (!row.payment) return LXW_NO_ERROR;
        lxw_format* format = money(row.currency);
        if (format == nullptr) return LXW_ERROR_MEMORY_MALLOC_FAILED;
        // The stored number itself is rounded, not just its display, so sums add the amounts as
        // shown. The currency appears only through the format.
        return worksheet_write_number(sheet_, counter_, col, records::round_to_minor_unit(*row.payment, row.currency),
                                      format);
      }
      case CellKind::text: break;
    }
    std::string text = shown_cell(column, row, zone_, payment_codes_);
    if (text.empty()) return LXW_NO_ERROR;
    // fit_cell shortens the text in place and tells whether it had to, so the count must be taken
    // before the write.
    if (fit_cell(text)) ++cells_cut_;
    return worksheet_write_string(sheet_, counter_, col, text.c_str(), nullptr);
  }

  // One format per currency met, made at its first amount.
  lxw_format* money(const std::string& currency) {
    auto found = money_.find(currency);
    if (found != money_.end()) return found->second;
    lxw_format* format = number_format(detail::xlsx_money_format(currency));
    // A failed format is not kept, so a found entry is never null and a later payment in that
    // currency tries again.
    if (format != nullptr) money_.emplace(currency, format);
    return format;
  }

  lxw_workbook* workbook_;
  // Held by reference: the zone must outlive the sheet, since every date and time cell reads it.
  const records::Zone& zone_;
  std::vector<std::size_t> columns_;
  bool payment_codes_;
  lxw_worksheet* sheet_ = nullptr;
  lxw_format* date_ = nullptr;
  lxw_format* time_ = nullptr;
  lxw_format* duration_ = nullptr;
  std::map<std::string, lxw_format*, std::less<>> money_;
  // Row 0 holds the headings, so entries start at 1.
  lxw_row_t counter_ = 1;
  std::uint64_t cells_cut_ = 0;
};

}  // namespace

// The sheet keeps raw pointers into the workbook, so the two are stored and moved together. The
// workbook is declared first and is therefore destroyed last.
struct EntriesXlsxStream::Book {
  detail::XlsxBook workbook;
  EntriesSheet sheet;
};

EntriesXlsxStream::EntriesXlsxStream(std::unique_ptr<Book> book) : book_(std::move(book)) {}
EntriesXlsxStream::EntriesXlsxStream(EntriesXlsxStream&&) noexcept = default;
EntriesXlsxStream& EntriesXlsxStream::operator=(EntriesXlsxStream&&) noexcept = default;
// Defaulted here, where Book is complete; unique_ptr could not delete it from the header's forward
// declaration.
EntriesXlsxStream::~EntriesXlsxStream() = default;

Result<EntriesXlsxStream> EntriesXlsxStream::start(const std::filesystem::path& path, const records::Zone& zone,
                                                   const std::vector<std::string>& column_keys, bool payment_codes) {
  detail::XlsxBook workbook = TH_TRY(detail::XlsxBook::create_streamed("xlsx", path));
  EntriesSheet sheet = TH_TRY(EntriesSheet::start(workbook, zone, column_keys, payment_codes));
  return EntriesXlsxStream(std::make_unique<Book>(Book{std::move(workbook), std::move(sheet)}));
}

Status EntriesXlsxStream::add(const records::ReportRow& row) { return book_->sheet.add(row); }

// Call once after the last add: saving is what completes the file, and its error is the caller's
// only word that this failed.
Status EntriesXlsxStream::finish() { return book_->workbook.save(); }

std::uint64_t EntriesXlsxStream::cells_cut() const { return book_->sheet.cells_cut(); }

}  // namespace th::exchange
