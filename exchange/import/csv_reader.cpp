// The CSV reader of the imports and the loading of an import file into memory.
#include <string>

#include "exchange/import/import.hpp"
#include "records/text/utf8.hpp"
#include "state/messages.hpp"
#include "store/chosen_file.hpp"

namespace th::exchange {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Line ends in a text: CR LF counts once, a lone CR or LF once each.
std::uint64_t count_line_ends(std::string_view text) {
  std::uint64_t lines = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++lines;
    } else if (text[i] == '\r') {
      ++lines;
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
  }
  return lines;
}

std::string decimal(std::uint64_t value) { return std::to_string(value); }

// The cause (a missing file, a named pipe, a folder) follows as its own sentence.
Error import_open_error(const std::string& path, Error cause) {
  return std::move(cause).with_context(state::tr_args("error.import_open", {{"path", path}}), ErrorKind::own_text);
}

// The texts below name no path: the user knows which file they chose, and a
// path's own words ("busy", "readonly") can never steer the user's text.
Error import_read_error(Error cause) {
  const std::string detail = state::error_text(cause);
  return std::move(cause).with_context(state::tr_args("error.import_read", {{"detail", detail}}), ErrorKind::own_text);
}

Error too_large_error() {
  return Error::message(
      state::tr_args("error.import_too_large", {{"n", decimal(kMaxImportFileBytes / (1024 * 1024))}}));
}

}  // namespace

CsvReader::CsvReader(std::string_view bytes) : bytes_(bytes) {
  if (bytes_.starts_with(kByteOrderMark)) at_ = kByteOrderMark.size();
}

Error CsvReader::error_at(std::string_view key, std::uint64_t line) const {
  return Error::message(state::tr_args(key, {{"n", decimal(line)}}));
}

bool CsvReader::at_line_end() const { return at_ < bytes_.size() && (bytes_[at_] == '\r' || bytes_[at_] == '\n'); }

void CsvReader::take_line_end() {
  if (bytes_[at_] == '\r' && at_ + 1 < bytes_.size() && bytes_[at_ + 1] == '\n') ++at_;
  ++at_;
  ++line_;
}

Result<bool> CsvReader::read_quoted(std::string& cell, std::size_t record_start) {
  const std::uint64_t first_line = line_;
  ++at_;  // the opening quote
  while (true) {
    const std::size_t quote = bytes_.find('"', at_);
    if (quote == std::string_view::npos) {
      // Open to the end of the file on its last line: the file was cut off
      // here. Open across lines: the quoting is broken, and everything after
      // would read wrongly.
      const std::string_view rest = bytes_.substr(at_);
      if (rest.find_first_of("\r\n") != std::string_view::npos)
        return fail(error_at("error.csv_open_quote", first_line));
      if (bytes_.size() - record_start > kMaxCsvRecordBytes)
        return fail(error_at("error.csv_record_too_long", record_line_));
      cell.append(rest);
      at_ = bytes_.size();
      record_cut_off_ = true;
      return true;
    }
    if (quote - record_start > kMaxCsvRecordBytes) return fail(error_at("error.csv_record_too_long", record_line_));
    const std::string_view piece = bytes_.substr(at_, quote - at_);
    line_ += count_line_ends(piece);
    cell.append(piece);
    at_ = quote + 1;
    if (at_ < bytes_.size() && bytes_[at_] == '"') {
      cell += '"';
      ++at_;
      continue;
    }
    break;
  }
  if (at_ < bytes_.size() && bytes_[at_] != ',' && !at_line_end()) {
    return fail(error_at("error.csv_after_quote", line_));
  }
  return true;
}

Status CsvReader::read_plain(std::string& cell, std::size_t record_start) {
  std::size_t end = at_;
  while (end < bytes_.size() && bytes_[end] != ',' && bytes_[end] != '\r' && bytes_[end] != '\n') ++end;
  // Checked before the copy, so an overlong cell costs no memory.
  if (end - record_start > kMaxCsvRecordBytes) return fail(error_at("error.csv_record_too_long", record_line_));
  cell.assign(bytes_.substr(at_, end - at_));
  at_ = end;
  return {};
}

Status CsvReader::check_utf8(const std::string& cell, std::uint64_t first_line) const {
  const std::size_t bad = records::first_invalid_utf8(cell);
  if (bad == std::string_view::npos) return {};
  return fail(error_at("error.csv_encoding", first_line + count_line_ends(std::string_view(cell).substr(0, bad))));
}

Result<bool> CsvReader::next(std::vector<std::string>& fields) {
  while (at_line_end()) take_line_end();
  if (at_ >= bytes_.size()) {
    fields.clear();
    return false;
  }
  record_line_ = line_;
  record_cut_off_ = false;
  const std::size_t record_start = at_;
  std::size_t count = 0;
  while (true) {
    if (count == kMaxCsvFields) return fail(error_at("error.csv_record_too_long", record_line_));
    if (count == fields.size()) fields.emplace_back();
    std::string& cell = fields[count++];
    cell.clear();
    const std::uint64_t cell_line = line_;
    if (at_ < bytes_.size() && bytes_[at_] == '"') {
      TH_TRY_VOID(read_quoted(cell, record_start));
    } else {
      TH_TRY_VOID(read_plain(cell, record_start));
    }
    TH_TRY_VOID(check_utf8(cell, cell_line));
    if (cell.find('\0') != std::string::npos) {
      std::erase(cell, '\0');
      ++cells_cleaned_;
    }
    if (at_ >= bytes_.size()) break;
    if (bytes_[at_] == ',') {
      ++at_;
      continue;
    }
    take_line_end();
    break;
  }
  fields.resize(count);
  return true;
}

Result<std::string> load_import_file(const std::string& path) {
  Result<store::ChosenFile> opened = store::ChosenFile::open(path);
  if (!opened) return fail(import_open_error(path, std::move(opened).error()));
  if (opened->size() > kMaxImportFileBytes) return fail(too_large_error());
  // A file that grows while it is read is held to the same limit.
  Result<std::string> content = opened->read_all(kMaxImportFileBytes);
  if (!content && content.error().kind() == ErrorKind::too_large) return fail(too_large_error());
  if (!content) return fail(import_read_error(std::move(content).error()));
  return content;
}

}  // namespace th::exchange
