// Records of the sync server's answers, their readers, and the writers of the
// workspace, member, notification and sync-status records.
//
// Answers are read leniently: unknown keys are skipped, most absent keys take
// an empty value, only the fields marked required must be present. Readers of
// text detect a known key given twice; a value holds each key once already.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "records/base/error.hpp"
#include "records/entry_content.hpp"
#include "records/json/json.hpp"
#include "records/json/json_reader.hpp"
#include "records/time/time.hpp"

namespace th::records {

// A workspace as the server lists it and as the local cache returns it.
struct RemoteWorkspace {
  std::string id{};
  std::string name{};
  bool is_personal = false;
  bool is_default = false;
  std::string role{};
  std::optional<std::string> color{};
  std::optional<std::string> archived_at{};
  std::optional<json::Value> settings{};  // null reads as none
  std::optional<std::string> updated_at{};

  bool operator==(const RemoteWorkspace&) const = default;
};

// A member of a workspace; goes back to the interface unchanged.
struct RemoteMember {
  std::string user_id{};
  std::string login{};
  std::string email{};
  std::string full_name{};
  std::string role{};
  std::optional<std::string> color{};
  std::optional<std::string> display_name{};
  std::string status{};
  std::optional<std::string> last_seen_at{};

  bool operator==(const RemoteMember&) const = default;
};

// A client, project or tag in a pull page.
struct RemoteRef {
  std::string id{};  // required
  std::optional<std::string> workspace_id{};
  std::string name{};
  std::optional<std::string> color{};
  bool archived = false;
  std::optional<std::string> client_ref_id{};  // a project's client; sent as client_id
  bool billable_default = false;
  std::optional<double> hourly_rate{};
  std::optional<double> budget{};
  std::optional<std::string> currency{};
  std::optional<std::string> updated_at{};
  std::optional<std::string> deleted_at{};

  bool operator==(const RemoteRef&) const = default;
};

// A time entry in a pull page: the content and fix request of a local entry
// (start_time required), without the owner, with the deletion stamp.
struct RemoteEntry : EntryContent, EntryFixRequest {
  std::string id{};  // required
  std::int64_t version = 0;
  std::optional<std::string> updated_at{};
  std::optional<std::string> deleted_at{};
  std::vector<std::string> tags{};

  bool operator==(const RemoteEntry&) const = default;
};

// The user's settings in a pull page. Defaults are plain empty values, not
// the local defaults: a page without week_start reads as the empty text.
// `absent` names the keys the pulled object did not carry, so the merge keeps
// the local value of each; a record built in code carries every key.
struct RemoteSettings {
  std::string week_start{};
  std::string time_format{};
  std::string date_format{};
  std::optional<std::string> default_project_id{};
  std::vector<std::string> default_tag_ids{};
  bool idle_detection_enabled = false;
  std::int64_t idle_threshold_min = 0;
  std::string idle_action{};
  bool autotracking_enabled = false;
  std::string autotracking_action{};
  std::string billing_mode{};
  std::optional<double> default_hourly_rate{};
  std::string currency{};
  std::string theme{};
  std::int64_t filter_list_limit = 0;
  std::optional<std::string> custom_theme{};
  std::string language{};
  std::optional<std::string> updated_at{};
  std::vector<std::string> absent{};

  bool carries(std::string_view key) const;
  bool operator==(const RemoteSettings&) const = default;
};

// One page of pulled changes.
struct PullResponse {
  std::vector<RemoteRef> clients{};
  std::vector<RemoteRef> projects{};
  std::vector<RemoteRef> tags{};
  std::vector<RemoteEntry> time_entries{};
  std::vector<RemoteSettings> user_settings{};  // an array, never a single object
  std::optional<std::string> server_time{};
  std::optional<std::int64_t> revision{};
  bool has_more = false;
  // A visibility list of the caller's changed since the cursor: what the
  // desktop holds of others' entries may no longer be what it may see.
  bool visibility_reset = false;

  bool operator==(const PullResponse&) const = default;
};

// One refused push operation.
struct Rejection {
  std::string id{};  // required
  std::string reason{};
  std::string code{};  // what the desktop acts on, where the server names one ("missing_client")

  bool operator==(const Rejection&) const = default;
};

// The answer to a push.
struct PushResponse {
  std::vector<std::string> applied{};
  std::vector<Rejection> rejected{};
  // The change numbers the request's writes took, first to last, nothing
  // else written between them; absent when it wrote nothing (or from a
  // server that does not tell).
  std::optional<std::int64_t> first_revision{};
  std::optional<std::int64_t> last_revision{};
  // The rows whose refused changes lost to other copies, as the server keeps
  // them (its pull form, in clients, projects, tags and time_entries), so
  // that the device shows what the server keeps; absent when there are none.
  std::optional<PullResponse> kept{};

  bool operator==(const PushResponse&) const = default;
};

struct OnlineUser {
  std::string id{};  // required
  std::string login{};
  std::string email{};
  std::string full_name{};
  std::optional<std::string> timezone{};

  bool operator==(const OnlineUser&) const = default;
};

// The answer to an interactive sign-in or registration.
struct OnlineTokenResponse {
  std::string access_token{};   // required
  std::string refresh_token{};  // required
  OnlineUser user{};            // required

  bool operator==(const OnlineTokenResponse&) const = default;
};

// The answer to a token refresh; also reads sign-in answers, skipping `user`.
struct RefreshResponse {
  std::string access_token{};   // required
  std::string refresh_token{};  // required

  bool operator==(const RefreshResponse&) const = default;
};

// One notification for the user.
struct TaskNotification {
  std::string id{};  // required
  std::string workspace_id{};
  std::string actor_user_id{};
  std::string kind{};
  std::string text{};
  json::Value data{};                       // null when absent
  std::optional<std::string> entry_id{};    // the entry it is about
  std::optional<std::string> actor_name{};  // the actor's name as the server knows it

  bool operator==(const TaskNotification&) const = default;
};

// The server's answer to the workspace list request.
struct WorkspaceList {
  std::vector<RemoteWorkspace> workspaces{};
  // Teams the caller was removed from (and is not back in): a team that leaves
  // the list for this reason was not deleted.
  std::vector<std::string> removed_from{};

  bool operator==(const WorkspaceList&) const = default;
};

// The server's answer to the notification fetch.
struct NotificationList {
  std::vector<TaskNotification> notifications{};

  bool operator==(const NotificationList&) const = default;
};

// The sync state the interface polls; written only. The all-zero record is
// the start-up state.
struct SyncStatus {
  bool online = false;
  bool syncing = false;
  std::int64_t pending = 0;
  std::int64_t progress_done = 0;
  std::int64_t progress_total = 0;
  std::optional<std::string> last_push{};
  std::optional<std::string> last_pull{};
  std::optional<std::string> last_error{};
  std::int64_t last_applied = 0;
  std::int64_t last_rejected = 0;
  std::int64_t pull_merged = 0;
  bool needs_login = false;
  std::int64_t workspaces_rev = 0;
  std::int64_t cycles = 0;
  std::vector<std::string> workspaces_removed{};
  bool db_corrupt = false;
  // Changes since start of the rows this device holds: pulls that merged
  // rows, and rows a cycle or a workspace refresh took off the device (hidden,
  // a team removed or now only watched). Only grows, so a poll after a quiet
  // cycle still sees the change before it.
  std::int64_t pull_merged_rev = 0;
  // With the names in workspaces_removed, and raised with them: per removed
  // team whose own unsent entries moved to the personal workspace,
  // {"entries": N, "workspace": name}.
  json::Value workspaces_kept = json::Value::array();
  // Said while this computer's clock differs from the server's by more than
  // a minute: changes stamped by it may be refused.
  std::optional<std::string> clock_note{};
  // Of the names in workspaces_removed, those of teams that removed the user:
  // each is said as a removal, the rest as deleted teams.
  std::vector<std::string> workspaces_removed_from{};
  // Kept for the readers of the record, not in its JSON form: after a failed
  // cycle, when the worker's next one starts, and whether last_error tells
  // the seconds until then (read again, it counts down: status_as_read).
  std::optional<Instant> resumes_at{};
  bool last_error_counts_down = false;

  bool operator==(const SyncStatus&) const = default;
};

// The readers of the answer records, for json::read_json<T>; the error text
// is the JSON reader's message. Members come inside an answer that is read as
// a generic value first: a JSON array of them reads with read_list.
const json::RecordReader<RemoteWorkspace>& record_reader(std::type_identity<RemoteWorkspace>);
const json::RecordReader<RemoteRef>& record_reader(std::type_identity<RemoteRef>);
const json::RecordReader<RemoteEntry>& record_reader(std::type_identity<RemoteEntry>);
const json::RecordReader<RemoteSettings>& record_reader(std::type_identity<RemoteSettings>);
const json::RecordReader<Rejection>& record_reader(std::type_identity<Rejection>);
const json::RecordReader<PushResponse>& record_reader(std::type_identity<PushResponse>);
const json::RecordReader<OnlineUser>& record_reader(std::type_identity<OnlineUser>);
const json::RecordReader<OnlineTokenResponse>& record_reader(std::type_identity<OnlineTokenResponse>);
const json::RecordReader<RefreshResponse>& record_reader(std::type_identity<RefreshResponse>);
const json::RecordReader<TaskNotification>& record_reader(std::type_identity<TaskNotification>);
const json::RecordReader<WorkspaceList>& record_reader(std::type_identity<WorkspaceList>);
const json::RecordReader<NotificationList>& record_reader(std::type_identity<NotificationList>);
const json::RecordReader<RemoteMember>& record_reader(std::type_identity<RemoteMember>);

// A pull page takes a faster path than its generic reader where it can.
Result<PullResponse> pull_response_from_json_text(std::string_view text);

// Compact text with the keys in field order (json::record_text for the text alone).
void write_json(json::Writer& writer, const RemoteWorkspace& workspace);
void write_json(json::Writer& writer, const RemoteMember& member);
void write_json(json::Writer& writer, const TaskNotification& notification);
void write_json(json::Writer& writer, const SyncStatus& status);

// The answer records in table order, as the server side of a test or a round
// trip needs them.
void write_json(json::Writer& writer, const RemoteRef& ref);
void write_json(json::Writer& writer, const RemoteEntry& entry);
void write_json(json::Writer& writer, const RemoteSettings& settings);
void write_json(json::Writer& writer, const PullResponse& page);
void write_json(json::Writer& writer, const Rejection& rejection);
void write_json(json::Writer& writer, const PushResponse& answer);
void write_json(json::Writer& writer, const OnlineUser& user);
void write_json(json::Writer& writer, const OnlineTokenResponse& answer);
void write_json(json::Writer& writer, const RefreshResponse& answer);
void write_json(json::Writer& writer, const WorkspaceList& list);
void write_json(json::Writer& writer, const NotificationList& list);

}  // namespace th::records
