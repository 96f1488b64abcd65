// The free-space check before a long write, and the user's text for a disk that is too full.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "exchange/size_text.hpp"
#include "records/base/error.hpp"

namespace th::exchange::detail {

// Room kept free beyond what a write needs: SQLite's journal of its own
// bookkeeping, the file system's blocks, the other programs of the machine.
inline constexpr std::uint64_t kSpareFreeBytes = 16ull * 1024 * 1024;
// The same for a plain file written to a folder the user chose (no SQLite there).
inline constexpr std::uint64_t kTargetSpareBytes = 1ull * 1024 * 1024;

// Bytes a long write needs in a folder, and the room to keep free beside them.
struct SpaceNeed {
  std::filesystem::path folder;
  std::uint64_t bytes = 0;
  std::uint64_t spare = kSpareFreeBytes;
};

// Adds up the needs of folders on one file system and compares each sum, with
// the largest spare of its needs, to the space available there. A shortfall fails with the
// finished text of error.disk_space_needed naming how much is needed and how
// much is free; a file system that cannot be read is passed over.
Status check_free_space(const std::vector<SpaceNeed>& needs);

// The same text for a write that ran out of space although the check passed
// (another program took the room meanwhile), or for any write a caller knows the size of.
Error disk_space_error(const std::filesystem::path& folder, std::uint64_t needed);

// The size of a file, 0 when it cannot be read.
std::uint64_t file_size_or_zero(const std::filesystem::path& file);

}  // namespace th::exchange::detail
