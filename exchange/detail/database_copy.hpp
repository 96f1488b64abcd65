// Checking a database file that is to replace the live one, and the copy through SQLite's online backup interface.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "records/base/error.hpp"
#include "records/task_progress.hpp"
#include "store/database.hpp"

namespace th::exchange::detail {

// A finished, translated text for a database that must not come in, or none.
struct DatabaseCheck {
  bool ok = false;
  std::string problem{};  // the user's text when not ok
  std::int64_t user_version = 0;
};

// Where the database comes from: its texts say so.
enum class IncomingDatabase { backup, takeover };

// Builds a new store at `target` (a file not there yet) with the program's own
// schema, by the migrations every start runs, and copies into it from
// `incoming` the rows of the program's tables only, column by column by name.
// The incoming file's triggers, views, indexes and tables of its own never
// reach it; a table of the program's that the file lacks stays empty. An
// incoming file of an older version is then brought forward as a start would
// bring it, and every cell must be one the program could have stored
// (incoming_cells); the cells filled in so a row reads are counted in the answer.
// Failures are finished texts in the user's language; a full disk is said as such.
Result<std::int64_t> copy_into_own_schema(const std::filesystem::path& incoming, const std::filesystem::path& target,
                                          IncomingDatabase from);

struct CheckedCopy {
  std::int64_t user_version = 0;    // the incoming file's
  std::int64_t repaired_cells = 0;  // as copy_into_own_schema counts them
};

// Checks the incoming file (in a private work folder) and copies it with
// copy_into_own_schema: the quick check of its pages and tables, the schema
// version (not newer than this program's) and the presence of the program's
// tables. The quick check runs while the rows are copied, and a damaged file
// is refused as such whatever else is wrong with it or the copy found.
// Failures are finished texts in the user's language.
Result<CheckedCopy> check_and_copy_into_own_schema(const std::filesystem::path& incoming,
                                                   const std::filesystem::path& target, IncomingDatabase from);

// The work folder's name for the incoming rows copied into the program's own schema.
inline constexpr std::string_view kOwnSchemaCopy = "own-schema.db";

// Pages per step of a copy through the backup interface. The steps only
// pace the progress; a pause comes only after a busy step.
inline constexpr int kCopyPagesPerStep = 1024;

// Copies the whole of `source` into the live connection's "main" schema,
// kCopyPagesPerStep pages a step, pausing between steps while busy. SQLite
// commits the pages only once the copy is complete; a failure leaves the
// live database as it was.
// Reports the "copying" step with the pages done of the total after each step.
// A finished copy is noted for the start that follows (store::note_sound_store):
// every page came from a checked copy.
Status copy_into_live(sqlite3* source, store::Connection& live, const records::ProgressReporter& progress = {});

// The pause after a step of a copy into the live database that found it busy.
inline constexpr int kRestoreStepPauseMs = 5;

// Busy steps a copy of another program's database rides over (one commit of
// its owner) before it gives up; kRestoreStepPauseMs apart.
inline constexpr int kForeignBusySteps = 100;

// Copies a database file (opened read-only) into a new file through the
// backup interface: a consistent copy even while its owner writes. A file
// its owner keeps locked fails with the SQLite busy error.
Status copy_database_file(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace th::exchange::detail
