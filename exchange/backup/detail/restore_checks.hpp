// What a restore checks in an archive before anything live is touched.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "exchange/backup/detail/zip_archive.hpp"
#include "exchange/detail/work_folder.hpp"
#include "records/base/error.hpp"

namespace th::exchange::detail {

// An archive that passed every check: its rows copied into a store of the
// program's own schema in a private work folder (removed with it), and its
// config.json when it has one.
struct CheckedBackup {
  WorkFolder folder;
  std::filesystem::path database{};     // the own-schema copy
  std::optional<std::string> config{};  // a JSON object's text
  std::int64_t user_version = 0;
  std::int64_t repaired_cells = 0;  // filled in by the check so that their rows read
};

// The text of an archive whose zip data is damaged.
Error damaged_archive(const Error& error);
// The archive a person chose, opened as a zip; refused with the user's text
// when it is missing, a folder, a pipe or a device, unreadable, or no zip
// (one that breaks off, or none at all).
Result<ZipReader> open_backup_archive(const std::filesystem::path& archive);

// An entry that makes the whole archive unsafe to read: a link, an absolute
// name, a ".." component, or an encrypted entry.
bool is_unsafe_entry(const ZipEntry& entry);

// Deflate packs a real database a few times, rarely past a hundred; a
// thousandfold entry is all zeros, the mark of an archive made to fill the
// disk. Small entries are never refused on their ratio.
inline constexpr std::uint64_t kMaxPackingRatio = 500;
inline constexpr std::uint64_t kPlausibleSizeFloor = 16ull * 1024 * 1024;
// A stored entry of another size than its packed one, or a deflated one past the ratio.
bool is_implausibly_packed(const ZipEntry& entry);

// Told the database entry's declared size before anything is extracted; a refusal stops the restore there.
using SpaceCheck = std::function<Status(std::uint64_t database_bytes)>;

// Opens and checks the archive: it exists and is a zip, every entry name
// safe, a tallyhour.db of a plausible size that the disk can hold, that
// begins as an SQLite file of that size, inflates to exactly its declared
// size with a matching checksum and passes the database checks, a
// config.json (when present) that is a JSON object of modest size. Failures
// are finished texts in the user's language, one for each cause.
Result<CheckedBackup> check_backup_archive(const std::filesystem::path& archive, const SpaceCheck& space_for = {});

}  // namespace th::exchange::detail
