// Reading, migrating and writing config.json, and putting a damaged one aside.
#pragma once

#include <filesystem>

#include "records/base/error.hpp"
#include "records/config.hpp"
#include "state/data_paths.hpp"
#include "store/atomic_file.hpp"

namespace th::state {

// Retired shortcut defaults that older files still carry, and their replacements.
inline constexpr std::string_view kRetiredHotkeyCombo = "CommandOrControl+Shift+T";
inline constexpr std::string_view kRetiredToggleHotkeyCombo = "Ctrl+F11";

using records::Config;
using records::default_config;

// A missing file (or one whose metadata cannot be read) gives the defaults and
// writes nothing. A file that cannot be read fails with "reading <path>", one
// that is not a valid Config with "parsing config.json". Retired shortcut
// defaults are replaced and the file rewritten (a failed rewrite is ignored).
Result<Config> load_config(const DataPaths& paths);

// All 31 keys in the pretty form, replacing config.json durably; a failure
// ("writing <path>") leaves the previous file as it was.
Status write_config(const DataPaths& paths, const Config& config, const store::WriteFault& fault = {});

Config clone_config(const Config& config);

// config.json -> config.json.corrupt (an older one is replaced). Answers the new path.
Result<std::filesystem::path> move_aside_damaged_config(const std::filesystem::path& config_path);

}  // namespace th::state
