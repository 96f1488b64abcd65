// The shared Argon2id form: hashes both programs stored before they shared it
// still verify, a new hash of either reads on the other, and the PHC Base64.
#include "records/base/password_hash.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <vector>

#include "records/base/detail/phc.hpp"

namespace th::records {
namespace {

TEST(PasswordHash, HashesStoredBeforeStillVerify) {
  // Made by the desktop's and the server's own hashing before the two shared one form.
  struct Case {
    const char* name;
    const char* stored;
    const char* secret;
  } cases[] = {
      {"desktop password",
       "$argon2id$v=19$m=19456,t=2,p=1$1MUpa5CFLE4PPeRwiXOLQg$BwUtiARJV8QhsswJHBXaNVLYhygW4r0CaY9TTwSxIW8",
       "correct horse"},
      {"desktop pin",
       "$argon2id$v=19$m=19456,t=2,p=1$BFDAcD05NV0v3ClVpdgw2w$tBh2hmeio2GYbf1xmEBiUvOiAGIHWp6uXIy75NJg8H8", "2468"},
      {"server password",
       "$argon2id$v=19$m=19456,t=2,p=1$FxtDce74d4M6PXpYXPCbRQ$+0kMnKOj0s8T0toMY5gxtJ/5wxZH7QQOJFNLIuytbHg",
       "correct horse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_phc_hash(c.secret, c.stored).value_or(false), true);
    EXPECT_EQ(check_phc_hash(std::string(c.secret) + "!", c.stored).value_or(true), false);
  }
}

TEST(PasswordHash, NewHashesKeepTheStoredForm) {
  const auto made = make_argon2id_hash("correct horse");
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(made->phc.substr(0, 31), "$argon2id$v=19$m=19456,t=2,p=1$");
  EXPECT_EQ(made->phc.substr(31, 23), made->salt + "$");
  EXPECT_EQ(made->phc.size(), 31u + 22u + 1u + 43u);
  EXPECT_EQ(check_phc_hash("correct horse", made->phc).value_or(false), true);
  EXPECT_NE(make_argon2id_hash("correct horse")->salt, made->salt);
}

TEST(PasswordHash, OnlyTextsThatAreNotPhcStringsAreErrors) {
  EXPECT_FALSE(check_phc_hash("x", "plain").has_value());
  EXPECT_FALSE(check_phc_hash("x", "").has_value());
  EXPECT_EQ(check_phc_hash("x", "$bcrypt$x").value_or(true), false);
  EXPECT_EQ(check_phc_hash("x", "$argon2id$v=19$m=19456,t=2,p=1").value_or(true), false);
}

TEST(PhcBase64Test, RoundTripsAndRejectsNonCanonicalText) {
  const std::vector<std::uint8_t> bytes = {0x00, 0xFF, 0x10, 0x80, 0x7F};
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    SCOPED_TRACE(n);
    const std::span<const std::uint8_t> prefix(bytes.data(), n);
    const std::string text = detail::encode_b64(prefix);
    EXPECT_EQ(text.size(), (n * 4 + 2) / 3);
    const auto back = detail::decode_b64(text);
    ASSERT_TRUE(back);
    EXPECT_TRUE(std::ranges::equal(*back, prefix));
  }
  EXPECT_FALSE(detail::decode_b64("A"));   // a lone sixth of a byte
  EXPECT_FALSE(detail::decode_b64("AB"));  // trailing bits set
  EXPECT_FALSE(detail::decode_b64("AA=="));
}

}  // namespace
}  // namespace th::records
