// Private temporary work folders of long file operations, and their removal after a crash.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "records/base/error.hpp"

namespace th::store {

// Every work folder is named "tallyhour_" + purpose + "_" + process id + "_"
// + six random characters (mkdtemp), so a start-up can tell the folders
// of a process that is gone from those of one still running.
inline constexpr std::string_view kWorkFolderPrefix = "tallyhour_";

// The system's temporary folder ($TMPDIR, else /tmp).
std::filesystem::path system_temporary_folder();

// A fresh folder of mode 0700 inside `base` (the system's temporary folder when empty).
Result<std::filesystem::path> create_work_folder(std::string_view purpose, const std::filesystem::path& base = {});

// Removes the work folders in `base` that this user owns and that a process
// which is gone left behind: one of another process id that no longer runs,
// or one of this process id made before this start (the program restarts
// itself in place, keeping its id). Answers how many were removed.
std::size_t remove_stale_work_folders(const std::filesystem::path& base, std::filesystem::file_time_type started);

// The name of the notes in the data folder that a long write keeps while its
// temporary file is being filled (see ReplaceOptions::leftover_note).
inline constexpr std::string_view kUnfinishedWriteNote = ".unfinished-write";

// Removes what the write that `note` names left when its process died: the
// temporary files of that name and process beside the target, with the
// journal SQLite keeps beside a file it fills (regular files of this user
// only; of this process id only when made before this start), then the note.
// A note of a process still running is left alone. Answers how many files
// were removed.
std::size_t remove_unfinished_write(const std::filesystem::path& note, std::filesystem::file_time_type started);
// The same for every note in the data folder.
std::size_t remove_unfinished_writes(const std::filesystem::path& data_dir, std::filesystem::file_time_type started);

}  // namespace th::store
