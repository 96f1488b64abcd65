// Taking over another installation's data folder: its database checked and copied in, the current one kept.
//
// As a restore, a takeover checks everything it brings in before the live
// store is touched, keeps a safety snapshot of the current database, copies
// through SQLite's backup interface into the live connection, and leaves the
// current data as it was on any failure. The caller pauses the sync worker and
// restarts the program after a success.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "exchange/detail/work_folder.hpp"
#include "records/base/error.hpp"
#include "records/config.hpp"
#include "records/results.hpp"
#include "records/task_progress.hpp"
#include "state/data_paths.hpp"
#include "store/database.hpp"

namespace th::exchange {

// Taking over the other installation that the discovery found, in three
// steps: check_takeover checks its database and copies it privately into the
// program's own schema, before the store lock; take_over, with the store lock
// held and the worker paused, keeps the pre-import copy of the current
// database, copies the checked one in and copies its config.json when it has
// a valid one; finish_takeover logs the line and removes the private copy,
// after which the caller restarts the program. `progress` hears the steps:
// checking, snapshot, copying (pages), finishing.
struct CheckedTakeover {
  records::ForeignData found;
  std::unique_ptr<detail::WorkFolder> work;  // holds the private copies
  std::filesystem::path own_schema;          // the copy that goes live
  std::optional<records::Config> config;     // its settings over this device's, when readable
  std::int64_t repaired_cells = 0;           // cells the check filled in so that their rows read
};
Result<CheckedTakeover> check_takeover(const state::DataPaths& paths, const std::optional<records::ForeignData>& found,
                                       const records::ProgressReporter& progress = {});
Result<records::ForeignImportResult> take_over(store::Connection& live, const state::DataPaths& paths,
                                               const CheckedTakeover& checked,
                                               const records::ProgressReporter& progress = {});
void finish_takeover(CheckedTakeover& checked, const records::ForeignImportResult& result);

}  // namespace th::exchange
