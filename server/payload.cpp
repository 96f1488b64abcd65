// The payload readers of the push: absent, mistyped and missing keys read alike.
#include <algorithm>
#include <limits>

#include "server/sync.hpp"

namespace th::server {
namespace {

bool is_scalar(json::Kind kind) { return kind != json::Kind::array && kind != json::Kind::object; }

// Byte order of keys, the first bytes compared before the whole texts: the
// keys of a record mostly differ there.
bool key_less(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a[0] != b[0]) {
    return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  }
  return a < b;
}

}  // namespace

Payload::Payload(const json::Value& value) : Payload(json::Node(value)) {}

Payload::Payload(json::Node node) {
  if (node.kind() != json::Kind::object) return;
  object_ = true;
  members_.reserve(node.size());
  (void)node.for_each_member([&](std::string_view key, json::Node value) -> Status {
    members_.push_back({key, value});
    return {};
  });
  // The desktop writes its keys in byte order, each once: nothing to do.
  auto before = [](const Member& a, const Member& b) { return key_less(a.key, b.key); };
  if (std::adjacent_find(members_.begin(), members_.end(),
                         [](const Member& a, const Member& b) { return !key_less(a.key, b.key); }) == members_.end()) {
    return;
  }
  // Sorted by key, a repeated key's members stay in text order, so the last
  // of each run is the value that counts.
  std::stable_sort(members_.begin(), members_.end(), before);
  auto last_of_each = std::unique(members_.rbegin(), members_.rend(),
                                  [](const Member& a, const Member& b) { return a.key == b.key; });
  members_.erase(members_.begin(), last_of_each.base());
}

std::optional<json::Node> Payload::find(std::string_view key) const {
  // A walk that tests length and first byte before the text beats a binary
  // search over the few members of a record: most tests end at the length.
  if (key.empty()) {
    if (!members_.empty() && members_.front().key.empty()) return members_.front().value;
    return std::nullopt;
  }
  for (const Member& member : members_) {
    if (member.key.size() == key.size() && member.key[0] == key[0] && member.key == key) return member.value;
  }
  return std::nullopt;
}

const json::Value* Payload::scalar(std::string_view key) const {
  auto found = find(key);
  if (!found || !is_scalar(found->kind())) return nullptr;
  return &found->scalar();
}

void payload_members(const Payload& payload, std::span<const std::string_view> keys,
                     std::span<const json::Value*> found) {
  for (std::size_t i = 0; i < keys.size(); ++i) found[i] = payload.scalar(keys[i]);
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

std::string payload_str(const Payload& payload, std::string_view key) {
  return std::string(member_str_view(payload.scalar(key)));
}

std::optional<std::string> payload_opt_str(const Payload& payload, std::string_view key) {
  auto text = member_opt_str_view(payload.scalar(key));
  if (!text) return std::nullopt;
  return std::string(*text);
}

std::string_view payload_str_view(const Payload& payload, std::string_view key) {
  return member_str_view(payload.scalar(key));
}

std::optional<std::string_view> payload_opt_str_view(const Payload& payload, std::string_view key) {
  return member_opt_str_view(payload.scalar(key));
}

bool payload_flag(const Payload& payload, std::string_view key) { return member_flag(payload.scalar(key)); }

std::optional<std::int64_t> payload_i64(const Payload& payload, std::string_view key) {
  const json::Value* value = payload.scalar(key);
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

std::optional<double> payload_f64(const Payload& payload, std::string_view key) {
  return member_f64(payload.scalar(key));
}

}  // namespace th::server
