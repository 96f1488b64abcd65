// The payload readers of the push: absent, mistyped and missing keys read alike.
#include <limits>

#include "server/sync.hpp"

namespace th::server {
namespace {

const json::Value* member(const json::Value& payload, std::string_view key) {
  if (!payload.is_object()) return nullptr;
  auto found = payload.find(key);
  return found == payload.end() ? nullptr : &*found;
}

}  // namespace

std::string payload_str(const json::Value& payload, std::string_view key) {
  const json::Value* value = member(payload, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::optional<std::string> payload_opt_str(const json::Value& payload, std::string_view key) {
  const json::Value* value = member(payload, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool payload_flag(const json::Value& payload, std::string_view key) {
  const json::Value* value = member(payload, key);
  return value && value->is_boolean() && value->get<bool>();
}

std::optional<std::int64_t> payload_i64(const json::Value& payload, std::string_view key) {
  const json::Value* value = member(payload, key);
  // The parser keeps "2" as an integer and "2.0" or "1e3" as a float, so the
  // integer kinds are exactly the numbers written without fraction or exponent.
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) {
    auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

std::optional<double> payload_f64(const json::Value& payload, std::string_view key) {
  const json::Value* value = member(payload, key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

}  // namespace th::server
