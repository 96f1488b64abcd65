// Durable file replacement: write a temporary file beside the target, flush it, rename it over.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "records/error.hpp"

namespace th::state {

// The steps of one replacement, in order.
enum class WriteStep { create_temporary, write, flush, close, rename };

// Test seam: answers true for the step that is to fail as if the system had refused it.
using WriteFault = std::function<bool(WriteStep step)>;

// Replaces `target` with `content` so that a failure at any step, or a crash,
// leaves either the old file or the new one, never a partial one. The
// temporary file is created fresh (exclusive, never through a link) in the
// target's folder and removed again when a later step fails.
Status replace_file_atomically(const std::filesystem::path& target, std::string_view content,
                               const WriteFault& fault = {});

}  // namespace th::state
