// The payload readers of the push: absent, mistyped and missing keys read alike.
#include <algorithm>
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

void payload_members(const json::Value& payload, std::span<const std::string_view> keys,
                     std::span<const json::Value*> found) {
  std::fill(found.begin(), found.end(), nullptr);
  if (!payload.is_object()) return;
  for (auto member = payload.begin(); member != payload.end(); ++member) {
    const std::string& key = member.key();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == key) {
        found[i] = &member.value();
        break;
      }
    }
  }
}

std::string_view member_str_view(const json::Value* value) {
  return value && value->is_string() ? std::string_view(value->get_ref<const std::string&>()) : std::string_view();
}

std::optional<std::string_view> member_opt_str_view(const json::Value* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return std::string_view(value->get_ref<const std::string&>());
}

bool member_flag(const json::Value* value) { return value && value->is_boolean() && value->get<bool>(); }

std::optional<double> member_f64(const json::Value* value) {
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::string payload_str(const json::Value& payload, std::string_view key) {
  return std::string(member_str_view(member(payload, key)));
}

std::optional<std::string> payload_opt_str(const json::Value& payload, std::string_view key) {
  auto text = member_opt_str_view(member(payload, key));
  if (!text) return std::nullopt;
  return std::string(*text);
}

std::string_view payload_str_view(const json::Value& payload, std::string_view key) {
  return member_str_view(member(payload, key));
}

std::optional<std::string_view> payload_opt_str_view(const json::Value& payload, std::string_view key) {
  return member_opt_str_view(member(payload, key));
}

bool payload_flag(const json::Value& payload, std::string_view key) { return member_flag(member(payload, key)); }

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
  return member_f64(member(payload, key));
}

}  // namespace th::server
