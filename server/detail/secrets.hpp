// Random texts and password hashes: token texts, UUIDs, Argon2id PHC strings.
#pragma once

#include <string>
#include <string_view>

#include "records/base/error.hpp"

namespace th::server::detail {

// Both draw from records/base/random.hpp, which ends the program rather than fail;
// the results stay for the callers' TH_TRY.
// 32 bytes of the OS random source as 64 lower-case hexadecimal digits.
Result<std::string> new_token_text();
// A UUID version 4 in its lower-case text form (records::new_record_id).
Result<std::string> new_uuid();

// The shared Argon2id form (records/base/password_hash.hpp): v19, m=19456 KiB,
// t=2, p=1, 32-byte output, fresh 16-byte salt.
Result<std::string> hash_password(std::string_view password);
// True when the password matches the PHC string; a string that does not parse
// never matches.
bool verify_password(std::string_view password, std::string_view stored);

}  // namespace th::server::detail
