// Size, NUL and stamp checks of one pushed operation.
#include "server/detail/push_checks.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "server/detail/time_text.hpp"
#include "server/limits.hpp"

namespace th::server::detail {
namespace {

struct TextCap {
  std::string_view key;
  std::size_t max_bytes;
};

// Every text key the server stores. Keys it does not store are never
// written or sent back, so they cost nothing past the body cap and are let be.
constexpr std::array<TextCap, 28> kTextCaps = {{
    {"id", limits::kMaxIdBytes},
    {"workspace_id", limits::kMaxIdBytes},
    {"project_id", limits::kMaxIdBytes},
    {"client_id", limits::kMaxIdBytes},
    {"client_ref_id", limits::kMaxIdBytes},
    {"split_from_id", limits::kMaxIdBytes},
    {"continued_from_id", limits::kMaxIdBytes},
    {"fix_requested_by", limits::kMaxIdBytes},
    {"default_project_id", limits::kMaxIdBytes},
    {"task", limits::kMaxTaskBytes},
    {"description", limits::kMaxLongTextBytes},
    {"fix_request_text", limits::kMaxLongTextBytes},
    {"name", limits::kMaxShortTextBytes},
    {"color", limits::kMaxShortTextBytes},
    {"currency", limits::kMaxShortTextBytes},
    {"billing_mode", limits::kMaxShortTextBytes},
    {"updated_at", limits::kMaxShortTextBytes},
    {"deleted_at", limits::kMaxShortTextBytes},
    {"start_time", limits::kMaxShortTextBytes},
    {"end_time", limits::kMaxShortTextBytes},
    {"week_start", limits::kMaxShortTextBytes},
    {"time_format", limits::kMaxShortTextBytes},
    {"date_format", limits::kMaxShortTextBytes},
    {"idle_action", limits::kMaxShortTextBytes},
    {"autotracking_action", limits::kMaxShortTextBytes},
    {"theme", limits::kMaxShortTextBytes},
    {"language", limits::kMaxShortTextBytes},
    {"tags", limits::kMaxIdBytes},  // each item
}};

// The caps grouped by key length, built once: every key of every pushed
// record is looked up here, and most share no length with a capped key.
constexpr std::size_t kLongestKey = 24;
struct CapsOfLength {
  std::array<const TextCap*, kTextCaps.size()> caps{};
  std::size_t count = 0;
};
constexpr auto kCapsByLength = [] {
  std::array<CapsOfLength, kLongestKey + 1> by_length{};
  for (const TextCap& cap : kTextCaps) {
    CapsOfLength& group = by_length[cap.key.size()];
    group.caps[group.count++] = &cap;
  }
  return by_length;
}();

std::optional<std::size_t> cap_for(std::string_view key) {
  if (key.empty() || key.size() > kLongestKey) return std::nullopt;
  const CapsOfLength& group = kCapsByLength[key.size()];
  for (std::size_t i = 0; i < group.count; ++i) {
    const TextCap& cap = *group.caps[i];
    if (cap.key[0] == key[0] && cap.key == key) return cap.max_bytes;
  }
  return std::nullopt;
}

std::optional<std::string> refuse_text(std::string_view key, std::string_view text, std::size_t max_bytes) {
  // SQLite would cut the text at the NUL or refuse it with its own message;
  // either way the stored row would not be what was sent.
  if (text.find('\0') != std::string_view::npos) return "text holds a NUL character: " + std::string(key);
  if (text.size() > max_bytes) {
    return "text too long: " + std::string(key) + " (at most " + std::to_string(max_bytes) + " bytes)";
  }
  return std::nullopt;
}

constexpr std::string_view kStampTooFarAhead = "updated_at lies more than a day past the server's clock";

}  // namespace

TextCheck check_texts(const SyncOperation& operation) {
  auto refused = [](std::string text) { return TextCheck{std::move(text), std::nullopt, false, std::nullopt}; };
  if (operation.not_utf8) return refused("a text of the operation is not valid UTF-8");
  if (auto text = refuse_text("entity_type", operation.entity_type, limits::kMaxShortTextBytes)) return refused(*text);
  if (auto text = refuse_text("action", operation.action, limits::kMaxShortTextBytes)) return refused(*text);
  const Payload& payload = operation.payload;
  if (!payload.is_object()) return TextCheck{};
  for (const Payload::Member& member : payload.members()) {
    auto cap = cap_for(member.key);
    if (!cap) continue;
    const PushValue& value = *member.value;
    if (value.kind == json::Kind::string) {
      if (auto text = refuse_text(member.key, value.text, *cap)) return refused(*text);
    } else if (member.key == "tags" && value.kind == json::Kind::array) {
      std::size_t count = 0;
      std::optional<std::string> text;
      value.for_each_child([&](const PushValue& item) {
        ++count;
        if (!text && item.kind == json::Kind::string) text = refuse_text(member.key, item.text, *cap);
      });
      if (count > limits::kMaxTagsPerEntry) return refused("too many tags");
      if (text) return refused(*text);
    }
  }
  const PushValue* stamp = payload.find("updated_at");
  if (stamp != nullptr && stamp->kind == json::Kind::string && !stamp->text.empty()) {
    auto read = read_rfc3339(stamp->text);
    if (!read) return refused("updated_at is not an RFC 3339 time");
    if (!read->instant) return TextCheck{std::nullopt, read->seconds, entry_ends_before_start(payload), read->seconds};
    return TextCheck{std::nullopt, std::nullopt, entry_ends_before_start(payload), read->seconds};
  }
  return TextCheck{std::nullopt, std::nullopt, entry_ends_before_start(payload), std::nullopt};
}

bool entry_ends_before_start(const Payload& payload) {
  auto start = parse_rfc3339(payload_str_view(payload, "start_time"));
  auto end = parse_rfc3339(payload_str_view(payload, "end_time"));
  return start && end && *end < *start;
}

std::optional<std::string> refuse_operation(const SyncOperation& operation, Instant now) {
  TextCheck checked_now;
  const TextCheck& check = operation.checked ? *operation.checked : (checked_now = check_texts(operation));
  if (check.refusal) return check.refusal;
  if (check.stamp_past_instants) {
    // No stored stamp lies that far: one past the years an instant holds is past every bound.
    if (*check.stamp_past_instants > std::chrono::floor<std::chrono::seconds>(now + limits::kMaxStampAhead)) {
      return std::string(kStampTooFarAhead);
    }
    return std::string("updated_at is out of the supported range (years 1678 to 2261)");
  }
  return std::nullopt;
}

StampBound bound_stamp(std::string_view incoming, const std::optional<std::string>& stored, Instant now) {
  auto read = read_rfc3339(incoming);
  if (!read) return {};  // an empty stamp; a malformed one was refused before
  if (read->seconds <= std::chrono::floor<std::chrono::seconds>(now + limits::kMaxStampAhead)) return {};
  // A stored stamp already in the server's future (made while some clock
  // ran ahead) is where a correction's stamp must go past: devices stamp
  // their changes after the stored one, and would otherwise be refused
  // until the server's clock caught up. The change is taken just past it.
  if (stored) {
    if (auto stored_at = parse_rfc3339(*stored); stored_at && *stored_at > now) {
      return {std::nullopt, format_rfc3339(*stored_at + std::chrono::milliseconds(1))};
    }
  }
  return {std::string(kStampTooFarAhead), std::nullopt};
}

StampBound bound_stamp(const SyncOperation& operation, std::string_view incoming,
                       const std::optional<std::string>& stored, Instant now) {
  const TextCheck* check = operation.checked ? &*operation.checked : nullptr;
  if (check && check->stamp_seconds &&
      *check->stamp_seconds <= std::chrono::floor<std::chrono::seconds>(now + limits::kMaxStampAhead)) {
    return {};
  }
  return bound_stamp(incoming, stored, now);
}

}  // namespace th::server::detail
