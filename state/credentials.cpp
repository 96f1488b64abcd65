// Argon2id hashes of passwords and PINs through libargon2, and their verification from PHC strings.
#include "state/credentials.hpp"

#include <argon2.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <vector>

#include "state/detail/phc.hpp"

namespace th::state {
namespace {

std::string decimal(std::uint32_t value) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return std::string(digits, end);
}

// The OS random source; a short read is retried, an interrupted one too.
Status fill_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(Error::from_errno("getrandom", errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

Result<CredentialHash> make_hash(std::string_view secret, std::string_view what) {
  const std::string prefix = "hashing " + std::string(what) + ": ";
  std::array<std::uint8_t, kSaltBytes> salt{};
  if (auto random = fill_random(salt); !random) {
    const std::string reason = random.error().text();
    const ErrorKind kind = random.error().kind();
    return fail(std::move(random).error().with_context(prefix + reason, kind));
  }
  std::array<std::uint8_t, kHashBytes> hash{};
  const int rc = argon2_hash(kHashPasses, kHashMemoryKiB, kHashLanes, secret.data(), secret.size(), salt.data(),
                             salt.size(), hash.data(), hash.size(), nullptr, 0, Argon2_id, ARGON2_VERSION_13);
  if (rc != ARGON2_OK) {
    const std::string reason = argon2_error_message(rc);
    return fail(Error::from_library("argon2", reason).with_context(prefix + reason, ErrorKind::unclassified));
  }
  CredentialHash result;
  result.salt = detail::encode_b64(salt);
  result.hash = "$argon2id$v=" + decimal(ARGON2_VERSION_13) + "$m=" + decimal(kHashMemoryKiB) +
                ",t=" + decimal(kHashPasses) + ",p=" + decimal(kHashLanes) + "$" + result.salt + "$" +
                detail::encode_b64(hash);
  return result;
}

std::optional<argon2_type> algorithm_type(std::string_view id) {
  if (id == "argon2id") return Argon2_id;
  if (id == "argon2i") return Argon2_i;
  if (id == "argon2d") return Argon2_d;
  return std::nullopt;
}

std::optional<std::uint32_t> decimal_param(const detail::PhcString& phc, std::string_view name) {
  for (const auto& [key, value] : phc.params) {
    if (key != name) continue;
    std::uint32_t number = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (ec != std::errc{} || end != value.data() + value.size()) return std::nullopt;
    return number;
  }
  return std::nullopt;
}

// Compares without an early exit, so the time does not tell how much of a hash matched.
bool equal_in_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  std::uint8_t difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  return difference == 0;
}

// Every way the stored string cannot be used answers "no match", never an error.
bool matches(std::string_view candidate, const detail::PhcString& phc) {
  const auto type = algorithm_type(phc.algorithm);
  if (!type || !phc.salt || !phc.hash) return false;
  // A string without a version was made before version 19 existed.
  const std::uint32_t version = phc.version.value_or(ARGON2_VERSION_10);
  if (version != ARGON2_VERSION_10 && version != ARGON2_VERSION_13) return false;
  for (const auto& param : phc.params) {
    if (param.first != "m" && param.first != "t" && param.first != "p") return false;  // no key or data support
  }
  const auto memory = decimal_param(phc, "m");
  const auto passes = decimal_param(phc, "t");
  const auto lanes = decimal_param(phc, "p");
  if (!memory || !passes || !lanes) return false;
  const auto salt = detail::decode_b64(*phc.salt);
  if (!salt) return false;

  std::vector<std::uint8_t> computed(phc.hash->size());
  const int rc = argon2_hash(*passes, *memory, *lanes, candidate.data(), candidate.size(), salt->data(), salt->size(),
                             computed.data(), computed.size(), nullptr, 0, *type, static_cast<argon2_version>(version));
  if (rc != ARGON2_OK) return false;
  return equal_in_constant_time(computed, *phc.hash);
}

Result<bool> check_hash(std::string_view candidate, std::string_view stored, std::string_view what) {
  auto phc = detail::parse_phc(stored);
  if (!phc) {
    const std::string reason = phc.error().text();
    const ErrorKind kind = phc.error().kind();
    return fail(std::move(phc).error().with_context("parsing stored " + std::string(what) + " hash: " + reason, kind));
  }
  return matches(candidate, *phc);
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
  return pin.size() >= 4 && pin.size() <= 8 && std::ranges::all_of(pin, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_long_enough_password(std::string_view password) {
  // Scalar values are the bytes that do not continue a UTF-8 sequence.
  const auto scalars =
      std::ranges::count_if(password, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  return static_cast<std::size_t>(scalars) >= kMinPasswordLength;
}

}  // namespace th::state
