// SHA-256 (FIPS 180-4): bearer tokens are stored only as their digests.
// The digest comes from the system's library, one file per platform chosen by
// CMake: OpenSSL's libcrypto (platform/sha256_openssl.cpp), Windows' CNG
// (platform/sha256_windows.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace th::server::detail {

std::array<std::uint8_t, 32> sha256(std::string_view data);
// The digest as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);

// Lower-case hexadecimal of bytes, two digits per byte.
std::string to_hex(const std::uint8_t* bytes, std::size_t count);

// Compares in time that depends only on the lengths, never on the contents.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace th::server::detail
