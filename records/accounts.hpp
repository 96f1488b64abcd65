// The local account records handed to the interface; written only, never read back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "records/json/json.hpp"

namespace th::records {

// One local account.
struct LocalUser {
  std::string id;
  std::string login;      // empty when none is stored
  std::string email;      // empty when none is stored
  std::string full_name;  // empty when none is stored
  std::string timezone = "UTC";
  bool is_admin = false;
  std::optional<std::string> created_at;  // RFC 3339; none when the store holds none

  bool operator==(const LocalUser&) const = default;
};

// One row of the administrator's account list. Note full_name comes before
// email here, the reverse of LocalUser.
struct UserOverview {
  std::string id;
  std::string login;
  std::string full_name;
  std::string email;
  bool is_admin = false;
  std::optional<std::string> created_at;
  std::optional<std::string> last_login_at;  // none: never signed in on this device
  std::int64_t entry_count = 0;              // time entries not deleted
  bool has_password = false;
  bool has_pin = false;

  bool operator==(const UserOverview&) const = default;
};

// The statistics of one account.
struct UserStats {
  std::optional<std::string> created_at;
  std::optional<std::string> last_login_at;
  std::int64_t entry_count = 0;

  bool operator==(const UserStats&) const = default;
};

// Compact objects with every key, in field order.
void write_json(json::Writer& writer, const LocalUser& user);
void write_json(json::Writer& writer, const UserOverview& overview);
void write_json(json::Writer& writer, const UserStats& stats);
std::string to_json_text(const LocalUser& user);
std::string to_json_text(const UserOverview& overview);
std::string to_json_text(const UserStats& stats);

}  // namespace th::records
