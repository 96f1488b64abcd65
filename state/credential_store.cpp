// The keychain's entries and registry, and the in-memory store for tests.
#include "state/credential_store.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "records/json/json.hpp"
#include "store/atomic_file.hpp"

namespace th::state {

// --- MemoryCredentialStore ---

Result<std::optional<std::string>> MemoryCredentialStore::read(std::string_view service, std::string_view account) {
  // The lock spans the failing_ check and the map access, so a set_failing from another thread
  // takes effect between calls and not in the middle of one.
  std::lock_guard lock(mutex_);
  if (failing_) return fail_message("the credential store is locked");
  auto found = entries_.find({std::string(service), std::string(account)});
  // Absence is a success holding an empty optional, so a caller has to test the Result first and
  // then the optional. A stored empty secret still counts as present.
  if (found == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(found->second);
}

Status MemoryCredentialStore::write(std::string_view service, std::string_view account, std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (failing_) return fail_message("the credential store is locked");
  entries_[{std::string(service), std::string(account)}] = std::string(secret);
  return {};
}

Status MemoryCredentialStore::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (failing_) return fail_message("the credential store is locked");
  // Erasing by key does nothing when the entry is absent, which is why removing twice succeeds.
  entries_.erase({std::string(service), std::string(account)});
  return {};
}

void MemoryCredentialStore::set_failing(bool failing) {
  std::lock_guard lock(mutex_);
  failing_ = failing;
}

std::size_t MemoryCredentialStore::size() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// --- Keychain ---

std::filesystem::path keychain_registry_path(const std::filesystem::path& data_dir) {
  if (data_dir.empty()) {
    // The error_code overload reports a missing temporary folder instead of throwing, so the
    // caller still gets a path, under /tmp.
    std::error_code error;
    std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    if (error) temp = "/tmp";
    return temp / kTemporaryKeychainRegistryName;
  }
  return data_dir / kKeychainRegistryName;
}

Keychain::Keychain(std::shared_ptr<CredentialStore> store, std::function<std::filesystem::path()> data_dir)
    : store_(std::move(store)), data_dir_(std::move(data_dir)) {}

Result<std::optional<std::string>> Keychain::refresh_token(std::string_view user_id) const {
  return read(user_id, kRefreshTokenSuffix);
}
Result<std::optional<std::string>> Keychain::server_password(std::string_view user_id) const {
  return read(user_id, kServerPasswordSuffix);
}
Status Keychain::set_refresh_token(std::string_view user_id, std::string_view token) const {
  return write(user_id, kRefreshTokenSuffix, token);
}
Status Keychain::set_server_password(std::string_view user_id, std::string_view password) const {
  return write(user_id, kServerPasswordSuffix, password);
}
Status Keychain::delete_refresh_token(std::string_view user_id) const { return remove(user_id, kRefreshTokenSuffix); }
Status Keychain::delete_server_password(std::string_view user_id) const {
  return remove(user_id, kServerPasswordSuffix);
}

// The account name is the user id directly followed by the suffix: id "42" with ":refresh" gives
// "42:refresh". write and remove build it the same way, and must keep doing so to reach the same
// entry.
Result<std::optional<std::string>> Keychain::read(std::string_view user_id, std::string_view suffix) const {
  if (!store_) return fail(Error::of_kind(ErrorKind::credential_store, "keychain entry: no credential store"));
  auto secret = store_->read(kKeychainService, std::string(user_id) + std::string(suffix));
  if (!secret) {
    // The text is copied out before the error is moved from on the next line.
    const std::string reason = secret.error().text();
    return fail(std::move(secret).error().with_context("keychain read: " + reason, ErrorKind::credential_store));
  }
  return secret;
}

Status Keychain::write(std::string_view user_id, std::string_view suffix, std::string_view secret) const {
  if (!store_) return fail(Error::of_kind(ErrorKind::credential_store, "keychain entry: no credential store"));
  auto written = store_->write(kKeychainService, std::string(user_id) + std::string(suffix), secret);
  if (!written) {
    const std::string reason = written.error().text();
    return fail(std::move(written).error().with_context("keychain write: " + reason, ErrorKind::credential_store));
  }
  // The id is recorded only once the store has taken the secret, so a failed write lists nothing
  // new. remember_id returns nothing, so a registry that can't be written doesn't turn a stored
  // secret into an error.
  remember_id(user_id);
  return {};
}

// The id stays in the registry, since the account's other secret may still exist; dropping ids is
// left to remove_orphans.
Status Keychain::remove(std::string_view user_id, std::string_view suffix) const {
  if (!store_) return fail(Error::of_kind(ErrorKind::credential_store, "keychain entry: no credential store"));
  auto removed = store_->remove(kKeychainService, std::string(user_id) + std::string(suffix));
  if (!removed) {
    const std::string reason = removed.error().text();
    return fail(std::move(removed).error().with_context("keychain delete: " + reason, ErrorKind::credential_store));
  }
  return {};
}

std::filesystem::path Keychain::registry_path() const {
  // An unset function counts as an empty folder, because calling an empty std::function throws
  // std::bad_function_call.
  return keychain_registry_path(data_dir_ ? data_dir_() : std::filesystem::path());
}

namespace {

// The registry's ids, or none when it is missing or not a JSON array of texts.
std::vector<std::string> read_registry(const std::filesystem::path& path) {
  std::vector<std::string> ids;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  auto parsed = json::parse(text.str());
  // The whole array is checked before any id is copied, so ["a", 7] gives no ids rather than a
  // partial list.
  if (parsed && parsed->is_array() &&
      std::all_of(parsed->begin(), parsed->end(), [](const json::Value& id) { return id.is_string(); })) {
    for (const json::Value& id : *parsed) ids.push_back(id.get<std::string>());
  }
  return ids;
}

Status write_registry(const std::filesystem::path& path, const std::vector<std::string>& ids) {
  json::Value list = json::Value::array();
  for (const std::string& id : ids) list.push_back(id);
  return store::replace_file_atomically(path, json::write_pretty(list, 2));
}

}  // namespace

void Keychain::remember_id(std::string_view user_id) const {
  if (user_id.empty()) return;
  const std::filesystem::path path = registry_path();
  std::vector<std::string> ids = read_registry(path);
  // Ids already listed stop here, so storing each new refresh token doesn't rewrite the file.
  if (std::find(ids.begin(), ids.end(), user_id) != ids.end()) return;
  ids.emplace_back(user_id);
  // The registry is a convenience for uninstallers; losing an id loses nothing else.
  (void)write_registry(path, ids);
}

// With ids a, b and c, none of them live, and the store failing at b, a is cleaned, b and c are
// kept and written back, and the error is returned in place of the count.
Result<std::size_t> Keychain::remove_orphans(const std::function<bool(std::string_view)>& is_live) const {
  const std::filesystem::path path = registry_path();
  const std::vector<std::string> ids = read_registry(path);
  std::vector<std::string> kept;
  std::size_t removed = 0;
  std::optional<Error> failed;
  for (const std::string& id : ids) {
    // After a failure the remaining ids are kept without asking is_live, so a later run can try
    // them again.
    if (failed || is_live(id)) {
      kept.push_back(id);
      continue;
    }
    for (std::string_view suffix : {kRefreshTokenSuffix, kServerPasswordSuffix}) {
      // remove also succeeds for an absent entry, so only a read beforehand tells whether there is
      // something to count.
      auto present = read(id, suffix);
      if (present && *present) {
        if (auto gone = remove(id, suffix); gone) {
          ++removed;
        } else {
          // A failed removal is folded into the read result, so the check below handles both kinds
          // of failure.
          present = std::unexpected(gone.error());
        }
      }
      if (!present) {
        failed = std::move(present).error();
        break;
      }
    }
    // This id may have lost its refresh token already; keeping it listed lets a later run reach
    // the password entry.
    if (failed) kept.push_back(id);
  }
  // Ids are only ever left out of kept, never added, so equal sizes mean an unchanged list and no
  // write.
  if (kept.size() != ids.size()) {
    // The entries are gone already; a registry left behind only lists ids with nothing to remove.
    (void)write_registry(path, kept);
  }
  // The error is returned only after the registry update, so ids cleaned before the failure are
  // dropped from it.
  if (failed) return fail(std::move(*failed));
  return removed;
}

std::shared_ptr<Keychain> default_keychain(std::function<std::filesystem::path()> data_dir) {
  return std::make_shared<Keychain>(secret_service_store(), std::move(data_dir));
}

}  // namespace th::state
