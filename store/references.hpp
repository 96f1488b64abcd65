// Clients, projects and tags in the store: lists, look-ups by name, queued writes and soft delete.
//
// No operation here opens a transaction, so the importer can run them inside
// its own. Every read sees only the user's live rows in the active workspace's
// scope; every write stamps the row, marks it unsent and queues one operation.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/base/error.hpp"
#include "records/references.hpp"
#include "store/database.hpp"

namespace th::store {

// True when the text holds something besides Unicode white space.
bool has_visible_text(std::string_view text);

// Whether a list of references takes the archived ones too.
enum class Archived { leave_out, include };

// Ordered by name in byte order.
Result<std::vector<records::Client>> load_clients(Connection& db, std::string_view user_id, Archived archived);
Result<std::vector<records::Project>> load_projects(Connection& db, std::string_view user_id, Archived archived);
Result<std::vector<records::Tag>> load_tags(Connection& db, std::string_view user_id, Archived archived);

// The name is matched ignoring ASCII letter case and invisible format
// characters (a trailing zero-width space or soft hyphen); a name matched as
// written comes before one those characters tell apart. Archived rows match. A project matches only with the same client (or both without one).
Result<std::optional<records::Client>> find_client_by_name(Connection& db, std::string_view user_id,
                                                           std::string_view name);
Result<std::optional<records::Tag>> find_tag_by_name(Connection& db, std::string_view user_id, std::string_view name);
Result<std::optional<records::Project>> find_project_by_name(Connection& db, std::string_view user_id,
                                                             std::string_view name,
                                                             const std::optional<std::string>& client_ref_id);

// A new record with a fresh id and the trimmed name, queued as "create".
// Neither refuses an empty name or a duplicate. The client keeps its colour as
// given; the tag keeps it only when it is not blank.
Result<records::Client> create_client_record(Connection& db, std::string_view user_id, std::string_view name,
                                             const std::optional<std::string>& color);
Result<records::Tag> create_tag_record(Connection& db, std::string_view user_id, std::string_view name,
                                       const std::optional<std::string>& color);
// Blank colour, client id and currency count as none. When a live project of
// that name and client exists in scope it is returned and nothing is written.
Result<records::Project> create_project_record(Connection& db, std::string_view user_id, std::string_view name,
                                               const std::optional<std::string>& color,
                                               const std::optional<std::string>& client_ref_id,
                                               const std::optional<std::string>& currency, bool billable_default,
                                               std::optional<double> hourly_rate, std::optional<double> budget);

// Writes the record as given and queues "update"; an id without a row is
// inserted, a deleted row stays deleted. An id held by another user's row is
// left alone: nothing is written or queued, and the call succeeds.
Status update_client_record(Connection& db, std::string_view user_id, const records::Client& client);
Status update_tag_record(Connection& db, std::string_view user_id, const records::Tag& tag);
Status update_project_record(Connection& db, std::string_view user_id, const records::Project& project);

// The row writers: insert, or overwrite the record's own fields; workspace_id
// is filled only while NULL, user_id, created_by and deleted_at stay. False,
// with nothing written, when the id belongs to another user's row.
Result<bool> upsert_client_row(Connection& db, std::string_view user_id, const records::Client& client);
Result<bool> upsert_tag_row(Connection& db, std::string_view user_id, const records::Tag& tag);
Result<bool> upsert_project_row(Connection& db, std::string_view user_id, const records::Project& project);

// Stamps deleted_at on the user's row (again, when already deleted), queues
// "delete" with the whole record and its deleted_at, and drops the record's
// usage scores. An id the user has no row of changes and queues nothing. The
// pair must be ("clients", "client"), ("projects", "project") or ("tags", "tag").
Status soft_delete_reference(Connection& db, std::string_view user_id, std::string_view table,
                             std::string_view entity_type, std::string_view id);

}  // namespace th::store
