// The push body's reader and the entity order: plain JSON work, kept apart
// from the writes so the fuzz target can drive it without a database. The body
// is parsed once, by the records' text reader.
#include <algorithm>
#include <array>
#include <optional>

#include "records/json_reader.hpp"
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

// Whether a container inside the node lies past the depth cap.
bool holds_too_deep(json::Node node) {
  if (node.too_deep()) return true;
  if (node.kind() != json::Kind::array && node.kind() != json::Kind::object) return false;
  for (std::size_t i = 0; i < node.size(); ++i) {
    if (holds_too_deep(node.element(i))) return true;
  }
  return false;
}

// One item of "entries" read from the body's text: the text keeps every
// member, so a key given twice is seen here, in the one parse of the body.
std::optional<SyncOperation> read_text_operation(json::Node item) {
  std::array<std::optional<json::Node>, kOperationKeys.size()> found;
  if (item.kind() == json::Kind::object) {
    bool twice = false;
    Status walked = item.for_each_member([&](std::string_view key, json::Node value) -> Status {
      if (auto index = operation_key(key)) {
        twice = twice || found[*index].has_value();
        found[*index] = value;
      }
      return {};
    });
    if (!walked || twice) return std::nullopt;
  } else if (item.kind() == json::Kind::array) {
    if (item.too_deep() || item.size() < 3 || item.size() > 4) return std::nullopt;
    for (std::size_t i = 0; i < item.size(); ++i) found[i] = item.element(i);
  } else {
    return std::nullopt;
  }
  SyncOperation operation;
  std::string* texts[] = {&operation.id, &operation.entity_type, &operation.action};
  for (std::size_t i = 0; i < 3; ++i) {
    if (!found[i] || found[i]->kind() != json::Kind::string) return std::nullopt;
    *texts[i] = found[i]->string();
  }
  if (found[3]) {
    // A payload nested past the depth cap makes the body unreadable, as it
    // would a parsed value.
    if (holds_too_deep(*found[3])) return std::nullopt;
    operation.payload = Payload(*found[3]);
  }
  return operation;
}

// An item of a parsed body, its payload a view into that body.
std::optional<SyncOperation> read_operation(const json::Value& item) {
  SyncOperation operation;
  if (item.is_object()) {
    auto id = item.find("id");
    auto entity_type = item.find("entity_type");
    auto action = item.find("action");
    if (id == item.end() || !id->is_string()) return std::nullopt;
    if (entity_type == item.end() || !entity_type->is_string()) return std::nullopt;
    if (action == item.end() || !action->is_string()) return std::nullopt;
    operation.id = id->get<std::string>();
    operation.entity_type = entity_type->get<std::string>();
    operation.action = action->get<std::string>();
    auto payload = item.find("payload");
    if (payload != item.end()) operation.payload = Payload(*payload);
    return operation;
  }
  if (item.is_array()) {
    if (item.size() < 3 || item.size() > 4) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i) {
      if (!item[i].is_string()) return std::nullopt;
    }
    operation.id = item[0].get<std::string>();
    operation.entity_type = item[1].get<std::string>();
    operation.action = item[2].get<std::string>();
    if (item.size() == 4) operation.payload = Payload(item[3]);
    return operation;
  }
  return std::nullopt;
}

int entity_rank(std::string_view entity_type) {
  constexpr std::array<std::string_view, 5> kOrder = {"client", "project", "tag", "settings", "time_entry"};
  for (std::size_t i = 0; i < kOrder.size(); ++i) {
    if (kOrder[i] == entity_type) return static_cast<int>(i);
  }
  return static_cast<int>(kOrder.size());
}

std::optional<std::vector<SyncOperation>> read_entries(const json::Value& body) {
  if (!body.is_object()) return std::nullopt;
  auto entries = body.find("entries");
  if (entries == body.end() || !entries->is_array()) return std::nullopt;
  std::vector<SyncOperation> operations;
  operations.reserve(entries->size());
  for (const json::Value& item : *entries) {
    auto operation = read_operation(item);
    if (!operation) return std::nullopt;
    operations.push_back(std::move(*operation));
  }
  return operations;
}

}  // namespace

std::optional<std::vector<SyncOperation>> read_push_entries(const json::Value& body) { return read_entries(body); }

std::optional<PushBody> read_push_body(std::string_view body) {
  // Lenient like every body: text that is no JSON reads as an empty object,
  // which has no "entries".
  auto document = json::TextDocument::parse(body);
  if (!document) return std::nullopt;
  PushBody read{std::move(*document), {}};
  json::Node root = read.text.root();
  if (root.kind() != json::Kind::object) return std::nullopt;
  std::optional<json::Node> entries;  // a repeated key keeps its last value
  if (!root.for_each_member([&](std::string_view key, json::Node value) -> Status {
        if (key == "entries") entries = value;
        return {};
      })) {
    return std::nullopt;
  }
  if (!entries || entries->kind() != json::Kind::array || entries->too_deep()) return std::nullopt;
  read.operations.reserve(entries->size());
  for (std::size_t i = 0; i < entries->size(); ++i) {
    auto operation = read_text_operation(entries->element(i));
    if (!operation) return std::nullopt;
    read.operations.push_back(std::move(*operation));
  }
  return read;
}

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
