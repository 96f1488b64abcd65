// The one durable file replacement: a fresh private temporary file beside the target, filled,
// flushed, renamed over the target, and the folder flushed.
//
// Every file the programs write for the user or for themselves goes through it (config.json,
// exports, snapshots and their side files, the server's endpoint.txt, the desktop entry), so a
// failure at any step, or a crash, leaves either the old file or the new one, never a partial one.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "records/error.hpp"

namespace th::store {

// The steps of one replacement, in order.
enum class WriteStep { create_temporary, write, flush, close, rename };

// Test seam: answers true for the step that is to fail as if the system had refused it.
using WriteFault = std::function<bool(WriteStep step)>;

// Fills the temporary file: through its open descriptor, or by its path for writers that
// open the file themselves (SQLite's VACUUM INTO finds it empty).
using FileFiller = std::function<Status(int fd, const std::filesystem::path& temporary)>;

// The temporary file is created fresh (exclusive, never through a link, private to the user
// unless it replaces a file whose permissions it then keeps) in the target's folder and
// removed again when a later step fails.
Status replace_file_with(const std::filesystem::path& target, const FileFiller& fill, const WriteFault& fault = {});
Status replace_file_atomically(const std::filesystem::path& target, std::string_view content,
                               const WriteFault& fault = {});

// Writes every byte to the descriptor, through short writes and interruptions.
Status write_all(int fd, std::string_view bytes);

}  // namespace th::store
