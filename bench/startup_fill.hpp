// The start-up benchmark's filled data folder: one signed-in account with automatic sign-in and N entries.
#pragma once

#include <filesystem>

namespace th::bench {

// The data folder a copy of the program in `folder` uses: one signed-in administrator with
// automatic sign-in on, and `rows` entries.
void fill_folder(const std::filesystem::path& folder, long long rows);

}  // namespace th::bench
