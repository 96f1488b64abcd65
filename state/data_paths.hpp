// The data folder and the files inside it, as start-up fixed them for the whole run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace th::state {

struct DataPaths {
  std::filesystem::path data_dir;
  std::filesystem::path config_path;
  std::filesystem::path db_path;
  std::optional<std::string> fallback_dir;  // display text, only for the home-folder fallback
  bool portable = false;                    // the data folder is the program folder
};

}  // namespace th::state
