// File helpers of snapshots and repair: durable copies, temporary siblings, time stamps in file names, display texts.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "records/base/error.hpp"
#include "records/time/time.hpp"

namespace th::store::detail {

// The UTC time as "%Y-%m-%d_%H-%M-%S", written digit by digit so no locale
// or time-zone setting can change it.
std::string file_time_text(records::Instant instant);

// The path as text for reports and SQL, invalid UTF-8 replaced.
std::string display_text(const std::filesystem::path& path);

// A new empty file beside `target` (same folder, so a rename stays on one
// file system) whose name starts with a dot and can never be mistaken for a
// snapshot or a kept file. The caller removes or renames it.
Result<std::filesystem::path> make_temporary_beside(const std::filesystem::path& target);

// Flushes a written file's data to the disk.
Status sync_file(const std::filesystem::path& path);

// The source's bytes through the one durable replacement: a failure leaves the
// old target (or none), never a partial file.
Status copy_file_atomically(const std::filesystem::path& source, const std::filesystem::path& target);

// One line "Tallyhour: <text>" on standard error, for safeguard steps whose
// failure must not fail the operation they guard.
void warn(std::string_view text);

}  // namespace th::store::detail
