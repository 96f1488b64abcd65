// Choosing the data folder (beside the program, in the home folder, or in the temporary folder) and the lock file.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/base/error.hpp"
#include "state/data_paths.hpp"

namespace th::shell {

inline constexpr std::string_view kConfigFileName = "config.json";
inline constexpr std::string_view kDatabaseFileName = "tallyhour.db";
inline constexpr std::string_view kLockFileName = ".tallyhour.lock";
inline constexpr std::string_view kWriteProbeName = ".tallyhour_write_probe";
inline constexpr std::string_view kWriteProbeContent = "probe";
inline constexpr std::string_view kHomeFolderName = ".tallyhour";
inline constexpr std::string_view kTemporaryFolderName = "tallyhour";


// Whether the data folder is the program's own folder (a portable copy) or one elsewhere.
enum class FolderKind { elsewhere, program_folder };

state::DataPaths data_paths_in(const std::filesystem::path& data_dir, std::optional<std::string> fallback_dir,
                               FolderKind kind);

// The operating system's answers, taken as values so tests can stand in their own folders.
struct FolderSources {
  Result<std::filesystem::path> executable;  // the running program's file
  Result<std::filesystem::path> home;
};

Result<std::filesystem::path> executable_path();
// HOME when set and not empty, else the account's home folder (by the real user id).
Result<std::filesystem::path> home_folder();
FolderSources system_folder_sources();

// home/.tallyhour, created with its parents when missing (also when the caller only looks).
Result<std::filesystem::path> fallback_data_folder(const Result<std::filesystem::path>& home);
Result<std::filesystem::path> fallback_data_folder();

// Whether a file can be written in the folder: writes and removes the probe file. The probe is
// created fresh (never through a planted link), so probing cannot touch another file.
bool probe_writable(const std::filesystem::path& folder);

// Beside the program when its folder is writable, else the home fallback. Decided afresh each call.
Result<state::DataPaths> resolve_data_folder(const FolderSources& sources);
Result<state::DataPaths> resolve_data_folder();

// The last resort when no folder could be resolved: "tallyhour" in the temporary folder. A name
// that another account planted there (not our own directory) is passed over for a fresh private
// folder. Creation failures are left for the later file operations to report.
state::DataPaths temporary_data_folder(const std::filesystem::path& temp_root);
state::DataPaths temporary_data_folder();

// The lock file holds the process id in decimal, nothing else; it replaces an older one and is
// never written through a planted link.
Status write_lock_file(const std::filesystem::path& data_dir, pid_t pid);
Status write_lock_file(const std::filesystem::path& data_dir);
void remove_lock_file(const std::filesystem::path& data_dir);

}  // namespace th::shell
