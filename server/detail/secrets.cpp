// Random texts and password hashes over the shared pieces of records/: its
// random source, its UUID maker and its Argon2id form.
#include "server/detail/secrets.hpp"

#include <array>
#include <cstdint>

#include "records/base/ids.hpp"
#include "records/base/password_hash.hpp"
#include "records/base/random.hpp"
#include "server/detail/sha256.hpp"

namespace th::server::detail {

Result<std::string> new_token_text() {
  std::array<std::uint8_t, 32> bytes{};
  records::fill_random(bytes, "tokens");
  return to_hex(bytes.data(), bytes.size());
}

Result<std::string> new_uuid() { return records::new_record_id(); }

Result<std::string> hash_password(std::string_view password) {
  auto made = records::make_argon2id_hash(password);
  if (!made) return fail(Error::message("hashing the password: " + made.error().source_text()));
  return std::move(made->phc);
}

bool verify_password(std::string_view password, std::string_view stored) {
  // A stored text that is not a PHC string never matches.
  return records::check_phc_hash(password, stored).value_or(false);
}

}  // namespace th::server::detail
