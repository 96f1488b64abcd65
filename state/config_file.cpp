// config.json: defaults for a missing file, the strict read, the retired-shortcut migration, the durable write.
#include "state/config_file.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <string>

#include "store/chosen_file.hpp"

namespace th::state {
namespace {

namespace fs = std::filesystem;

// The data folder is a person's choice: a pipe or a device named config.json is refused, never waited on.
Result<std::string> read_whole_file(const fs::path& path) {
  store::ChosenFile file = TH_TRY(store::ChosenFile::open(path));
  return file.read_all(std::numeric_limits<std::uint64_t>::max());
}

bool is_object_text(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text[first] == '{';
}

// Answers whether a retired default was replaced.
bool replace_retired_shortcuts(Config& config) {
  bool replaced = false;
  const Config defaults = default_config();
  if (config.hotkey_combo == kRetiredHotkeyCombo) {
    config.hotkey_combo = defaults.hotkey_combo;
    replaced = true;
  }
  if (config.toggle_hotkey_combo == kRetiredToggleHotkeyCombo) {
    config.toggle_hotkey_combo = defaults.toggle_hotkey_combo;
    replaced = true;
  }
  return replaced;
}

}  // namespace

Result<Config> load_config(const DataPaths& paths) {
  struct stat status {};
  if (::stat(paths.config_path.c_str(), &status) != 0) return default_config();

  const std::string text =
      TH_TRY(with_context(read_whole_file(paths.config_path), "reading " + paths.config_path.string()));
  Config config = TH_TRY(with_context(json::read_json<records::Config>(text), "parsing config.json"));
  // The record reader also takes the positional array form; the file must be an object.
  if (!is_object_text(text)) return fail(Error::message("expected a JSON object").with_context("parsing config.json"));
  if (replace_retired_shortcuts(config)) {
    // The replacement is made again at the next start when this write fails.
    [[maybe_unused]] const Status ignored = write_config(paths, config);
  }
  return config;
}

Status write_config(const DataPaths& paths, const Config& config, const store::WriteFault& fault) {
  return with_context(store::replace_file_atomically(paths.config_path, records::write_config_pretty(config), fault),
                      "writing " + paths.config_path.string(), ErrorKind::save_failed);
}

Config clone_config(const Config& config) { return config; }

Result<fs::path> move_aside_damaged_config(const fs::path& config_path) {
  fs::path aside = config_path;
  aside.replace_extension("json.corrupt");
  if (std::rename(config_path.c_str(), aside.c_str()) != 0) {
    return fail(Error::from_errno("rename", errno).with_context("moving " + config_path.string() + " aside"));
  }
  return aside;
}

}  // namespace th::state
