// Finding another installation's data: beside the program or in the home folder, whichever is not in use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include <sqlite3.h>

#include "records/results.hpp"
#include "shell/data_folder.hpp"

namespace th::shell {

// "SELECT COUNT(*) FROM <table>", 0 on any failure. The table name comes from
// program constants only.
std::int64_t count_table_rows(sqlite3* db, std::string_view table);

// The first of the portable folder and the home fallback that is not the data
// folder in use and holds "tallyhour.db"; nothing when neither does. The
// database is opened read-only and never written. Never fails. Looking at the
// home fallback creates it when missing.
std::optional<records::ForeignData> foreign_data(const std::filesystem::path& data_dir, const FolderSources& sources);
// The same with the system's folders.
std::optional<records::ForeignData> foreign_data(const std::filesystem::path& data_dir);

}  // namespace th::shell
