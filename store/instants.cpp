// Rewriting instants into the store's one text form.
#include "store/instants.hpp"

#include "records/time.hpp"

namespace th::store {

std::string normalize_instant(std::string_view text) {
  auto instant = records::parse_rfc3339(text);
  if (!instant) return std::string(text);
  return records::timestamp_text(*instant);
}

std::optional<std::string> normalize_optional_instant(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return normalize_instant(*text);
}

}  // namespace th::store
