// The push body's reader and the entity order: plain JSON work, kept apart
// from the writes so the fuzz target can drive it without a database. The body
// is parsed once, into a flat list of its values.
//
// It takes every form a body may have: "entries" an array whose items are
// objects (keys in any order, unknown keys passed over) or arrays of three or
// four values (id, entity type, action, payload), the payload any JSON value.
// The reading over a parsed value (read_push_entries) is the reference: over
// the same body both give the same operations and payloads, and the tests run
// both over the same generated bodies. The one difference is on purpose: the
// flat list keeps every member of the text, so a key given twice in an item,
// which a value would fold into one, refuses the body here.
#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <span>

#include "records/json/json_reader.hpp"
#include "records/json/sax.hpp"
#include "records/text/utf8.hpp"
#include "server/sync.hpp"

namespace th::server {
namespace {

constexpr std::array<std::string_view, 4> kOperationKeys = {"id", "entity_type", "action", "payload"};

// The index of an operation key in kOperationKeys, or none.
std::optional<std::size_t> operation_key(std::string_view key) {
  for (std::size_t i = 0; i < kOperationKeys.size(); ++i) {
    if (kOperationKeys[i] == key) return i;
  }
  return std::nullopt;
}

// Builds the flat list of a body's values from the parser's events. Strings
// the parser hands out as views of the text stay views; those it decoded
// (escapes) are copied, since its views last only for the call. Containers at
// the depth cap are kept as empty `too_deep` values, as the records' text
// reader keeps them: skipping them is fine, reading them fails.
class FlatSink {
 public:
  // `not_utf8`: the ascending offsets of the bytes that were not UTF-8 and
  // stand as "?" in the text.
  FlatSink(std::string_view text, PushBody& body, std::span<const std::size_t> not_utf8 = {})
      : text_(text), body_(body), not_utf8_(not_utf8) {}

  bool scalar(json::Value&& value, std::size_t) {
    if (skipped_ > 0) return true;
    PushValue& added = add();
    if (value.is_boolean()) {
      added.kind = json::Kind::boolean;
    } else if (value.is_number_float()) {
      added.kind = json::Kind::floating;
    } else if (value.is_number()) {
      added.kind = json::Kind::integer;
    }
    added.scalar = std::move(value);
    return true;
  }
  bool string(std::string_view text, std::size_t end) {
    const bool not_utf8 = passes_bad_bytes(end);
    if (skipped_ > 0) return true;
    PushValue& added = add();
    added.kind = json::Kind::string;
    added.text = keep(text);
    added.not_utf8 = added.not_utf8 || not_utf8;
    return true;
  }
  bool open(bool object, std::size_t) {
    if (skipped_ > 0) {
      ++skipped_;
      return true;
    }
    PushValue& added = add();
    added.kind = object ? json::Kind::object : json::Kind::array;
    if (open_.size() + 1 >= static_cast<std::size_t>(json::kMaxDepth)) {
      added.too_deep = true;
      skipped_ = 1;
      return true;
    }
    open_.push_back(body_.values.size() - 1);
    return true;
  }
  bool close(std::size_t) {
    if (skipped_ > 0) {
      --skipped_;
      return true;
    }
    const std::size_t at = open_.back();
    open_.pop_back();
    body_.values[at].span = static_cast<std::uint32_t>(body_.values.size() - at);
    return true;
  }
  bool key(std::string_view key, std::size_t end) {
    const bool not_utf8 = passes_bad_bytes(end);
    if (skipped_ == 0) {
      key_ = keep(key);
      key_not_utf8_ = not_utf8;
    }
    return true;
  }
  std::optional<std::string> stop_message() const { return std::nullopt; }

 private:
  PushValue& add() {
    PushValue& added = body_.values.emplace_back();
    added.key = key_;
    added.not_utf8 = key_not_utf8_;
    key_ = {};
    key_not_utf8_ = false;
    return added;
  }
  // Bytes outside strings make the text unreadable, so every marked byte
  // before a string's end lies in that string.
  bool passes_bad_bytes(std::size_t end) {
    bool passed = false;
    while (next_bad_ < not_utf8_.size() && not_utf8_[next_bad_] < end) {
      passed = true;
      ++next_bad_;
    }
    return passed;
  }
  std::string_view keep(std::string_view text) {
    // std::less orders any two pointers, not only those into one array.
    const std::less<const char*> before;
    if (text.empty() ||
        (!before(text.data(), text_.data()) && !before(text_.data() + text_.size(), text.data() + text.size()))) {
      return text;
    }
    return body_.unescaped.emplace_back(text);
  }

  std::string_view text_;
  PushBody& body_;
  std::vector<std::size_t> open_;  // the open containers' places in the list
  std::size_t skipped_ = 0;        // depth inside a container past the cap
  std::string_view key_;           // the key of the member whose value comes next
  bool key_not_utf8_ = false;
  std::span<const std::size_t> not_utf8_;
  std::size_t next_bad_ = 0;
};

// Whether a container inside the value lies past the depth cap.
bool holds_too_deep(const PushValue& value) {
  for (const PushValue* inner = &value; inner < &value + value.span; ++inner) {
    if (inner->too_deep) return true;
  }
  return false;
}

bool is_container(const PushValue& value) {
  return value.kind == json::Kind::object || value.kind == json::Kind::array;
}

// One item of "entries": the list keeps every member of the text, so a key
// given twice is seen here.
std::optional<SyncOperation> read_operation(const PushValue& item) {
  std::array<const PushValue*, kOperationKeys.size()> found{};
  if (item.too_deep) return std::nullopt;
  if (item.kind == json::Kind::object) {
    bool twice = false;
    item.for_each_child([&](const PushValue& member) {
      if (auto index = operation_key(member.key)) {
        twice = twice || found[*index] != nullptr;
        found[*index] = &member;
      }
    });
    if (twice) return std::nullopt;
  } else if (item.kind == json::Kind::array) {
    std::size_t count = 0;
    item.for_each_child([&](const PushValue& element) {
      if (count < found.size()) found[count] = &element;
      ++count;
    });
    if (count < 3 || count > 4) return std::nullopt;
  } else {
    return std::nullopt;
  }
  SyncOperation operation;
  std::string* texts[] = {&operation.id, &operation.entity_type, &operation.action};
  for (std::size_t i = 0; i < 3; ++i) {
    if (found[i] == nullptr || found[i]->kind != json::Kind::string) return std::nullopt;
    *texts[i] = std::string(found[i]->text);
  }
  if (found[3] != nullptr) {
    // A payload nested past the depth cap makes the body unreadable, as it
    // would a parsed value.
    if (is_container(*found[3]) && holds_too_deep(*found[3])) return std::nullopt;
    operation.payload = Payload(*found[3]);
  }
  for (const PushValue* inner = &item; inner < &item + item.span && !operation.not_utf8; ++inner) {
    operation.not_utf8 = inner->not_utf8;
  }
  return operation;
}

// The operations of a body whose values are listed.
std::optional<PushBody> read_operations(PushBody body) {
  if (body.values.empty()) return std::nullopt;
  const PushValue& root = body.values.front();
  if (root.kind != json::Kind::object) return std::nullopt;
  const PushValue* entries = nullptr;  // a repeated key keeps its last value
  root.for_each_child([&](const PushValue& member) {
    if (member.key == "entries") entries = &member;
  });
  if (entries == nullptr || entries->kind != json::Kind::array || entries->too_deep) return std::nullopt;
  body.operations.reserve(entries->span / 8);
  bool readable = true;
  entries->for_each_child([&](const PushValue& item) {
    if (!readable) return;
    auto operation = read_operation(item);
    if (!operation) {
      readable = false;
      return;
    }
    body.operations.push_back(std::move(*operation));
  });
  if (!readable) return std::nullopt;
  return body;
}

}  // namespace

std::optional<PushBody> read_push_body(std::string_view text) {
  // Lenient like every body: text that is no JSON reads as an empty object,
  // which has no "entries".
  PushBody body;
  body.text = std::make_unique<const std::string>(text);
  // About one value per twenty bytes of a desktop's push.
  body.values.reserve(text.size() / 20 + 1);
  FlatSink sink(*body.text, body);
  if (!json::run_sax(*body.text, sink)) return read_operations(std::move(body));

  // Bytes that are not UTF-8 fail only the operations whose texts hold them:
  // each such byte is read as "?" (the offsets stay as they were), and the
  // operations that held one are refused one by one.
  std::string marked(text);
  std::vector<std::size_t> not_utf8;
  std::size_t at = 0;
  records::for_each_utf8_piece(text, [&](std::string_view piece, bool valid) {
    if (!valid) {
      for (std::size_t i = 0; i < piece.size(); ++i) {
        marked[at + i] = '?';
        not_utf8.push_back(at + i);
      }
    }
    at += piece.size();
  });
  if (not_utf8.empty()) return std::nullopt;
  PushBody again;
  again.text = std::make_unique<const std::string>(std::move(marked));
  again.values.reserve(text.size() / 20 + 1);
  FlatSink marked_sink(*again.text, again, not_utf8);
  if (json::run_sax(*again.text, marked_sink)) return std::nullopt;
  return read_operations(std::move(again));
}

std::optional<PushBody> read_push_entries(const json::Value& value) {
  PushBody body;
  flatten_value(value, {}, body.values);
  return read_operations(std::move(body));
}

namespace {

int entity_rank(std::string_view entity_type) {
  constexpr std::array<std::string_view, 5> kOrder = {"client", "project", "tag", "settings", "time_entry"};
  for (std::size_t i = 0; i < kOrder.size(); ++i) {
    if (kOrder[i] == entity_type) return static_cast<int>(i);
  }
  return static_cast<int>(kOrder.size());
}

}  // namespace

std::vector<SyncOperation> sort_operations(std::vector<SyncOperation> operations) {
  auto by_rank = [](const SyncOperation& a, const SyncOperation& b) {
    return entity_rank(a.entity_type) < entity_rank(b.entity_type);
  };
  // The desktop sends its queue in this order already; moving every payload
  // through a sort would find nothing to change.
  if (std::is_sorted(operations.begin(), operations.end(), by_rank)) return operations;
  std::stable_sort(operations.begin(), operations.end(), by_rank);
  return operations;
}

}  // namespace th::server
