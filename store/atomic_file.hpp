// The one durable file replacement: a fresh temporary file beside the file written, filled,
// flushed, renamed over the target, and the folder flushed.
//
// Every file the programs write for the user or for themselves goes through it (config.json,
// exports, snapshots and their side files, the server's endpoint.txt, the desktop entry), so a
// failure at any step, or a crash, leaves either the old file or the new one, never a partial one.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "records/base/error.hpp"

namespace th::store {

// The steps of one replacement, in order.
enum class WriteStep { create_temporary, write, flush, close, rename };

// Test seam: answers true for the step that is to fail as if the system had refused it.
using WriteFault = std::function<bool(WriteStep step)>;

// Fills the temporary file: through its open descriptor, or by its path for writers that
// open the file themselves (SQLite's VACUUM INTO finds it empty).
using FileFiller = std::function<Status(int fd, const std::filesystem::path& temporary)>;

// Who may read a file the replacement creates; a replaced file keeps its own permissions.
enum class NewFileAccess {
  owner_only,  // 0600: the program's own files, and backups, which hold everything
  usual,       // 0666 less the process umask: a document the user exports
};

// Whose name the target is.
enum class TargetOrigin {
  program,  // a name the program chose: a link there is replaced, never followed
  user,     // a file the user chose: written through a link to the file it names, and
            // refused (see is_refused_target) when the user could not write that file
};

// What marks the temporary file of a replacement that names a leftover note:
// "." + the target's name + "." + this + process id + "-" + eight characters.
inline constexpr std::string_view kUnfinishedMark = "tallyhour-unfinished-";

struct ReplaceOptions {
  NewFileAccess access = NewFileAccess::owner_only;
  TargetOrigin origin = TargetOrigin::program;
  // For a long write (a backup, an export, a snapshot): while it runs a note
  // of this name, with the process id and a random part added, names where
  // its temporary file lies, so that a start after a crash finds and removes
  // it (remove_unfinished_writes). None: no note.
  const std::filesystem::path* leftover_note = nullptr;
};

// An export the user saves somewhere of their choosing.
inline constexpr ReplaceOptions kUserDocument{NewFileAccess::usual, TargetOrigin::user};
// The same, its unfinished file noted in `notes` (see leftover_note).
inline ReplaceOptions user_document_noted(const std::filesystem::path& notes) {
  return {NewFileAccess::usual, TargetOrigin::user, &notes};
}

// The temporary file is created fresh (exclusive, never through a link) in the folder of the
// file written and removed again when a later step fails.
Status replace_file_with(const std::filesystem::path& target, const FileFiller& fill, const WriteFault& fault = {},
                         const ReplaceOptions& options = {});
Status replace_file_atomically(const std::filesystem::path& target, std::string_view content,
                               const WriteFault& fault = {}, const ReplaceOptions& options = {});

// True for the refusal of a user's target that exists and that the user could not write
// (its permissions, or on Windows its read-only mark, forbid it); nothing was written then.
bool is_refused_target(const Error& error);

// Writes every byte to the descriptor, through short writes and interruptions.
Status write_all(int fd, std::string_view bytes);

}  // namespace th::store
