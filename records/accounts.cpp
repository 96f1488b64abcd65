// JSON forms of the local account records.
#include "records/accounts.hpp"

#include "records/json/field_table.hpp"

namespace th::records {
namespace {

using json::field_table::field;
using json::field_table::fields;

// Pairs JSON key names with struct members in one compile-time table per record type, then feeds
// the matching table to a shared object writer. Overload resolution on the record type picks the
// table in write_json, while to_json_text hands the same record to json::record_text to get a
// string. The keys are spelled only in these tables, so a member added to a struct stays out of
// the JSON until it gets an entry here.
constexpr auto kLocalUserFields =
    fields(field("id", &LocalUser::id), field("login", &LocalUser::login), field("email", &LocalUser::email),
           field("full_name", &LocalUser::full_name), field("timezone", &LocalUser::timezone),
           field("is_admin", &LocalUser::is_admin), field("created_at", &LocalUser::created_at));

// Keeps the struct's order, full_name ahead of email, so entries can't be copied blindly from
// kLocalUserFields.
constexpr auto kUserOverviewFields =
    fields(field("id", &UserOverview::id), field("login", &UserOverview::login),
           field("full_name", &UserOverview::full_name), field("email", &UserOverview::email),
           field("is_admin", &UserOverview::is_admin), field("created_at", &UserOverview::created_at),
           field("last_login_at", &UserOverview::last_login_at), field("entry_count", &UserOverview::entry_count),
           field("has_password", &UserOverview::has_password), field("has_pin", &UserOverview::has_pin));

// These keys match the ones in kUserOverviewFields, but the tables are independent: renaming a key
// in one leaves the other unchanged.
constexpr auto kUserStatsFields =
    fields(field("created_at", &UserStats::created_at), field("last_login_at", &UserStats::last_login_at),
           field("entry_count", &UserStats::entry_count));

}  // namespace

void write_json(json::Writer& w, const LocalUser& user) { json::field_table::write_object(w, user, kLocalUserFields); }

void write_json(json::Writer& w, const UserOverview& overview) {
  json::field_table::write_object(w, overview, kUserOverviewFields);
}

void write_json(json::Writer& w, const UserStats& stats) {
  json::field_table::write_object(w, stats, kUserStatsFields);
}

std::string to_json_text(const LocalUser& user) { return json::record_text(user); }
std::string to_json_text(const UserOverview& overview) { return json::record_text(overview); }
std::string to_json_text(const UserStats& stats) { return json::record_text(stats); }

}  // namespace th::records
