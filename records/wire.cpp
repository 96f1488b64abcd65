// Writers and readers of the sync wire records.
#include "records/wire.hpp"

#include <algorithm>

#include "records/json_reader.hpp"

namespace th::records {
namespace {

template <class T>
void write_list(json::Writer& w, const std::vector<T>& items) {
  w.begin_array();
  for (const auto& item : items) write_json(w, item);
  w.end_array();
}

using json::Presence;
using json::RecordReader;

const RecordReader<RemoteWorkspace>& remote_workspace_reader() {
  using R = RemoteWorkspace;
  static const auto reader = RecordReader<R>("struct RemoteWorkspace")
                                 .field("id", &R::id)
                                 .field("name", &R::name)
                                 .field("is_personal", &R::is_personal)
                                 .field("is_default", &R::is_default)
                                 .field("role", &R::role)
                                 .field("color", &R::color)
                                 .field("archived_at", &R::archived_at)
                                 .field("settings", &R::settings)
                                 .field("updated_at", &R::updated_at);
  return reader;
}

const RecordReader<RemoteMember>& remote_member_reader() {
  using R = RemoteMember;
  static const auto reader = RecordReader<R>("struct RemoteMember")
                                 .field("user_id", &R::user_id)
                                 .field("login", &R::login)
                                 .field("email", &R::email)
                                 .field("full_name", &R::full_name)
                                 .field("role", &R::role)
                                 .field("color", &R::color)
                                 .field("display_name", &R::display_name)
                                 .field("status", &R::status)
                                 .field("last_seen_at", &R::last_seen_at);
  return reader;
}

const RecordReader<RemoteRef>& remote_ref_reader() {
  using R = RemoteRef;
  static const auto reader = RecordReader<R>("struct RemoteRef")
                                 .field("id", &R::id, Presence::required)
                                 .field("workspace_id", &R::workspace_id)
                                 .field("name", &R::name)
                                 .field("color", &R::color)
                                 .field("archived", &R::archived)
                                 .field("client_id", &R::client_id)
                                 .field("billable_default", &R::billable_default)
                                 .field("hourly_rate", &R::hourly_rate)
                                 .field("budget", &R::budget)
                                 .field("currency", &R::currency)
                                 .field("updated_at", &R::updated_at)
                                 .field("deleted_at", &R::deleted_at);
  return reader;
}

const RecordReader<RemoteEntry>& remote_entry_reader() {
  using R = RemoteEntry;
  static const auto reader = RecordReader<R>("struct RemoteEntry")
                                 .field("id", &R::id, Presence::required)
                                 .field("workspace_id", &R::workspace_id)
                                 .field("created_by", &R::created_by)
                                 .field("project_id", &R::project_id)
                                 .field("task", &R::task)
                                 .field("description", &R::description)
                                 .field("start_time", &R::start_time, Presence::required)
                                 .field("end_time", &R::end_time)
                                 .field("is_billable", &R::is_billable)
                                 .field("is_running", &R::is_running)
                                 .field("archived", &R::archived)
                                 .field("billable_rate", &R::billable_rate)
                                 .field("billing_mode", &R::billing_mode)
                                 .field("currency", &R::currency)
                                 .field("split_from_id", &R::split_from_id)
                                 .field("continued_from_id", &R::continued_from_id)
                                 .field("client_id", &R::client_id)
                                 .field("client_ref_id", &R::client_ref_id)
                                 .field("fix_requested", &R::fix_requested)
                                 .field("fix_request_text", &R::fix_request_text)
                                 .field("fix_requested_by", &R::fix_requested_by)
                                 .field("version", &R::version)
                                 .field("updated_at", &R::updated_at)
                                 .field("deleted_at", &R::deleted_at)
                                 .field("tags", &R::tags);
  return reader;
}

// A settings field that also notes its key as carried: the reader starts
// from a record that lists every key as absent and strikes each one it reads.
template <class F>
void settings_field(RecordReader<RemoteSettings>& reader, std::string key, F RemoteSettings::*member) {
  reader.field_with(key, Presence::defaulted, [member, key](RemoteSettings& record, json::Node value) -> Status {
    TH_TRY_VOID(json::FieldCodec<F>::read(record.*member, value));
    std::erase(record.absent, key);
    return {};
  });
}

const RecordReader<RemoteSettings>& remote_settings_reader() {
  using R = RemoteSettings;
  static const auto reader = [] {
    RemoteSettings defaults;
    defaults.absent = {"week_start",           "time_format",        "date_format",     "default_project_id",
                       "default_tag_ids",      "idle_detection_enabled", "idle_threshold_min", "idle_action",
                       "autotracking_enabled", "autotracking_action", "billing_mode",    "default_hourly_rate",
                       "currency",             "theme",              "filter_list_limit", "custom_theme",
                       "language",             "updated_at"};
    RecordReader<R> r("struct RemoteSettings", std::move(defaults));
    settings_field(r, "week_start", &R::week_start);
    settings_field(r, "time_format", &R::time_format);
    settings_field(r, "date_format", &R::date_format);
    settings_field(r, "default_project_id", &R::default_project_id);
    settings_field(r, "default_tag_ids", &R::default_tag_ids);
    settings_field(r, "idle_detection_enabled", &R::idle_detection_enabled);
    settings_field(r, "idle_threshold_min", &R::idle_threshold_min);
    settings_field(r, "idle_action", &R::idle_action);
    settings_field(r, "autotracking_enabled", &R::autotracking_enabled);
    settings_field(r, "autotracking_action", &R::autotracking_action);
    settings_field(r, "billing_mode", &R::billing_mode);
    settings_field(r, "default_hourly_rate", &R::default_hourly_rate);
    settings_field(r, "currency", &R::currency);
    settings_field(r, "theme", &R::theme);
    settings_field(r, "filter_list_limit", &R::filter_list_limit);
    settings_field(r, "custom_theme", &R::custom_theme);
    settings_field(r, "language", &R::language);
    settings_field(r, "updated_at", &R::updated_at);
    return r;
  }();
  return reader;
}

const RecordReader<PullResponse>& pull_response_reader() {
  using R = PullResponse;
  static const auto reader = RecordReader<R>("struct PullResponse")
                                 .field("clients", &R::clients, remote_ref_reader())
                                 .field("projects", &R::projects, remote_ref_reader())
                                 .field("tags", &R::tags, remote_ref_reader())
                                 .field("time_entries", &R::time_entries, remote_entry_reader())
                                 .field("user_settings", &R::user_settings, remote_settings_reader())
                                 .field("server_time", &R::server_time)
                                 .field("revision", &R::revision)
                                 .field("has_more", &R::has_more);
  return reader;
}

const RecordReader<Rejection>& rejection_reader() {
  static const auto reader = RecordReader<Rejection>("struct Rejection")
                                 .field("id", &Rejection::id, Presence::required)
                                 .field("reason", &Rejection::reason);
  return reader;
}

const RecordReader<PushResponse>& push_response_reader() {
  static const auto reader = RecordReader<PushResponse>("struct PushResponse")
                                 .field("applied", &PushResponse::applied)
                                 .field("rejected", &PushResponse::rejected, rejection_reader());
  return reader;
}

const RecordReader<OnlineUser>& online_user_reader() {
  using R = OnlineUser;
  static const auto reader = RecordReader<R>("struct OnlineUser")
                                 .field("id", &R::id, Presence::required)
                                 .field("login", &R::login)
                                 .field("email", &R::email)
                                 .field("full_name", &R::full_name)
                                 .field("timezone", &R::timezone);
  return reader;
}

const RecordReader<OnlineTokenResponse>& online_token_response_reader() {
  using R = OnlineTokenResponse;
  static const auto reader = RecordReader<R>("struct OnlineTokenResponse")
                                 .field("access_token", &R::access_token, Presence::required)
                                 .field("refresh_token", &R::refresh_token, Presence::required)
                                 .field("user", &R::user, online_user_reader(), Presence::required);
  return reader;
}

const RecordReader<RefreshResponse>& refresh_response_reader() {
  using R = RefreshResponse;
  static const auto reader = RecordReader<R>("struct RefreshResponse")
                                 .field("access_token", &R::access_token, Presence::required)
                                 .field("refresh_token", &R::refresh_token, Presence::required);
  return reader;
}

const RecordReader<TaskNotification>& task_notification_reader() {
  using R = TaskNotification;
  static const auto reader = RecordReader<R>("struct TaskNotification")
                                 .field("id", &R::id, Presence::required)
                                 .field("workspace_id", &R::workspace_id)
                                 .field("actor_user_id", &R::actor_user_id)
                                 .field("kind", &R::kind)
                                 .field("text", &R::text)
                                 .field("data", &R::data);
  return reader;
}

// The wrapper names come from the server's side ("struct W", "struct R").
const RecordReader<WorkspaceList>& workspace_list_reader() {
  static const auto reader = RecordReader<WorkspaceList>("struct W")
                                 .field("workspaces", &WorkspaceList::workspaces, remote_workspace_reader());
  return reader;
}

const RecordReader<NotificationList>& notification_list_reader() {
  static const auto reader =
      RecordReader<NotificationList>("struct R")
          .field("notifications", &NotificationList::notifications, task_notification_reader());
  return reader;
}

}  // namespace

bool RemoteSettings::carries(std::string_view key) const { return std::ranges::find(absent, key) == absent.end(); }

Result<RemoteWorkspace> remote_workspace_from_json_text(std::string_view text) {
  return remote_workspace_reader().read_text(text);
}
Result<RemoteRef> remote_ref_from_json_text(std::string_view text) { return remote_ref_reader().read_text(text); }
Result<RemoteEntry> remote_entry_from_json_text(std::string_view text) {
  return remote_entry_reader().read_text(text);
}
Result<RemoteSettings> remote_settings_from_json_text(std::string_view text) {
  return remote_settings_reader().read_text(text);
}
Result<PullResponse> pull_response_from_json_text(std::string_view text) {
  return pull_response_reader().read_text(text);
}
Result<Rejection> rejection_from_json_text(std::string_view text) { return rejection_reader().read_text(text); }
Result<PushResponse> push_response_from_json_text(std::string_view text) {
  return push_response_reader().read_text(text);
}
Result<OnlineUser> online_user_from_json_text(std::string_view text) { return online_user_reader().read_text(text); }
Result<OnlineTokenResponse> online_token_response_from_json_text(std::string_view text) {
  return online_token_response_reader().read_text(text);
}
Result<RefreshResponse> refresh_response_from_json_text(std::string_view text) {
  return refresh_response_reader().read_text(text);
}
Result<TaskNotification> task_notification_from_json_text(std::string_view text) {
  return task_notification_reader().read_text(text);
}
Result<WorkspaceList> workspace_list_from_json_text(std::string_view text) {
  return workspace_list_reader().read_text(text);
}
Result<NotificationList> notification_list_from_json_text(std::string_view text) {
  return notification_list_reader().read_text(text);
}

Result<RemoteMember> remote_member_from_json_value(const json::Value& value) {
  return remote_member_reader().read(value);
}
Result<std::vector<RemoteMember>> remote_members_from_json_value(const json::Value& value) {
  return remote_member_reader().read_list(value);
}

void write_json(json::Writer& w, const RemoteWorkspace& ws) {
  w.begin_object();
  w.key("id").string(ws.id);
  w.key("name").string(ws.name);
  w.key("is_personal").boolean(ws.is_personal);
  w.key("is_default").boolean(ws.is_default);
  w.key("role").string(ws.role);
  w.key("color").optional_string(ws.color);
  w.key("archived_at").optional_string(ws.archived_at);
  w.key("settings");
  if (ws.settings) {
    w.value(*ws.settings);
  } else {
    w.null();
  }
  w.key("updated_at").optional_string(ws.updated_at);
  w.end_object();
}

void write_json(json::Writer& w, const RemoteMember& m) {
  w.begin_object();
  w.key("user_id").string(m.user_id);
  w.key("login").string(m.login);
  w.key("email").string(m.email);
  w.key("full_name").string(m.full_name);
  w.key("role").string(m.role);
  w.key("color").optional_string(m.color);
  w.key("display_name").optional_string(m.display_name);
  w.key("status").string(m.status);
  w.key("last_seen_at").optional_string(m.last_seen_at);
  w.end_object();
}

void write_json(json::Writer& w, const TaskNotification& n) {
  w.begin_object();
  w.key("id").string(n.id);
  w.key("workspace_id").string(n.workspace_id);
  w.key("actor_user_id").string(n.actor_user_id);
  w.key("kind").string(n.kind);
  w.key("text").string(n.text);
  w.key("data").value(n.data);
  w.end_object();
}

void write_json(json::Writer& w, const SyncStatus& s) {
  w.begin_object();
  w.key("online").boolean(s.online);
  w.key("syncing").boolean(s.syncing);
  w.key("pending").integer(s.pending);
  w.key("progress_done").integer(s.progress_done);
  w.key("progress_total").integer(s.progress_total);
  w.key("last_push").optional_string(s.last_push);
  w.key("last_pull").optional_string(s.last_pull);
  w.key("last_error").optional_string(s.last_error);
  w.key("last_applied").integer(s.last_applied);
  w.key("last_rejected").integer(s.last_rejected);
  w.key("pull_merged").integer(s.pull_merged);
  w.key("needs_login").boolean(s.needs_login);
  w.key("workspaces_rev").integer(s.workspaces_rev);
  w.key("cycles").integer(s.cycles);
  w.key("workspaces_removed").strings(s.workspaces_removed);
  w.key("db_corrupt").boolean(s.db_corrupt);
  w.key("pull_merged_rev").integer(s.pull_merged_rev);
  w.end_object();
}

void write_json(json::Writer& w, const RemoteRef& r) {
  w.begin_object();
  w.key("id").string(r.id);
  w.key("workspace_id").optional_string(r.workspace_id);
  w.key("name").string(r.name);
  w.key("color").optional_string(r.color);
  w.key("archived").boolean(r.archived);
  w.key("client_id").optional_string(r.client_id);
  w.key("billable_default").boolean(r.billable_default);
  w.key("hourly_rate").optional_floating(r.hourly_rate);
  w.key("budget").optional_floating(r.budget);
  w.key("currency").optional_string(r.currency);
  w.key("updated_at").optional_string(r.updated_at);
  w.key("deleted_at").optional_string(r.deleted_at);
  w.end_object();
}

void write_json(json::Writer& w, const RemoteEntry& e) {
  w.begin_object();
  w.key("id").string(e.id);
  w.key("workspace_id").optional_string(e.workspace_id);
  w.key("created_by").optional_string(e.created_by);
  w.key("project_id").optional_string(e.project_id);
  w.key("task").string(e.task);
  w.key("description").optional_string(e.description);
  w.key("start_time").string(e.start_time);
  w.key("end_time").optional_string(e.end_time);
  w.key("is_billable").boolean(e.is_billable);
  w.key("is_running").boolean(e.is_running);
  w.key("archived").boolean(e.archived);
  w.key("billable_rate").optional_floating(e.billable_rate);
  w.key("billing_mode").optional_string(e.billing_mode);
  w.key("currency").optional_string(e.currency);
  w.key("split_from_id").optional_string(e.split_from_id);
  w.key("continued_from_id").optional_string(e.continued_from_id);
  w.key("client_id").optional_string(e.client_id);
  w.key("client_ref_id").optional_string(e.client_ref_id);
  w.key("fix_requested").boolean(e.fix_requested);
  w.key("fix_request_text").optional_string(e.fix_request_text);
  w.key("fix_requested_by").optional_string(e.fix_requested_by);
  w.key("version").integer(e.version);
  w.key("updated_at").optional_string(e.updated_at);
  w.key("deleted_at").optional_string(e.deleted_at);
  w.key("tags").strings(e.tags);
  w.end_object();
}

void write_json(json::Writer& w, const RemoteSettings& s) {
  w.begin_object();
  w.key("week_start").string(s.week_start);
  w.key("time_format").string(s.time_format);
  w.key("date_format").string(s.date_format);
  w.key("default_project_id").optional_string(s.default_project_id);
  w.key("default_tag_ids").strings(s.default_tag_ids);
  w.key("idle_detection_enabled").boolean(s.idle_detection_enabled);
  w.key("idle_threshold_min").integer(s.idle_threshold_min);
  w.key("idle_action").string(s.idle_action);
  w.key("autotracking_enabled").boolean(s.autotracking_enabled);
  w.key("autotracking_action").string(s.autotracking_action);
  w.key("billing_mode").string(s.billing_mode);
  w.key("default_hourly_rate").optional_floating(s.default_hourly_rate);
  w.key("currency").string(s.currency);
  w.key("theme").string(s.theme);
  w.key("filter_list_limit").integer(s.filter_list_limit);
  w.key("custom_theme").optional_string(s.custom_theme);
  w.key("language").string(s.language);
  w.key("updated_at").optional_string(s.updated_at);
  w.end_object();
}

void write_json(json::Writer& w, const PullResponse& p) {
  w.begin_object();
  w.key("clients");
  write_list(w, p.clients);
  w.key("projects");
  write_list(w, p.projects);
  w.key("tags");
  write_list(w, p.tags);
  w.key("time_entries");
  write_list(w, p.time_entries);
  w.key("user_settings");
  write_list(w, p.user_settings);
  w.key("server_time").optional_string(p.server_time);
  w.key("revision").optional_integer(p.revision);
  w.key("has_more").boolean(p.has_more);
  w.end_object();
}

void write_json(json::Writer& w, const Rejection& r) {
  w.begin_object();
  w.key("id").string(r.id);
  w.key("reason").string(r.reason);
  w.end_object();
}

void write_json(json::Writer& w, const PushResponse& p) {
  w.begin_object();
  w.key("applied").strings(p.applied);
  w.key("rejected");
  write_list(w, p.rejected);
  w.end_object();
}

void write_json(json::Writer& w, const OnlineUser& u) {
  w.begin_object();
  w.key("id").string(u.id);
  w.key("login").string(u.login);
  w.key("email").string(u.email);
  w.key("full_name").string(u.full_name);
  w.key("timezone").optional_string(u.timezone);
  w.end_object();
}

void write_json(json::Writer& w, const OnlineTokenResponse& t) {
  w.begin_object();
  w.key("access_token").string(t.access_token);
  w.key("refresh_token").string(t.refresh_token);
  w.key("user");
  write_json(w, t.user);
  w.end_object();
}

void write_json(json::Writer& w, const RefreshResponse& t) {
  w.begin_object();
  w.key("access_token").string(t.access_token);
  w.key("refresh_token").string(t.refresh_token);
  w.end_object();
}

void write_json(json::Writer& w, const WorkspaceList& l) {
  w.begin_object();
  w.key("workspaces");
  write_list(w, l.workspaces);
  w.end_object();
}

void write_json(json::Writer& w, const NotificationList& l) {
  w.begin_object();
  w.key("notifications");
  write_list(w, l.notifications);
  w.end_object();
}

std::string write_remote_workspace_json(const RemoteWorkspace& workspace) { return json::record_text(workspace); }
std::string write_remote_member_json(const RemoteMember& member) { return json::record_text(member); }
std::string write_task_notification_json(const TaskNotification& notification) { return json::record_text(notification); }
std::string write_sync_status_json(const SyncStatus& status) { return json::record_text(status); }

}  // namespace th::records
