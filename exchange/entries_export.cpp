// The entries export: the entries file of a period and its file-name label.
#include "exchange/detail/chosen_file.hpp"
#include "exchange/export.hpp"
#include "exchange/pdf/pdf.hpp"
#include "exchange/report_export.hpp"
#include "records/time/periods.hpp"
#include "state/messages.hpp"
#include "store/work_folders.hpp"

namespace th::exchange {
namespace {

Result<std::string> text_answer(std::string_view text) {
  json::Writer writer;
  writer.string(text);
  return writer.take();
}

// What every entries writer may read; each takes what its format needs.
struct EntriesFile {
  std::string_view title;
  const records::Zone& zone;
  const std::vector<std::string>& column_keys;  // XLSX and PDF
  bool byte_order_mark;                         // CSV
  bool payment_codes;                           // XLSX and PDF: the rows are in several currencies
  int fd;                                       // the temporary file being filled
  const std::filesystem::path& temporary;       // the same, for a writer that opens it itself
};

// One entries file written as the rows come, so memory does not grow with them.
class EntriesOutput {
 public:
  virtual ~EntriesOutput() = default;
  virtual Status add(const records::ReportRow& row) = 0;
  virtual Status finish() = 0;
  virtual std::uint64_t cells_cut() const { return 0; }
};

// Bytes handed to the file a megabyte at a time: the writers give them in small pieces.
class FileSink {
 public:
  explicit FileSink(int fd) : fd_(fd) { buffer_.reserve(kPiece + 64 * 1024); }
  Status write(std::string_view bytes) {
    buffer_.append(bytes);
    return buffer_.size() >= kPiece ? flush() : Status{};
  }
  Status flush() {
    Status written = store::write_all(fd_, buffer_);
    buffer_.clear();
    return written;
  }
  std::string& buffer() { return buffer_; }

 private:
  static constexpr std::size_t kPiece = 1 << 20;
  int fd_;
  std::string buffer_;
};

// The CSV's lines go straight into the sink's buffer.
class CsvOutput final : public EntriesOutput {
 public:
  explicit CsvOutput(const EntriesFile& f) : sink_(f.fd), lines_(f.zone) {
    append_entries_csv_header(sink_.buffer(), f.byte_order_mark);
  }
  Status add(const records::ReportRow& row) override {
    lines_.append_row(sink_.buffer(), row);
    return sink_.write({});
  }
  Status finish() override { return sink_.flush(); }

 private:
  FileSink sink_;
  EntriesCsvLines lines_;
};

class XlsxOutput final : public EntriesOutput {
 public:
  explicit XlsxOutput(EntriesXlsxStream stream) : stream_(std::move(stream)) {}
  Status add(const records::ReportRow& row) override { return stream_.add(row); }
  Status finish() override { return stream_.finish(); }
  std::uint64_t cells_cut() const override { return stream_.cells_cut(); }

 private:
  EntriesXlsxStream stream_;
};

// The canvas hands each page over as the next begins.
class PdfOutput final : public EntriesOutput {
 public:
  PdfOutput(std::unique_ptr<FileSink> sink, std::unique_ptr<PdfCanvas> canvas, EntriesPdf pdf)
      : sink_(std::move(sink)), canvas_(std::move(canvas)), pdf_(std::move(pdf)) {}
  Status add(const records::ReportRow& row) override {
    pdf_.add(row);
    return {};
  }
  Status finish() override {
    auto saved = pdf_.finish();
    if (!saved) return fail(std::move(saved).error());
    return sink_->flush();
  }

 private:
  std::unique_ptr<FileSink> sink_;
  std::unique_ptr<PdfCanvas> canvas_;
  EntriesPdf pdf_;
};

using OpenedOutput = Result<std::unique_ptr<EntriesOutput>>;

OpenedOutput csv_file(const EntriesFile& f) { return std::make_unique<CsvOutput>(f); }
OpenedOutput xlsx_file(const EntriesFile& f) {
  EntriesXlsxStream stream = TH_TRY(EntriesXlsxStream::start(f.temporary, f.zone, f.column_keys, f.payment_codes));
  return std::make_unique<XlsxOutput>(std::move(stream));
}
OpenedOutput pdf_file(const EntriesFile& f) {
  auto sink = std::make_unique<FileSink>(f.fd);
  std::unique_ptr<PdfCanvas> canvas =
      new_pdf_stream(f.title, [to = sink.get()](std::string_view bytes) { return to->write(bytes); });
  EntriesPdf pdf = TH_TRY(EntriesPdf::start(*canvas, f.title, f.zone, f.column_keys, f.payment_codes));
  return std::make_unique<PdfOutput>(std::move(sink), std::move(canvas), std::move(pdf));
}

// The export formats by their exact (case-sensitive) name: a new format is one row.
struct ExportFormat {
  std::string_view name;
  OpenedOutput (*open)(const EntriesFile&);
  bool shows_payments;  // the CSV has no payment cell
};
constexpr ExportFormat kExportFormats[] = {
    {"", csv_file, false},          {"csv", csv_file, false},  {"pdf", pdf_file, true},
    {"toggl_csv", csv_file, false}, {"xlsx", xlsx_file, true},
};

const ExportFormat* find_export_format(std::string_view name) {
  for (const ExportFormat& format : kExportFormats) {
    if (format.name == name) return &format;
  }
  return nullptr;
}

}  // namespace

std::string written_rows_answer(std::uint64_t rows, std::uint64_t cells_cut) {
  json::Writer writer;
  if (cells_cut == 0) {
    writer.unsigned_integer(rows);
  } else {
    writer.begin_object();
    writer.key("rows").unsigned_integer(rows);
    writer.key("cells_cut").unsigned_integer(cells_cut);
    writer.end_object();
  }
  return writer.take();
}

Result<std::string> export_period_suffix(store::Connection& db, const std::string& user_id, const std::string& preset,
                                         const std::optional<std::string>& start_date,
                                         const std::optional<std::string>& end_date) {
  const records::Zone zone = user_timezone(db, user_id);
  auto period = period_from_args(db, user_id, preset, start_date, end_date, db.clock().now());
  if (!period) return std::unexpected(std::move(period).error());
  return text_answer(records::period_file_label(preset, period->start, period->end, zone, db.clock()));
}

Result<std::string> export_report(store::Connection& db, const records::Config& config,
                                  const std::filesystem::path& data_dir, const ExportRequest& request,
                                  const store::WriteFault& fault, const records::ProgressReporter& progress) {
  const bool byte_order_mark = config.export_utf8_bom;
  // The signed-in user's zone dates every row, also another user's export.
  const records::Zone zone = records::parse_timezone(TH_TRY(viewer_timezone(db, config)));
  const std::vector<std::string>& column_keys = request.columns ? *request.columns : config.export_columns;

  records::report(progress, records::steps::reading);
  const std::optional<CustomDates> dates = custom_dates(request.start_date, request.end_date);
  const ReportScope scope{
      .user_id = request.user_id, .zone = zone, .preset = request.preset, .dates = dates, .filters = request.filters};
  const bool any = TH_TRY(has_report_rows(db, scope));
  if (!any) return fail_text(state::tr("error.no_entries_period"));
  auto period =
      period_from_args(db, request.user_id, request.preset, request.start_date, request.end_date, db.clock().now());
  if (!period) return std::unexpected(std::move(period).error());

  const ExportFormat* format = find_export_format(request.format);
  if (format == nullptr) {
    return fail_text(state::tr_args("error.unknown_export_format", {{"other", request.format}}));
  }
  const std::string title = entries_title(request.preset, period->start, period->end, zone);
  bool payment_codes = false;
  if (format->shows_payments) {
    const std::size_t currencies = TH_TRY(count_payment_currencies(db, scope));
    payment_codes = currencies > 1;
  }
  records::report(progress, records::steps::writing);
  // The rows go into the temporary file as they are read; a failure leaves the old file.
  std::uint64_t rows = 0;
  std::uint64_t cells_cut = 0;
  auto fill = [&](int fd, const std::filesystem::path& temporary) -> Status {
    std::unique_ptr<EntriesOutput> output =
        TH_TRY(format->open({title, zone, column_keys, byte_order_mark, payment_codes, fd, temporary}));
    rows = TH_TRY(for_each_report_row(
        db, scope, [&](const records::ReportRow& row) { return output->add(row); },
        format->shows_payments ? RowPayments::priced : RowPayments::unpriced));
    TH_TRY_VOID(output->finish());
    cells_cut = output->cells_cut();
    return {};
  };
  // Its unfinished file is noted, so that the next start removes what a kill left beside the target.
  const std::filesystem::path note = data_dir / store::kUnfinishedWriteNote;
  if (auto written = store::replace_file_with(request.path, fill, fault, store::user_document_noted(note)); !written) {
    return fail_text(detail::chosen_file_failure(written.error()));
  }
  records::report(progress, records::steps::finishing);
  return written_rows_answer(rows, cells_cut);
}

Result<std::string> export_toggl_csv(store::Connection& db, const records::Config& config,
                                     const std::filesystem::path& data_dir, const TogglCsvRequest& request,
                                     const records::ProgressReporter& progress) {
  ExportRequest entries;
  entries.user_id = request.user_id;
  entries.format = "toggl_csv";
  entries.preset = request.preset;
  entries.path = request.path;
  return export_report(db, config, data_dir, entries, {}, progress);
}

}  // namespace th::exchange
