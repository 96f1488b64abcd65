// Password and PIN hashing (Argon2id in the PHC string form), their checks and the rules for new ones.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "records/base/error.hpp"

namespace th::state {

// The form and the cost of every hash: records/base/password_hash.hpp.

// The PHC string and, separately, its salt text (22 characters), as the account row keeps both.
struct CredentialHash {
  std::string hash;
  std::string salt;
};

// Errors read "hashing password: ..." / "hashing pin: ..."; the secret is never part of them.
Result<CredentialHash> make_password_hash(std::string_view password);
Result<CredentialHash> make_pin_hash(std::string_view pin);

// True when the candidate matches. Only a stored text that is not a PHC string is an error
// ("parsing stored password hash: ..."); an unusable algorithm, parameter, missing salt or
// hash, or a different hash is false.
Result<bool> check_password_hash(std::string_view candidate, std::string_view stored);
Result<bool> check_pin_hash(std::string_view candidate, std::string_view stored);

// 4 to 8 ASCII digits, nothing else, no trimming.
bool is_valid_pin(std::string_view pin);

}  // namespace th::state
