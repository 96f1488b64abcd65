// Toggl CSV import: the CSV reader, the column and user-key rules, the import itself and its two commands.
//
// A file is read whole into memory (refused beyond kMaxImportFileBytes) and
// parsed from there, so both passes of an import see the same bytes. Every
// text a user reads comes from the message table.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/report_export.hpp"
#include "records/base/error.hpp"
#include "records/json/json.hpp"
#include "records/results.hpp"
#include "records/time/time.hpp"
#include "store/database.hpp"

namespace th::exchange {

// --- limits, each with its reason ---

// The whole file is held in memory for its two passes and lands in one
// transaction. 256 MiB is about 1.5 million Toggl rows, years of a large
// team's work; anything bigger is refused before it is read.
inline constexpr std::uint64_t kMaxImportFileBytes = 256ull * 1024 * 1024;
// One record of a real export is a few hundred bytes. An unclosed quote would
// otherwise make the rest of the file one cell; this bounds what it costs.
inline constexpr std::size_t kMaxCsvRecordBytes = 1024 * 1024;
// The Toggl layout has 13 columns, exports with every option about 30.
inline constexpr std::size_t kMaxCsvFields = 1000;

// --- the CSV reader ---

// Comma separator, double quotes with doubled quotes inside, records ended by
// CR, LF or CR LF, records of any length. A UTF-8 byte-order mark at the very
// start is skipped; every cell must be valid UTF-8. Lines holding nothing at
// all are no records. Cells come back as written, unquoted and untrimmed,
// except that NUL characters are dropped: no text of the program holds one,
// and a spreadsheet cell would end at it. A quoted cell left open on the
// file's last line is a cut-off record, not an error.
// Errors are finished texts for the user naming the line (lines counted from
// 1, a line break inside a quoted cell counting too).
class CsvReader {
 public:
  explicit CsvReader(std::string_view bytes);

  // The next record into `fields` (their storage is reused); false at the end.
  Result<bool> next(std::vector<std::string>& fields);
  // The line on which the record last read starts.
  std::uint64_t record_line() const { return record_line_; }
  // Whether the record last read was cut off by the end of the file inside a quoted cell.
  bool record_cut_off() const { return record_cut_off_; }
  // Cells read so far that held NUL characters.
  std::uint64_t cells_cleaned() const { return cells_cleaned_; }

 private:
  Error error_at(std::string_view key, std::uint64_t line) const;
  bool at_line_end() const;
  void take_line_end();
  Result<bool> read_quoted(std::string& cell, std::size_t record_start);
  Status read_plain(std::string& cell, std::size_t record_start);
  Status check_utf8(const std::string& cell, std::uint64_t first_line) const;

  std::string_view bytes_;
  std::size_t at_ = 0;
  std::uint64_t line_ = 1;
  std::uint64_t record_line_ = 0;
  bool record_cut_off_ = false;
  std::uint64_t cells_cleaned_ = 0;
};

// The file's bytes, refused when it cannot be opened or is no regular file
// (error.import_open with the path, the cause after it), cannot be read, or
// is larger than kMaxImportFileBytes: by its size before a byte is read.
Result<std::string> load_import_file(const std::string& path);

// --- the rules the importer and the user listing share ---

// The first header cell whose trimmed text equals `name`, ASCII letters
// compared without case.
std::optional<std::size_t> find_csv_column(const std::vector<std::string>& header, std::string_view name);
// The trimmed, lower-cased e-mail when it is not empty, else the trimmed, lower-cased user text.
std::string csv_user_key(std::string_view user, std::string_view email);
// The UTC instant of a date and a time cell. The date reads as "%Y-%m-%d" or
// day.month.year ("14.03.2024"), month and day of one or two digits either
// way ("2024-3-5"), the time as H:MM or H:MM:SS (empty means
// midnight). The date cell may instead hold the whole ISO form
// "2024-03-14T09:30:00", with "Z" or an offset such as "+01:00" after it or
// nothing, the time cell then empty. A local time the zone shows twice takes
// the earlier instant; one it skips is moved forward by the gap. None for an
// empty date, a text that does not read, or an instant outside the years the
// reports cover (all_report_years).
std::optional<records::Instant> parse_import_datetime(const records::Zone& zone, std::string_view date,
                                                      std::string_view time);
// A Duration cell's length, and how far the entry's real length may lie from
// it because the cell is rounded (zero for a cell in whole seconds).
struct ImportDuration {
  std::chrono::seconds length{0};
  std::chrono::seconds slack{0};
};
// A Duration cell in the forms exports write: H:MM:SS (hours of up to seven
// digits, a leading - for a negative one), the short "47:06 min" of a length
// under an hour, and decimal hours with a point or a comma ("1.5", "0,75").
// None for an empty cell or one that does not read.
std::optional<ImportDuration> parse_import_duration(std::string_view text);

// Why a row was not imported, in the order the result lists them.
enum class SkipReason {
  cut_off,              // fewer cells than the header: a line cut short
  blank_task,           // neither Task nor Description
  mapped_to_skip,       // the user mapping drops the person
  unreadable_start,     // no start date, or a date or time that does not read
  outside_years,        // a start, or an end without Duration, outside the years the reports cover
  unreadable_end,       // no Duration and no End that reads: an entry must not run on forever
  unreadable_duration,  // a Duration that does not read, and no End that reads
  end_before_start,
  duration_too_long,  // the Duration takes the end past the years the reports cover
  duplicate,          // an entry with this start and task is already there
};
std::string_view skip_reason_key(SkipReason reason);
// How many line numbers a reason lists.
inline constexpr std::size_t kSkipLinesShown = 5;

// --- the import ---

// CSV user key -> "__me__", "__skip__", "" (as "__me__") or a local user id.
using ImportMapping = std::map<std::string, std::string, std::less<>>;
using ImportProgressSink = std::function<void(const records::ImportProgress&)>;

inline constexpr std::string_view kMapToMe = "__me__";
inline constexpr std::string_view kMapToSkip = "__skip__";

// Imports the file's rows as entries of the user in the user's active
// workspace, dated in `zone`, in one transaction: an error leaves nothing of
// the import behind. Refused before anything is written: an observer of a
// team workspace, a mapping target that is neither the user nor a member of
// the active workspace, a file that cannot be read whole, a bad record, a
// header without the required columns. The caller holds the store lock.
Result<records::ImportResult> import_toggl_rows(store::Connection& db, std::string_view user_id,
                                                const records::Zone& zone, const std::string& path,
                                                const ImportMapping& mapping, const ImportProgressSink& progress);

// The people a file names, one per user key in order of first appearance.
Result<std::vector<records::CsvUser>> list_csv_users(const std::string& path);

// --- command bodies ---

// import_toggl_rows in the user's own zone, refused first when the data
// folder has no room for what the file's rows take in the store; answers the
// result's JSON text. The store lock is held from before the counting pass
// until the commit or the rollback.
Result<std::string> import_toggl_csv(store::Connection& db, const std::filesystem::path& data_dir,
                                     const std::string& user_id, const std::string& path, const ImportMapping& mapping,
                                     const ImportProgressSink& progress);
// list_csv_users as JSON text.
Result<std::string> import_csv_users(const std::string& path);

}  // namespace th::exchange
