// A pull page read in one pass over its text, straight into the page record, with no text tree.
//
// The one pass takes the page in its plain form only: objects throughout,
// every known key once (in any order, unknown keys passed over), each value
// of its field's kind, the required fields present. Anything else (an array
// form, a wrong type, a repeated key, a missing field, malformed text) gives
// none, and the record reader then reads the text again and fails with its
// own message and place.
//
// The record reader over the text tree is the reference: it alone takes
// every form and says where a text fails, and where the one pass gives a
// page it must be the page the record reader gives. The tests run both over
// the same generated and damaged pages; a difference is the one pass's fault.
#pragma once

#include <optional>
#include <string_view>

#include "records/base/error.hpp"
#include "records/wire.hpp"

namespace th::records {

std::optional<PullResponse> read_plain_pull_page(std::string_view text);

// The record reader's own reading over the text tree, which the one pass
// leaves the rest to; tests hold the two side by side.
Result<PullResponse> read_pull_page_from_tree(std::string_view text);

}  // namespace th::records
