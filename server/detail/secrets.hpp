// Random texts and password hashes: token texts, UUIDs, Argon2id PHC strings.
#pragma once

#include <string>
#include <string_view>

#include "records/error.hpp"

namespace th::server::detail {

// 32 bytes of the OS random source as 64 lower-case hexadecimal digits.
Result<std::string> new_token_text();
// A UUID version 4 in its lower-case text form.
Result<std::string> new_uuid();

// Argon2id v19, m=19456 KiB, t=2, p=1, 32-byte output, fresh 16-byte salt.
Result<std::string> hash_password(std::string_view password);
// True when the password matches the PHC string; a string that does not parse
// never matches.
bool verify_password(std::string_view password, std::string_view stored);

}  // namespace th::server::detail
