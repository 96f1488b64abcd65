// The file behind a name the user chose for a document: links followed, a file the user may not change refused.
#pragma once

#include <filesystem>
#include <string_view>

#include "records/base/error.hpp"

namespace th::store::detail {

// The operation named by the refusal, which is_refused_target recognises.
inline constexpr std::string_view kRefusedTargetOperation = "open the chosen file for writing";

// The file the name leads to once every link at it is followed (a relative link
// counts from the link's own folder). A name that leads to nothing yet is the
// answer itself: the new file is made there.
Result<std::filesystem::path> follow_links(std::filesystem::path target);

// An existing file that grants nobody write permission (on Windows: one marked
// read-only). Asked apart from the account's own rights because root may
// write through any permission, yet a file marked so is not to be replaced.
bool marked_read_only(const std::filesystem::path& file);

Error refused_target_error();

}  // namespace th::store::detail
