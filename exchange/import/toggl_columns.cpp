// The Toggl file's header and names: columns found by name, cells read as the import compares and stores them.
#include <glib.h>

#include <algorithm>
#include <memory>

#include "exchange/export.hpp"
#include "exchange/import/detail/toggl_columns.hpp"
#include "exchange/import/import.hpp"
#include "records/text/text.hpp"
#include "state/messages.hpp"

namespace th::exchange {
namespace detail {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

struct GFreeDeleter {
  void operator()(gchar* text) const { g_free(text); }
};

}  // namespace

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string_view cell_of(const std::vector<std::string>& record, std::optional<std::size_t> column) {
  if (!column || *column >= record.size()) return {};
  return without_formula_guard(records::trim_unicode_white_space(record[*column]));
}

std::string name_text(std::string_view cell) {
  if (records::is_unicode_blank(cell)) return {};
  if (std::all_of(cell.begin(), cell.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::string(cell);  // ASCII is its own NFC
  }
  const std::unique_ptr<gchar, GFreeDeleter> normal(
      g_utf8_normalize(cell.data(), static_cast<gssize>(cell.size()), G_NORMALIZE_NFC));
  return normal ? std::string(normal.get()) : std::string(cell);
}

std::string name_key(std::string_view name) {
  return records::unicode_lowercase(records::without_invisible_format(name));
}

namespace {

// Header names listed in an error, at most this many: enough to see what the file is.
constexpr std::size_t kHeaderNamesShown = 20;

// The required columns the header lacks, the ones it has, and a word on the
// separator when the header reads as one cell holding semicolons.
Error missing_columns_error(const std::vector<std::string>& header, const std::vector<std::string_view>& missing) {
  std::string missing_text;
  for (std::string_view name : missing) {
    if (!missing_text.empty()) missing_text += ", ";
    missing_text += name;
  }
  std::string found_text;
  for (std::size_t i = 0; i < header.size() && i < kHeaderNamesShown; ++i) {
    if (i > 0) found_text += ", ";
    found_text += records::trim_unicode_white_space(header[i]);
  }
  if (header.size() > kHeaderNamesShown) found_text += ", …";
  const bool semicolons = header.size() == 1 && header.front().find(';') != std::string::npos;
  return Error::message(state::tr_args(semicolons ? "error.import_semicolons" : "error.import_no_columns",
                                       {{"missing", missing_text}, {"found", found_text}}));
}

// Every required column, for a header that does not read at all.
constexpr std::string_view kRequiredColumns[] = {"Client",      "Project",    "Task",
                                                 "Description", "Start date", "Start time"};

}  // namespace

Status check_header(std::string_view bytes) {
  CsvReader reader(bytes);
  std::vector<std::string> header;
  Result<bool> read = reader.next(header);
  if (read) return {};
  std::string_view line = bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
  line = line.substr(0, line.find_first_of("\r\n"));
  if (line.find(';') == std::string_view::npos || line.find('"') == std::string_view::npos) {
    return fail(std::move(read).error());
  }
  // The line as the file has it, cut after a semicolon, so never inside a character.
  constexpr std::size_t kHeaderBytesShown = 300;
  if (line.size() > kHeaderBytesShown) line = line.substr(0, line.rfind(';', kHeaderBytesShown) + 1);
  std::string missing_text;
  for (std::string_view name : kRequiredColumns) {
    if (!missing_text.empty()) missing_text += ", ";
    missing_text += name;
  }
  return fail_message(
      state::tr_args("error.import_semicolons", {{"missing", missing_text}, {"found", std::string(line)}}));
}

Result<Columns> find_columns(const std::vector<std::string>& header) {
  Columns c;
  c.count = header.size();
  std::vector<std::string_view> missing;
  auto required = [&](std::string_view name) {
    auto found = find_csv_column(header, name);
    if (!found) missing.push_back(name);
    return found;
  };
  c.client = required("Client");
  c.project = required("Project");
  c.task = required("Task");
  c.description = required("Description");
  c.start_date = required("Start date");
  c.start_time = required("Start time");
  c.billable = find_csv_column(header, "Billable");
  c.end_date = find_csv_column(header, "End date");
  c.end_time = find_csv_column(header, "End time");
  c.duration = find_csv_column(header, "Duration");
  c.tags = find_csv_column(header, "Tags");
  c.user = find_csv_column(header, "User");
  c.email = find_csv_column(header, "Email");
  if (!missing.empty()) return fail(missing_columns_error(header, missing));
  return c;
}

}  // namespace detail

std::optional<std::size_t> find_csv_column(const std::vector<std::string>& header, std::string_view name) {
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (detail::ascii_equal_ignoring_case(records::trim_unicode_white_space(header[i]), name)) return i;
  }
  return std::nullopt;
}

std::string csv_user_key(std::string_view user, std::string_view email) {
  const std::string_view trimmed_email = records::trim_unicode_white_space(email);
  return records::unicode_lowercase(trimmed_email.empty() ? records::trim_unicode_white_space(user) : trimmed_email);
}

}  // namespace th::exchange
