// What a restore checks in an archive before anything live is touched.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "exchange/detail/work_folder.hpp"
#include "exchange/detail/zip_archive.hpp"
#include "records/error.hpp"

namespace th::exchange::detail {

// An archive that passed every check: its database extracted into a private
// work folder (removed with it), and its config.json when it has one.
struct CheckedBackup {
  WorkFolder folder;
  std::filesystem::path database{};
  std::optional<std::string> config{};  // a JSON object's text
  std::int64_t user_version = 0;
};

// An entry that makes the whole archive unsafe to read: a link, an absolute
// name, a ".." component, an encrypted entry or one too large for the format.
bool is_unsafe_entry(const ZipEntry& entry);

// Opens and checks the archive: every entry name safe, a tallyhour.db that
// inflates to exactly its declared size with a matching checksum and passes
// the database checks, a config.json (when present) that is a JSON object of
// modest size. Failures are finished texts in the user's language.
Result<CheckedBackup> check_backup_archive(const std::filesystem::path& archive);

}  // namespace th::exchange::detail
