// The push body's reader and the entity order: plain JSON work, kept apart
// from the writes so the fuzz target can drive it without a database.
#include <algorithm>
#include <array>
#include <type_traits>

#include "server/sync.hpp"

namespace th::server {
namespace {

constexpr std::array<std::string_view, 4> kOperationKeys = {"id", "entity_type", "action", "payload"};

bool is_operation_key(std::string_view key) {
  return std::find(kOperationKeys.begin(), kOperationKeys.end(), key) != kOperationKeys.end();
}

// Watches the raw text for an operation key given twice inside one item of
// the top-level "entries" array; the parsed value keeps only the last one.
class DuplicateKeyWatch {
 public:
  using number_integer_t = json::Value::number_integer_t;
  using number_unsigned_t = json::Value::number_unsigned_t;
  using number_float_t = json::Value::number_float_t;
  using string_t = json::Value::string_t;
  using binary_t = json::Value::binary_t;

  bool duplicate() const { return duplicate_; }

  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(number_integer_t) { return scalar(); }
  bool number_unsigned(number_unsigned_t) { return scalar(); }
  bool number_float(number_float_t, const string_t&) { return scalar(); }
  bool string(string_t&) { return scalar(); }
  bool binary(binary_t&) { return scalar(); }

  bool start_object(std::size_t) {
    open(true);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    open(false);
    return true;
  }
  bool end_array() { return close(); }
  bool key(string_t& key) {
    Frame& frame = frames_.back();
    frame.key = key;
    if (frame.is_item && is_operation_key(key)) {
      for (const std::string& seen : frame.seen) {
        if (seen == key) duplicate_ = true;
      }
      frame.seen.push_back(key);
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  struct Frame {
    bool object = false;
    bool is_entries = false;  // the top-level "entries" array
    bool is_item = false;     // an object directly inside it
    std::string key;
    std::vector<std::string> seen;
  };

  bool scalar() { return true; }
  void open(bool object) {
    Frame frame;
    frame.object = object;
    if (frames_.size() == 1 && frames_[0].object && frames_[0].key == "entries" && !object) frame.is_entries = true;
    if (!frames_.empty() && frames_.back().is_entries && object) frame.is_item = true;
    // Deep nesting is the parser boundary's to refuse; this only stops counting.
    if (frames_.size() < static_cast<std::size_t>(json::kMaxDepth)) {
      frames_.push_back(std::move(frame));
    } else {
      ++overflow_;
    }
  }
  bool close() {
    if (overflow_ > 0) {
      --overflow_;
    } else if (!frames_.empty()) {
      frames_.pop_back();
    }
    return true;
  }

  std::vector<Frame> frames_;
  std::size_t overflow_ = 0;
  bool duplicate_ = false;
};

bool has_duplicate_operation_key(std::string_view body) {
  DuplicateKeyWatch watch;
  try {
    json::Value::sax_parse(body.begin(), body.end(), &watch);
  } catch (...) {
    // A syntax fault: the lenient body reader has made the body {} already.
  }
  return watch.duplicate();
}

template <class Value>
json::Value take(Value& value) {
  if constexpr (std::is_const_v<Value>) {
    return value;
  } else {
    return std::move(value);
  }
}

// A body parsed for the push alone gives its payloads up instead of copying them.
template <class Item>
std::optional<SyncOperation> read_operation(Item& item) {
  SyncOperation operation;
  if (item.is_object()) {
    auto id = item.find("id");
    auto entity_type = item.find("entity_type");
    auto action = item.find("action");
    if (id == item.end() || !id->is_string()) return std::nullopt;
    if (entity_type == item.end() || !entity_type->is_string()) return std::nullopt;
    if (action == item.end() || !action->is_string()) return std::nullopt;
    operation.id = id->template get<std::string>();
    operation.entity_type = entity_type->template get<std::string>();
    operation.action = action->template get<std::string>();
    auto payload = item.find("payload");
    if (payload != item.end()) operation.payload = take(*payload);
    return operation;
  }
  if (item.is_array()) {
    if (item.size() < 3 || item.size() > 4) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i) {
      if (!item[i].is_string()) return std::nullopt;
    }
    operation.id = item[0].template get<std::string>();
    operation.entity_type = item[1].template get<std::string>();
    operation.action = item[2].template get<std::string>();
    if (item.size() == 4) operation.payload = take(item[3]);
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

template <class Body>
std::optional<std::vector<SyncOperation>> read_entries(Body& body) {
  if (!body.is_object()) return std::nullopt;
  auto entries = body.find("entries");
  if (entries == body.end() || !entries->is_array()) return std::nullopt;
  std::vector<SyncOperation> operations;
  operations.reserve(entries->size());
  for (auto& item : *entries) {
    auto operation = read_operation(item);
    if (!operation) return std::nullopt;
    operations.push_back(std::move(*operation));
  }
  return operations;
}

}  // namespace

std::optional<std::vector<SyncOperation>> read_push_entries(const json::Value& body) { return read_entries(body); }

std::optional<std::vector<SyncOperation>> read_push_body(std::string_view body) {
  json::Value parsed = parse_json_body(body);
  auto operations = read_entries(parsed);
  if (operations && !operations->empty() && has_duplicate_operation_key(body)) return std::nullopt;
  return operations;
}

std::vector<SyncOperation> sort_operations(std::vector<SyncOperation> operations) {
  std::stable_sort(operations.begin(), operations.end(), [](const SyncOperation& a, const SyncOperation& b) {
    return entity_rank(a.entity_type) < entity_rank(b.entity_type);
  });
  return operations;
}

}  // namespace th::server
