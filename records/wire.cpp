// Writers and readers of the sync wire records.
#include "records/wire.hpp"

#include <algorithm>
#include <tuple>

#include "records/pull_fields.hpp"
#include "records/pull_page_reader.hpp"
#include "records/shared_fields.hpp"

namespace th::records {
namespace {

using json::Presence;
using json::RecordReader;
using json::field_table::field;
using json::field_table::fields;

// No row is marked required, so a workspace object without an id still reads, with id left empty.
// A renamed key changes both what is accepted from the server and what is written.
constexpr auto kRemoteWorkspaceFields =
    fields(field("id", &RemoteWorkspace::id), field("name", &RemoteWorkspace::name),
           field("is_personal", &RemoteWorkspace::is_personal), field("is_default", &RemoteWorkspace::is_default),
           field("role", &RemoteWorkspace::role), field("color", &RemoteWorkspace::color),
           field("archived_at", &RemoteWorkspace::archived_at), field("settings", &RemoteWorkspace::settings),
           field("updated_at", &RemoteWorkspace::updated_at));

// user_id is not required here: a member without one reads with an empty user_id, so code that
// looks members up by it has to expect that.
constexpr auto kRemoteMemberFields =
    fields(field("user_id", &RemoteMember::user_id), field("login", &RemoteMember::login),
           field("email", &RemoteMember::email), field("full_name", &RemoteMember::full_name),
           field("role", &RemoteMember::role), field("color", &RemoteMember::color),
           field("display_name", &RemoteMember::display_name), field("status", &RemoteMember::status),
           field("last_seen_at", &RemoteMember::last_seen_at));

// A refusal is of no use without the operation it refers to, so a missing id fails the read, while
// a missing reason or code just leaves the text empty.
constexpr auto kRejectionFields = fields(field("id", &Rejection::id, Presence::required),
                                         field("reason", &Rejection::reason), field("code", &Rejection::code));

// Both tokens are required, so an answer with only one of them is an error and a caller does not
// receive half a pair.
constexpr auto kRefreshResponseFields =
    fields(field("access_token", &RefreshResponse::access_token, Presence::required),
           field("refresh_token", &RefreshResponse::refresh_token, Presence::required));

// Used for writing alone. The reader of TaskNotification is chained by hand further down because
// it accepts extra spellings and nulls, so a new field needs a row here and another there.
constexpr auto kTaskNotificationFields = fields(
    field("id", &TaskNotification::id, Presence::required), field("workspace_id", &TaskNotification::workspace_id),
    field("actor_user_id", &TaskNotification::actor_user_id), field("kind", &TaskNotification::kind),
    field("text", &TaskNotification::text), field("data", &TaskNotification::data),
    field("entry_id", &TaskNotification::entry_id), field("actor_name", &TaskNotification::actor_name));

// Written only: the state the interface polls.
constexpr auto kSyncStatusFields =
    fields(field("online", &SyncStatus::online), field("syncing", &SyncStatus::syncing),
           field("pending", &SyncStatus::pending), field("progress_done", &SyncStatus::progress_done),
           field("progress_total", &SyncStatus::progress_total), field("last_push", &SyncStatus::last_push),
           field("last_pull", &SyncStatus::last_pull), field("last_error", &SyncStatus::last_error),
           field("last_applied", &SyncStatus::last_applied), field("last_rejected", &SyncStatus::last_rejected),
           field("pull_merged", &SyncStatus::pull_merged), field("needs_login", &SyncStatus::needs_login),
           field("workspaces_rev", &SyncStatus::workspaces_rev), field("cycles", &SyncStatus::cycles),
           field("workspaces_removed", &SyncStatus::workspaces_removed), field("db_corrupt", &SyncStatus::db_corrupt),
           field("pull_merged_rev", &SyncStatus::pull_merged_rev),
           field("workspaces_kept", &SyncStatus::workspaces_kept), field("clock_note", &SyncStatus::clock_note),
           field("workspaces_removed_from", &SyncStatus::workspaces_removed_from));

// The required id also matters for sign-in answers, whose user member is an OnlineUser: a user
// object without an id does not count as a complete one.
constexpr auto kOnlineUserFields =
    fields(field("id", &OnlineUser::id, Presence::required), field("login", &OnlineUser::login),
           field("email", &OnlineUser::email), field("full_name", &OnlineUser::full_name),
           field("timezone", &OnlineUser::timezone));

// Serves the generic reader and the writer. Pages normally go through read_plain_pull_page first,
// so a change to the keys or their meaning has to hold on that path too, or the same page would
// read differently depending on which path took it.
constexpr auto kPullResponseFields =
    fields(field("clients", &PullResponse::clients), field("projects", &PullResponse::projects),
           field("tags", &PullResponse::tags), field("time_entries", &PullResponse::time_entries),
           field("user_settings", &PullResponse::user_settings), field("server_time", &PullResponse::server_time),
           field("revision", &PullResponse::revision), field("has_more", &PullResponse::has_more),
           json::field_table::field_when_set("visibility_reset", &PullResponse::visibility_reset));

// The revisions only when the request wrote; the kept rows are only read.
constexpr auto kPushResponseFields =
    fields(field("applied", &PushResponse::applied),
           json::field_table::field_when_set("first_revision", &PushResponse::first_revision),
           json::field_table::field_when_set("last_revision", &PushResponse::last_revision),
           field("rejected", &PushResponse::rejected), json::field_table::field_read_only("kept", &PushResponse::kept));

constexpr auto kOnlineTokenResponseFields =
    fields(field("access_token", &OnlineTokenResponse::access_token, Presence::required),
           field("refresh_token", &OnlineTokenResponse::refresh_token, Presence::required),
           field("user", &OnlineTokenResponse::user, Presence::required));

// removed_from stands ahead of workspaces, the reverse of the member order in the struct; the
// table, not the struct, fixes the written order.
constexpr auto kWorkspaceListFields =
    fields(json::field_table::field_when_set("removed_from", &WorkspaceList::removed_from),
           field("workspaces", &WorkspaceList::workspaces));

constexpr auto kNotificationListFields = fields(field("notifications", &NotificationList::notifications));

}  // namespace

// The readers built from tables in this file share this shape: a local static made once on the
// first call and handed out by reference, so the table is not turned into a reader again for each
// answer.
const RecordReader<RemoteWorkspace>& record_reader(std::type_identity<RemoteWorkspace>) {
  static const auto reader =
      json::field_table::reader_of<RemoteWorkspace>("struct RemoteWorkspace", kRemoteWorkspaceFields);
  return reader;
}

const RecordReader<RemoteMember>& record_reader(std::type_identity<RemoteMember>) {
  static const auto reader = json::field_table::reader_of<RemoteMember>("struct RemoteMember", kRemoteMemberFields);
  return reader;
}

// Clients, projects and tags are all RemoteRef in a PullResponse, so one reader serves the three
// lists. It does not know which list a row came from: a key that suits one kind, such as
// client_ref_id on projects, is accepted on the others as well.
const RecordReader<RemoteRef>& record_reader(std::type_identity<RemoteRef>) {
  static const auto reader = json::field_table::reader_of<RemoteRef>("struct RemoteRef", kRemoteRefFields);
  return reader;
}

const RecordReader<RemoteEntry>& record_reader(std::type_identity<RemoteEntry>) {
  static const auto reader = json::field_table::reader_of<RemoteEntry>("struct RemoteEntry", kRemoteEntryFields);
  return reader;
}

namespace {

// A settings field that also notes its key as carried: the reader starts
// from a record that lists every key as absent and strikes each one it reads.
template <class F>
void settings_field(RecordReader<RemoteSettings>& reader, std::string key, F RemoteSettings::*member) {
  // The lambda captures member and key by value because it is stored in a reader that outlives
  // this call; a reference to either parameter would dangle.
  reader.field_with(key, Presence::defaulted, [member, key](RemoteSettings& record, json::Node value) -> Status {
    // The value is read before the key is struck. On a failure the macro returns the error at
    // once, leaving the key listed as absent.
    TH_TRY_VOID(json::FieldCodec<F>::read(record.*member, value));
    // A key sent with null for an optional member still counts as carried. That lets the merge
    // tell "cleared on the server" from "not mentioned", which the member alone cannot show, being
    // empty in both cases.
    std::erase(record.absent, key);
    return {};
  });
}

}  // namespace

const RecordReader<RemoteSettings>& record_reader(std::type_identity<RemoteSettings>) {
  static const auto reader = [] {
    RemoteSettings defaults;
    // Each record starts with all table keys listed as absent. For an object holding just
    // week_start, settings_field strikes that one key, so carries("week_start") is true and the
    // remaining table keys stay absent.
    defaults.absent = json::field_table::keys_of(kRemoteSettingsFields);
    RecordReader<RemoteSettings> r("struct RemoteSettings", std::move(defaults));
    // The fold over the comma operator registers the rows from left to right, keeping table order,
    // and F is deduced separately for each row because the members differ in type.
    std::apply([&](const auto&... each) { (settings_field(r, std::string(each.key), each.member), ...); },
               kRemoteSettingsFields);
    return r;
  }();
  return reader;
}

// The pull page read as a tree, when the plain page reader declines it; left
// out of the header, as a page is read through pull_response_from_json_text.
const RecordReader<PullResponse>& record_reader(std::type_identity<PullResponse>) {
  static const auto reader = json::field_table::reader_of<PullResponse>("struct PullResponse", kPullResponseFields);
  return reader;
}

const RecordReader<Rejection>& record_reader(std::type_identity<Rejection>) {
  static const auto reader = json::field_table::reader_of<Rejection>("struct Rejection", kRejectionFields);
  return reader;
}

const RecordReader<PushResponse>& record_reader(std::type_identity<PushResponse>) {
  static const auto reader = json::field_table::reader_of<PushResponse>("struct PushResponse", kPushResponseFields);
  return reader;
}

const RecordReader<OnlineUser>& record_reader(std::type_identity<OnlineUser>) {
  static const auto reader = json::field_table::reader_of<OnlineUser>("struct OnlineUser", kOnlineUserFields);
  return reader;
}

const RecordReader<OnlineTokenResponse>& record_reader(std::type_identity<OnlineTokenResponse>) {
  static const auto reader =
      json::field_table::reader_of<OnlineTokenResponse>("struct OnlineTokenResponse", kOnlineTokenResponseFields);
  return reader;
}

const RecordReader<RefreshResponse>& record_reader(std::type_identity<RefreshResponse>) {
  static const auto reader =
      json::field_table::reader_of<RefreshResponse>("struct RefreshResponse", kRefreshResponseFields);
  return reader;
}

namespace {
// A text the server may send as null (an empty column): null reads as empty.
template <std::string TaskNotification::*member>
Status text_or_null(TaskNotification& record, json::Node value) {
  // Null returns without touching the member, which starts empty. This also protects the double
  // spellings: with "text" set to "Report" and "task" null, the null does not wipe the text
  // already read.
  if (value.is_null()) return {};
  return json::FieldCodec<std::string>::read(record.*member, value);
}

}  // namespace

// The keys of the written form, then the sync server's own names for the
// actor ("actor_id") and the task ("task"): both spellings read, into the
// names the interface is handed. Texts of the server's empty columns arrive
// as null.
const RecordReader<TaskNotification>& record_reader(std::type_identity<TaskNotification>) {
  using N = TaskNotification;
  // The first eight rows follow kTaskNotificationFields, and the server's two spellings come after
  // them so as not to disturb that order. An object with "actor_id": "u7" and "task": "Report"
  // fills actor_user_id and text, and write_json then emits them as "actor_user_id" and "text".
  static const auto reader = RecordReader<N>("struct TaskNotification")
                                 .field("id", &N::id, Presence::required)
                                 .field_with("workspace_id", Presence::defaulted, text_or_null<&N::workspace_id>)
                                 .field_with("actor_user_id", Presence::defaulted, text_or_null<&N::actor_user_id>)
                                 .field_with("kind", Presence::defaulted, text_or_null<&N::kind>)
                                 .field_with("text", Presence::defaulted, text_or_null<&N::text>)
                                 .field("data", &N::data)
                                 .field("entry_id", &N::entry_id)
                                 .field("actor_name", &N::actor_name)
                                 .field_with("actor_id", Presence::defaulted, text_or_null<&N::actor_user_id>)
                                 .field_with("task", Presence::defaulted, text_or_null<&N::text>);
  return reader;
}

// The wrapper names come from the server's side ("struct W", "struct R").
const RecordReader<WorkspaceList>& record_reader(std::type_identity<WorkspaceList>) {
  static const auto reader = json::field_table::reader_of<WorkspaceList>("struct W", kWorkspaceListFields);
  return reader;
}

const RecordReader<NotificationList>& record_reader(std::type_identity<NotificationList>) {
  static const auto reader = json::field_table::reader_of<NotificationList>("struct R", kNotificationListFields);
  return reader;
}

// The test is only that the key is not listed in absent. A record built in code has an empty list
// and answers true throughout, and so does a misspelled key on any record, so pass the exact table
// key.
bool RemoteSettings::carries(std::string_view key) const { return std::ranges::find(absent, key) == absent.end(); }

Result<PullResponse> pull_response_from_json_text(std::string_view text) {
  // An empty optional means only that the plain reader declined the text, not why; the tree reader
  // then starts again from the full text and supplies either the page or the error. The move is
  // needed because *page is not moved implicitly on return, and a copy would duplicate the row
  // lists.
  if (std::optional<PullResponse> page = read_plain_pull_page(text)) return std::move(*page);
  return read_pull_page_from_tree(text);
}

void write_json(json::Writer& w, const RemoteWorkspace& ws) {
  json::field_table::write_object(w, ws, kRemoteWorkspaceFields);
}

void write_json(json::Writer& w, const RemoteMember& m) { json::field_table::write_object(w, m, kRemoteMemberFields); }

// Writes just the eight table names, so a notification read under the server's spellings goes out
// under the interface's.
void write_json(json::Writer& w, const TaskNotification& n) {
  json::field_table::write_object(w, n, kTaskNotificationFields);
}

// A member added to SyncStatus reaches the interface only once it has a row in kSyncStatusFields.
// None of those rows is conditional, so a poll sees the same set of keys each time.
void write_json(json::Writer& w, const SyncStatus& s) { json::field_table::write_object(w, s, kSyncStatusFields); }

void write_json(json::Writer& w, const RemoteRef& r) { json::field_table::write_object(w, r, kRemoteRefFields); }

void write_json(json::Writer& w, const RemoteEntry& e) { json::field_table::write_object(w, e, kRemoteEntryFields); }

// The absent list is not consulted here. A record read from a partial object, then written and
// read again, can therefore report keys as carried that the first object lacked.
void write_json(json::Writer& w, const RemoteSettings& s) {
  json::field_table::write_object(w, s, kRemoteSettingsFields);
}

void write_json(json::Writer& w, const PullResponse& p) { json::field_table::write_object(w, p, kPullResponseFields); }

void write_json(json::Writer& w, const Rejection& r) { json::field_table::write_object(w, r, kRejectionFields); }

// kept is not written, so an answer that holds kept rows does not compare equal to itself after a
// round trip through this text.
void write_json(json::Writer& w, const PushResponse& p) { json::field_table::write_object(w, p, kPushResponseFields); }

void write_json(json::Writer& w, const OnlineUser& u) { json::field_table::write_object(w, u, kOnlineUserFields); }

void write_json(json::Writer& w, const OnlineTokenResponse& t) {
  json::field_table::write_object(w, t, kOnlineTokenResponseFields);
}

// RefreshResponse has no user member, so a sign-in answer read as one and written again comes out
// with the two tokens alone.
void write_json(json::Writer& w, const RefreshResponse& t) {
  json::field_table::write_object(w, t, kRefreshResponseFields);
}

void write_json(json::Writer& w, const WorkspaceList& l) {
  json::field_table::write_object(w, l, kWorkspaceListFields);
}

void write_json(json::Writer& w, const NotificationList& l) {
  json::field_table::write_object(w, l, kNotificationListFields);
}

// Looks up the PullResponse reader by type and parses the text directly, without trying the plain
// reader, so calling it gives the generic result even for a page the faster path would take.
Result<PullResponse> read_pull_page_from_tree(std::string_view text) {
  return json::reader_for<PullResponse>().read_text(text);
}

}  // namespace th::records
