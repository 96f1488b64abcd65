// Push and pull of synced records: the push body reader, the batch of
// operations with its rights, the payload readers and the pull page.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/base/error.hpp"
#include "records/json/json.hpp"
#include "records/json/json_reader.hpp"
#include "server/auth.hpp"
#include "server/http.hpp"
#include "server/state.hpp"

namespace th::server {

// One JSON value of a push body as the writes read it: a string as a view
// (into the body's text, or into the reader's copy when it held escapes),
// null, a boolean or a number as a value, a container followed by its
// contents in the same list.
struct PushValue {
  json::Kind kind = json::Kind::null;
  bool too_deep = false;   // a container past the depth cap, its contents not kept
  bool not_utf8 = false;   // a string (or its key) that held bytes that are not UTF-8, read as "?"
  std::uint32_t span = 1;  // this value and everything inside it
  std::string_view key;    // the member's key when it sits in an object
  std::string_view text;   // a string
  json::Value scalar;      // null, a boolean or a number

  // The values directly inside a container, in text order.
  template <class Visit>
  void for_each_child(Visit&& visit) const {
    for (const PushValue* child = this + 1; child < this + span; child += child->span) visit(*child);
  }
};

// The value and everything inside it appended in the order its text would
// give them; strings are views into the value.
void flatten_value(const json::Value& value, std::string_view key, std::vector<PushValue>& out);

// A pushed record as read, without a copy: a view of the values it came in
// (the parsed body, or a Value) that must not outlive them. An object's
// members are looked up by key, a key given twice reading as its last value.
class Payload {
 public:
  Payload() = default;                // null
  Payload(std::nullptr_t) {}          // NOLINT: null, as a Value would be
  Payload(const json::Value& value);  // NOLINT: a view of the Value
  explicit Payload(const PushValue& value);

  bool is_object() const { return object_; }
  // The member's value; null when it is missing or the payload is no object.
  const PushValue* find(std::string_view key) const;

  struct Member {
    std::string_view key;
    const PushValue* value;
  };
  // Each key once, with its last value, in byte order of the keys.
  const std::vector<Member>& members() const { return members_; }

 private:
  bool object_ = false;
  std::vector<Member> members_;
  std::shared_ptr<const std::vector<PushValue>> own_;  // the values of a Value read so
};

// What the checks of an operation's texts found (detail::check_texts).
struct TextCheck {
  std::optional<std::string> refusal;
  // The seconds of a stamp of sound form past the range of instants: whether
  // it lies too far ahead is for the server's clock to say.
  std::optional<std::chrono::sys_seconds> stamp_past_instants;
  bool ends_before_start = false;  // an entry's end text lies before its start text
  // The seconds of the stamp, when it is of sound form (see bound_stamp).
  std::optional<std::chrono::sys_seconds> stamp_seconds;
};

// One pushed change as the desktop queued it.
struct SyncOperation {
  std::string id;  // the sender's name for it, echoed back
  std::string entity_type;
  std::string action;  // "delete" marks a delete; other values are not read
  Payload payload;
  bool not_utf8 = false;  // a text of the operation held bytes that are not UTF-8: it is refused
  // Its texts checked as the request was read, before the lock; none: checked when applied.
  std::optional<TextCheck> checked = std::nullopt;
};

// A push body as read: the operations, whose payloads are views into the
// values (and the copy of the text) held beside them.
struct PushBody {
  std::unique_ptr<const std::string> text;  // on the heap: views into it survive a move
  std::vector<PushValue> values;
  std::deque<std::string> unescaped;  // strings that held escapes, decoded
  std::vector<SyncOperation> operations;
};
// Reads the raw body text in one parse, a key given twice in an item seen
// there; none when the body breaks the rules (no "entries", not an array, an
// item without a required text key, a key given twice, an array item of the
// wrong length, a payload nested past the depth cap). The fuzz target.
std::optional<PushBody> read_push_body(std::string_view body);
// The same for a body already parsed into a value.
std::optional<PushBody> read_push_entries(const json::Value& body);

// Entity order: clients, projects, tags, settings, time entries, the rest;
// stable within one rank.
std::vector<SyncOperation> sort_operations(std::vector<SyncOperation> operations);

struct PushRejection {
  std::string id;
  std::string reason;
  std::string code;  // a refusal the desktop acts on by code; sent when not empty
};
// The rows whose pushed changes were refused (last write wins, forbidden)
// and that differ from the copy pushed, as the server keeps them, in their
// pull form, when the caller may read them: the desktop takes them at once
// instead of showing what was refused. By list: clients, projects, tags,
// time_entries.
struct KeptRows {
  std::array<std::vector<std::string>, 4> lists;
  bool empty() const { return lists[0].empty() && lists[1].empty() && lists[2].empty() && lists[3].empty(); }
};
struct PushOutcome {
  std::vector<std::string> applied;
  std::vector<PushRejection> rejected;
  // The change numbers the request's writes took, first to last, with no
  // other write between them; none when it wrote nothing. A desktop whose
  // pull cursor stands right before the first knows every row up to the
  // last already: they are its own.
  std::optional<std::int64_t> first_revision;
  std::optional<std::int64_t> last_revision;
  KeptRows kept;
  // Applied operations the server stored under a stamp of its own (a row
  // kept from moving further into the future): their rows go back in `kept`,
  // so the device holds the stamp the others pull.
  std::vector<std::string> restamped;
};

// Payload readers: a payload that is not an object reads as absent at every key.
std::string payload_str(const Payload& payload, std::string_view key);
bool payload_flag(const Payload& payload, std::string_view key);
// The readers above for one member already found (null reads as missing).
std::string_view member_str_view(const PushValue* value);
std::optional<std::string_view> member_opt_str_view(const PushValue* value);
bool member_flag(const PushValue* value);
std::optional<double> member_f64(const PushValue* value);
// The same texts as views into the payload, for binding without a copy; they
// live as long as the payload.
std::string_view payload_str_view(const Payload& payload, std::string_view key);
std::optional<std::string_view> payload_opt_str_view(const Payload& payload, std::string_view key);
// Only a number written without fraction or exponent that fits 64 bits.
std::optional<std::int64_t> payload_i64(const Payload& payload, std::string_view key);
std::optional<double> payload_f64(const Payload& payload, std::string_view key);

// Each list of a pull page holds at most this many rows.
inline constexpr std::int64_t kPullPageRows = 500;

// What the push reads of its request before the database lock is taken:
// parsing and sorting a large body must not hold up anyone else.
struct PushRequest {
  std::optional<PushBody> body;  // none when it breaks the rules
  bool too_many = false;         // more operations than a push may hold
  // The operations in entity order; their payloads are views into `body`.
  std::vector<SyncOperation> sorted;
};
PushRequest read_push_request(const HttpRequest& request);
// The push under the lock, the bearer checked; the lock is let go before
// the answer is written.
HttpResponse push_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request, PushRequest& push);
// The pull lets the lock go before it writes its page.
HttpResponse pull_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request);
// GET /api/v1/sync/origin: {"database_id", "kept_revision", "revision", "run"},
// kept_revision for the run named by the query's "since_run" (null without one
// or for a run the file does not know).
HttpResponse origin_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request);

// The stored row of the entity type ("client", "project", "tag",
// "time_entry") and id in the form a pull page gives it; none when no row
// has the id, it lies outside the `readable` workspaces, or it is an entry
// the `viewer`'s visibility list hides from them.
Result<std::optional<std::string>> pulled_row_text(store::Connection& db, std::string_view entity_type,
                                                   std::string_view id, const std::vector<std::string>& readable,
                                                   std::string_view viewer);

}  // namespace th::server
