// JSON forms of the local account records.
#include "records/accounts.hpp"

namespace th::records {
void write_json(json::Writer& w, const LocalUser& user) {
  w.begin_object()
      .key("id")
      .string(user.id)
      .key("login")
      .string(user.login)
      .key("email")
      .string(user.email)
      .key("full_name")
      .string(user.full_name)
      .key("timezone")
      .string(user.timezone)
      .key("is_admin")
      .boolean(user.is_admin)
      .key("created_at")
      .optional_string(user.created_at)
      .end_object();
}

void write_json(json::Writer& w, const UserOverview& overview) {
  w.begin_object()
      .key("id")
      .string(overview.id)
      .key("login")
      .string(overview.login)
      .key("full_name")
      .string(overview.full_name)
      .key("email")
      .string(overview.email)
      .key("is_admin")
      .boolean(overview.is_admin)
      .key("created_at")
      .optional_string(overview.created_at)
      .key("last_login_at")
      .optional_string(overview.last_login_at)
      .key("entry_count")
      .integer(overview.entry_count)
      .key("has_password")
      .boolean(overview.has_password)
      .key("has_pin")
      .boolean(overview.has_pin)
      .end_object();
}

void write_json(json::Writer& w, const UserStats& stats) {
  w.begin_object()
      .key("created_at")
      .optional_string(stats.created_at)
      .key("last_login_at")
      .optional_string(stats.last_login_at)
      .key("entry_count")
      .integer(stats.entry_count)
      .end_object();
}

std::string to_json_text(const LocalUser& user) { return json::record_text(user); }
std::string to_json_text(const UserOverview& overview) { return json::record_text(overview); }
std::string to_json_text(const UserStats& stats) { return json::record_text(stats); }

}  // namespace th::records
