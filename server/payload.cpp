// The payload readers of the push: absent, mistyped and missing keys read alike.
#include <algorithm>
#include <limits>

#include "server/sync.hpp"

namespace th::server {
namespace {

// Byte order of keys, the first bytes compared before the whole texts: the
// keys of a record mostly differ there.
bool key_less(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a[0] != b[0]) {
    return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  }
  return a < b;
}

json::Kind scalar_kind(const json::Value& value) {
  if (value.is_boolean()) return json::Kind::boolean;
  if (value.is_number_float()) return json::Kind::floating;
  if (value.is_number()) return json::Kind::integer;
  return json::Kind::null;
}

}  // namespace

// The value and everything inside it, in the order a text would give them;
// strings are views into the value.
void flatten_value(const json::Value& value, std::string_view key, std::vector<PushValue>& out) {
  const std::size_t at = out.size();
  out.emplace_back();
  out[at].key = key;
  if (value.is_string()) {
    out[at].kind = json::Kind::string;
    out[at].text = value.get_ref<const std::string&>();
  } else if (value.is_object()) {
    out[at].kind = json::Kind::object;
    for (const auto& [member_key, member] : value.items()) flatten_value(member, member_key, out);
  } else if (value.is_array()) {
    out[at].kind = json::Kind::array;
    for (const json::Value& item : value) flatten_value(item, {}, out);
  } else {
    out[at].kind = scalar_kind(value);
    out[at].scalar = value;
  }
  out[at].span = static_cast<std::uint32_t>(out.size() - at);
}

Payload::Payload(const json::Value& value) {
  auto values = std::make_shared<std::vector<PushValue>>();
  flatten_value(value, {}, *values);
  *this = Payload(values->front());
  own_ = std::move(values);
}

Payload::Payload(const PushValue& value) {
  if (value.kind != json::Kind::object) return;
  object_ = true;
  std::size_t count = 0;
  value.for_each_child([&](const PushValue&) { ++count; });
  members_.reserve(count);
  value.for_each_child([&](const PushValue& member) { members_.push_back({member.key, &member}); });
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

const PushValue* Payload::find(std::string_view key) const {
  // A walk that tests length and first byte before the text beats a binary
  // search over the few members of a record: most tests end at the length.
  for (const Member& member : members_) {
    if (member.key.size() == key.size() && (key.empty() || member.key[0] == key[0]) && member.key == key) {
      return member.value;
    }
  }
  return nullptr;
}

std::string_view member_str_view(const PushValue* value) {
  return value && value->kind == json::Kind::string ? value->text : std::string_view();
}

std::optional<std::string_view> member_opt_str_view(const PushValue* value) {
  if (!value || value->kind != json::Kind::string) return std::nullopt;
  return value->text;
}

bool member_flag(const PushValue* value) { return value && value->kind == json::Kind::boolean && value->scalar.get<bool>(); }

std::optional<double> member_f64(const PushValue* value) {
  if (!value || (value->kind != json::Kind::integer && value->kind != json::Kind::floating)) return std::nullopt;
  return value->scalar.get<double>();
}

std::string payload_str(const Payload& payload, std::string_view key) {
  return std::string(member_str_view(payload.find(key)));
}

std::string_view payload_str_view(const Payload& payload, std::string_view key) {
  return member_str_view(payload.find(key));
}

std::optional<std::string_view> payload_opt_str_view(const Payload& payload, std::string_view key) {
  return member_opt_str_view(payload.find(key));
}

bool payload_flag(const Payload& payload, std::string_view key) { return member_flag(payload.find(key)); }

std::optional<std::int64_t> payload_i64(const Payload& payload, std::string_view key) {
  const PushValue* found = payload.find(key);
  // The parser keeps "2" as an integer and "2.0" or "1e3" as a float, so the
  // integer kinds are exactly the numbers written without fraction or exponent.
  if (!found || found->kind != json::Kind::integer) return std::nullopt;
  const json::Value& value = found->scalar;
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<double> payload_f64(const Payload& payload, std::string_view key) {
  return member_f64(payload.find(key));
}

}  // namespace th::server
