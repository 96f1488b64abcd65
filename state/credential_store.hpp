// The OS credential store behind a small interface, and the keychain of each account's two secrets.
//
// Two entries per account live under the service "com.tallyhour.desktop":
// "<user id>:refresh" (the latest refresh token) and "<user id>:server_password"
// (the password the server last accepted). Secrets never appear in an error
// text: the texts are the store's own failure texts behind a short prefix.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/base/error.hpp"

namespace th::state {

inline constexpr std::string_view kKeychainService = "com.tallyhour.desktop";
inline constexpr std::string_view kRefreshTokenSuffix = ":refresh";
inline constexpr std::string_view kServerPasswordSuffix = ":server_password";
inline constexpr std::string_view kKeychainRegistryName = "keychain_ids.json";
inline constexpr std::string_view kTemporaryKeychainRegistryName = "tallyhour-keychain_ids.json";

// Text secrets kept under (service, account). A missing entry is no error:
// read answers none and remove succeeds. Errors carry the store's own text.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual Result<std::optional<std::string>> read(std::string_view service, std::string_view account) = 0;
  // Replaces any earlier secret of the entry.
  virtual Status write(std::string_view service, std::string_view account, std::string_view secret) = 0;
  virtual Status remove(std::string_view service, std::string_view account) = 0;
};

// The desktop session's Secret Service (default collection), through libsecret.
std::shared_ptr<CredentialStore> secret_service_store();

// Keeps secrets in memory, for tests; `fail_all` makes every call fail as a
// locked or absent store would.
class MemoryCredentialStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override;
  Status write(std::string_view service, std::string_view account, std::string_view secret) override;
  Status remove(std::string_view service, std::string_view account) override;

  void set_failing(bool failing);
  std::size_t size();

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  bool failing_ = false;
};

// The registry file of the ids that have a secret: keychain_ids.json in the
// data folder, or tallyhour-keychain_ids.json in the temporary folder when
// there is no data folder.
std::filesystem::path keychain_registry_path(const std::filesystem::path& data_dir);

// The two secrets of each account. Errors read "keychain read: ...",
// "keychain write: ..." or "keychain delete: ..." with the store's text.
class Keychain {
 public:
  // `data_dir` is asked at each registry write; an empty answer picks the temporary folder.
  Keychain(std::shared_ptr<CredentialStore> store, std::function<std::filesystem::path()> data_dir);

  Result<std::optional<std::string>> refresh_token(std::string_view user_id) const;
  Result<std::optional<std::string>> server_password(std::string_view user_id) const;
  Status set_refresh_token(std::string_view user_id, std::string_view token) const;
  Status set_server_password(std::string_view user_id, std::string_view password) const;
  Status delete_refresh_token(std::string_view user_id) const;
  Status delete_server_password(std::string_view user_id) const;

  // Appends the id to the registry unless it is listed already; a registry
  // that is not a JSON array of strings starts over. Failures are ignored.
  void remember_id(std::string_view user_id) const;
  std::filesystem::path registry_path() const;

  // Removes both entries of every registered id that `is_live` refuses, and
  // drops those ids from the registry. Answers the number of entries that were
  // present and are gone. A store failure stops the work: ids cleaned before
  // it stay cleaned and leave the registry, the failing one stays listed.
  Result<std::size_t> remove_orphans(const std::function<bool(std::string_view)>& is_live) const;

 private:
  Result<std::optional<std::string>> read(std::string_view user_id, std::string_view suffix) const;
  Status write(std::string_view user_id, std::string_view suffix, std::string_view secret) const;
  Status remove(std::string_view user_id, std::string_view suffix) const;

  std::shared_ptr<CredentialStore> store_;
  std::function<std::filesystem::path()> data_dir_;
};

// The program's keychain: the Secret Service, the registry in the given folder.
std::shared_ptr<Keychain> default_keychain(std::function<std::filesystem::path()> data_dir);

}  // namespace th::state
