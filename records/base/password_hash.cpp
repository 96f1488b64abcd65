// Argon2id hashes through libargon2, written and read in the PHC string form of records/base/detail/phc.hpp.
#include "records/base/password_hash.hpp"

#include <argon2.h>

#include <array>
#include <charconv>
#include <optional>
#include <span>
#include <vector>

#include "records/base/detail/phc.hpp"
#include "records/base/random.hpp"

namespace th::records {
namespace {

// A 32-bit value has at most 10 digits, so the 16-byte buffer always suffices and the error code
// goes unread. to_chars writes no terminating zero, hence the string is built from the pointer
// pair.
std::string decimal(std::uint32_t value) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return std::string(digits, end);
}

std::optional<argon2_type> algorithm_type(std::string_view id) {
  if (id == "argon2id") return Argon2_id;
  if (id == "argon2i") return Argon2_i;
  if (id == "argon2d") return Argon2_d;
  return std::nullopt;
}

// The first parameter with this name decides. Its whole value must be a decimal number that fits
// 32 bits: "19456" reads, while "", "2x" and "4294967296" give nullopt, which matches() turns into
// no match.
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
  // A differing byte leaves bits set that no later byte can clear: 0x0F against 0x0D adds 0x02,
  // and the result stays nonzero to the end.
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  return difference == 0;
}

// Every way the stored string cannot be used answers "no match", never an error.
bool matches(std::string_view candidate, const detail::PhcString& phc) {
  const auto type = algorithm_type(phc.algorithm);
  if (!type || !phc.salt || !phc.hash) return false;
  // A string without a version was made before version 19 existed.
  const std::uint32_t version = phc.version.value_or(ARGON2_VERSION_10);
  // The constants are 0x10 and 0x13, so the strings carry them in decimal as v=16 and v=19.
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

  // Argon2 mixes the output length into its result, so the recomputed hash must have exactly the
  // stored hash's length; a longer one cut down would not match.
  std::vector<std::uint8_t> computed(phc.hash->size());
  // The library takes passes before memory, the reverse of the string's m,t order. All three costs
  // are plain 32-bit integers, so a swap would compile and make every check fail.
  const int rc = argon2_hash(*passes, *memory, *lanes, candidate.data(), candidate.size(), salt->data(), salt->size(),
                             computed.data(), computed.size(), nullptr, 0, *type, static_cast<argon2_version>(version));
  // Costs or lengths outside the library's limits, such as p=0, end here.
  if (rc != ARGON2_OK) return false;
  return equal_in_constant_time(computed, *phc.hash);
}

}  // namespace

Result<PhcHash> make_argon2id_hash(std::string_view secret) {
  std::array<std::uint8_t, kSaltBytes> salt{};
  fill_random(salt, "password salts");
  std::array<std::uint8_t, kHashBytes> hash{};
  const int rc = argon2_hash(kHashPasses, kHashMemoryKiB, kHashLanes, secret.data(), secret.size(), salt.data(),
                             salt.size(), hash.data(), hash.size(), nullptr, 0, Argon2_id, ARGON2_VERSION_13);
  if (rc != ARGON2_OK) return fail(Error::from_library("argon2", argon2_error_message(rc)));
  PhcHash result;
  result.salt = detail::encode_b64(salt);
  // matches() must be able to read this back: it accepts no parameters besides m, t and p, and
  // needs all three.
  result.phc = "$argon2id$v=" + decimal(ARGON2_VERSION_13) + "$m=" + decimal(kHashMemoryKiB) +
               ",t=" + decimal(kHashPasses) + ",p=" + decimal(kHashLanes) + "$" + result.salt + "$" +
               detail::encode_b64(hash);
  return result;
}

Result<bool> check_phc_hash(std::string_view candidate, std::string_view stored) {
  const detail::PhcString phc = TH_TRY(detail::parse_phc(stored));
  return matches(candidate, phc);
}

}  // namespace th::records
