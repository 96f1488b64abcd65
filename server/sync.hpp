// Push and pull of synced records: the push body reader, the batch of
// operations with its rights, the payload readers and the pull page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/error.hpp"
#include "records/json.hpp"
#include "records/json_reader.hpp"
#include "server/http.hpp"
#include "server/state.hpp"

namespace th::server {

// A pushed record as read, without a copy: a view of the JSON it came in
// (the parsed body, or a Value) that must not outlive it. An object's members
// are looked up by key, a key given twice reading as its last value.
class Payload {
 public:
  Payload() = default;                      // null
  Payload(std::nullptr_t) {}                // NOLINT: null, as a Value would be
  Payload(const json::Value& value);        // NOLINT: a view of the Value
  explicit Payload(json::Node node);

  bool is_object() const { return object_; }
  // The member's value; none when it is missing or the payload is no object.
  std::optional<json::Node> find(std::string_view key) const;
  // The member's value when it is a scalar (null, boolean, number, string).
  const json::Value* scalar(std::string_view key) const;

  struct Member {
    std::string_view key;
    json::Node value;
  };
  // Each key once, with its last value, in byte order of the keys.
  const std::vector<Member>& members() const { return members_; }

 private:
  bool object_ = false;
  std::vector<Member> members_;
};

// One pushed change as the desktop queued it.
struct SyncOperation {
  std::string id;  // the sender's name for it, echoed back
  std::string entity_type;
  std::string action;  // "delete" marks a delete; other values are not read
  Payload payload;
};

// The body's "entries" as operations, whose payloads view `body`; none when
// the body breaks the rules (no "entries", not an array, an item without a
// required text key, a key given twice, an array item of the wrong length).
std::optional<std::vector<SyncOperation>> read_push_entries(const json::Value& body);

// A push body read from its text: the operations, whose payloads are views
// into the parsed text held beside them.
struct PushBody {
  json::TextDocument text;
  std::vector<SyncOperation> operations;
};
// Reads the raw body text in one parse, a key given twice in an item seen there; the fuzz target.
std::optional<PushBody> read_push_body(std::string_view body);

// Entity order: clients, projects, tags, settings, time entries, the rest;
// stable within one rank.
std::vector<SyncOperation> sort_operations(std::vector<SyncOperation> operations);

struct PushRejection {
  std::string id;
  std::string reason;
};
struct PushOutcome {
  std::vector<std::string> applied;
  std::vector<PushRejection> rejected;
};

// Applies the operations under the database lock in one transaction, each
// in its own savepoint. Fails only for what lies outside one operation: the
// default workspace's queries, BEGIN, the savepoints and COMMIT; then
// nothing of the request is kept.
Result<PushOutcome> apply_operations(ServerState& state, std::string_view user_id,
                                     std::vector<SyncOperation> operations);

// Payload readers: a payload that is not an object reads as absent at every key.
std::string payload_str(const Payload& payload, std::string_view key);
std::optional<std::string> payload_opt_str(const Payload& payload, std::string_view key);
bool payload_flag(const Payload& payload, std::string_view key);
// The payload's scalar members for a list of keys: found[i] is the value of
// keys[i], null when missing, not a scalar (or no object).
void payload_members(const Payload& payload, std::span<const std::string_view> keys,
                     std::span<const json::Value*> found);
// The readers above for one member found so (null reads as missing).
std::string_view member_str_view(const json::Value* value);
std::optional<std::string_view> member_opt_str_view(const json::Value* value);
bool member_flag(const json::Value* value);
std::optional<double> member_f64(const json::Value* value);
// The same texts as views into the payload, for binding without a copy; they
// live as long as the payload.
std::string_view payload_str_view(const Payload& payload, std::string_view key);
std::optional<std::string_view> payload_opt_str_view(const Payload& payload, std::string_view key);
// Only a number written without fraction or exponent that fits 64 bits.
std::optional<std::int64_t> payload_i64(const Payload& payload, std::string_view key);
std::optional<double> payload_f64(const Payload& payload, std::string_view key);

// Each list of a pull page holds at most this many rows.
inline constexpr std::int64_t kPullPageRows = 500;

HttpResponse push_handler(ServerState& state, const HttpRequest& request);
HttpResponse pull_handler(ServerState& state, const HttpRequest& request);

}  // namespace th::server
