// Password and PIN hashes: the shared Argon2id form of records/base/password_hash.hpp under the desktop's error texts.
#include "state/credentials.hpp"

#include <algorithm>

#include "records/base/password_hash.hpp"

namespace th::state {
namespace {

// Serves passwords and PINs alike; `what` only names the kind of secret in the error text, and the
// secret itself is not added there.
Result<CredentialHash> make_hash(std::string_view secret, std::string_view what) {
  auto made = records::make_argon2id_hash(secret);
  if (!made) {
    const std::string reason = made.error().source_text();
    return fail(
        std::move(made).error().with_context("hashing " + std::string(what) + ": " + reason, ErrorKind::unclassified));
  }
  return CredentialHash{std::move(made->phc), std::move(made->salt)};
}

// A mismatch is a success holding false, so callers must test the Result and then the bool inside
// it.
Result<bool> check_hash(std::string_view candidate, std::string_view stored, std::string_view what) {
  auto checked = records::check_phc_hash(candidate, stored);
  if (!checked) {
    const std::string reason = checked.error().text();
    // The kind is read before the move and passed on unchanged, whereas make_hash sets
    // unclassified.
    const ErrorKind kind = checked.error().kind();
    return fail(
        std::move(checked).error().with_context("parsing stored " + std::string(what) + " hash: " + reason, kind));
  }
  return *checked;
}

}  // namespace

Result<CredentialHash> make_password_hash(std::string_view password) { return make_hash(password, "password"); }
Result<CredentialHash> make_pin_hash(std::string_view pin) { return make_hash(pin, "pin"); }

Result<bool> check_password_hash(std::string_view candidate, std::string_view stored) {
  return check_hash(candidate, stored, "password");
}
Result<bool> check_pin_hash(std::string_view candidate, std::string_view stored) {
  return check_hash(candidate, stored, "pin");
}

bool is_valid_pin(std::string_view pin) {
  // The size counts bytes and the range test accepts ASCII digits whatever the locale: "0042"
  // passes, "123" is too short and "12 34" fails on the space.
  return pin.size() >= 4 && pin.size() <= 8 && std::ranges::all_of(pin, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace th::state
