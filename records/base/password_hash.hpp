// Argon2id hashes in the PHC string form, the one form of both programs: the
// cost new hashes are made with, the making and the check.
//
// A stored hash reads "$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>", salt
// and hash in unpadded Base64. A check takes the algorithm and cost from the
// stored string, so hashes made with another cost keep verifying.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/base/error.hpp"

namespace th::records {

// The cost every new hash is made with.
inline constexpr std::uint32_t kHashMemoryKiB = 19456;
inline constexpr std::uint32_t kHashPasses = 2;
inline constexpr std::uint32_t kHashLanes = 1;
inline constexpr std::size_t kHashBytes = 32;
inline constexpr std::size_t kSaltBytes = 16;

// The PHC string and, separately, its salt text (22 characters).
struct PhcHash {
  std::string phc;
  std::string salt;
};

// A fresh salt and the hash of the secret. Fails only when the hashing
// library does (its own reason as the error's source text); the secret is
// never part of an error.
Result<PhcHash> make_argon2id_hash(std::string_view secret);

// True when the candidate matches the stored string. Only a text that is not
// a PHC string at all is an error (naming what is wrong with it); an
// algorithm or parameter this check cannot use, a missing salt or hash, or a
// different hash is false.
Result<bool> check_phc_hash(std::string_view candidate, std::string_view stored);

}  // namespace th::records
