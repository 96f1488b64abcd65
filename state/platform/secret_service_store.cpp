// The credential store on Linux: the desktop session's Secret Service through libsecret.
#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "state/credential_store.hpp"

namespace th::state {
namespace {

// Entries are found by their two attributes; the schema name keeps them apart
// from other programs' items.
const SecretSchema* entry_schema() {
  // Static, so the returned address stays valid for every call. SECRET_SCHEMA_NONE makes searches
  // match the schema name too: after a change to the name string, entries stored under the old one
  // are no longer found. The nullptr attribute name ends the attribute list, and the zero and
  // nullptrs after it fill libsecret's reserved fields.
  static const SecretSchema schema = {"com.tallyhour.desktop.Entry",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Runs only for a non-null pointer, as unique_ptr skips the deleter otherwise, so ErrorPtr may
// hold null.
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// libsecret wipes the secret's memory when it frees it.
struct SecretFree {
  void operator()(gchar* secret) const { secret_password_free(secret); }
};
using SecretPtr = std::unique_ptr<gchar, SecretFree>;

// Takes ownership of `raw` and frees it on return; callers must not use or free it afterwards. A
// null error, or one without a message, gets the fixed text instead.
Error store_error(GError* raw) {
  ErrorPtr error(raw);
  return Error::from_library("libsecret", error && error->message ? error->message : "the credential store failed",
                             ErrorKind::credential_store);
}

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override {
    // libsecret takes zero-terminated strings, which a string_view does not promise, hence the
    // copies.
    const std::string service_text(service), account_text(account);
    // GLib requires the error pointer to be null before the call; it is set only on failure.
    GError* error = nullptr;
    // The attribute names must match the schema's, and the closing nullptr ends the variadic list.
    SecretPtr secret(secret_password_lookup_sync(entry_schema(), nullptr, &error, "service", service_text.c_str(),
                                                 "account", account_text.c_str(), nullptr));
    if (error) return fail(store_error(error));
    // A null secret also comes back on failure, so the error is tested first; null without an
    // error means no such entry, which is a success holding an empty optional.
    if (!secret) return std::optional<std::string>();
    return std::optional<std::string>(std::string(secret.get()));
  }

  Status write(std::string_view service, std::string_view account, std::string_view secret) override {
    const std::string service_text(service), account_text(account), secret_text(secret);
    // Shown to the user in keyring programs and not used for lookup: "com.tallyhour.desktop" and
    // "u1:refresh" give "com.tallyhour.desktop u1:refresh".
    const std::string label = service_text + " " + account_text;
    GError* error = nullptr;
    // An item with the same schema and attributes is replaced, so writing twice leaves one entry
    // holding the newer secret.
    gboolean stored = secret_password_store_sync(entry_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                 secret_text.c_str(), nullptr, &error, "service", service_text.c_str(),
                                                 "account", account_text.c_str(), nullptr);
    if (error) return fail(store_error(error));
    if (!stored) return fail(Error::of_kind(ErrorKind::credential_store, "the credential store refused the secret"));
    return {};
  }

  Status remove(std::string_view service, std::string_view account) override {
    const std::string service_text(service), account_text(account);
    GError* error = nullptr;
    // FALSE without an error means there was nothing to remove.
    secret_password_clear_sync(entry_schema(), nullptr, &error, "service", service_text.c_str(), "account",
                               account_text.c_str(), nullptr);
    if (error) return fail(store_error(error));
    return {};
  }
};

}  // namespace

std::shared_ptr<CredentialStore> secret_service_store() {
  // Built once, on the first call, and shared by all callers; the class has no fields, so they
  // share no mutable state through it.
  static const std::shared_ptr<CredentialStore> store = std::make_shared<SecretServiceStore>();
  return store;
}

}  // namespace th::state
