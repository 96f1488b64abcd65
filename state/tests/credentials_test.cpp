// Password and PIN hashes: the stored form, checks of own and foreign strings, parse failures against mismatches.
#include "state/credentials.hpp"

#include <argon2.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "records/text/text.hpp"


namespace th::state {
namespace {

// A check's outcome as one comparable text.
std::string outcome(const Result<bool>& checked) {
  // Keeps three results apart: a stored string that cannot be parsed is an error, while a readable
  // one that does not fit the password is a plain mismatch.
  if (!checked) return "error: " + checked.error().text();
  return *checked ? "match" : "mismatch";
}

// Lengths follow from unpadded Base64, six bits a character: a 16-byte salt is 128 bits and needs
// 22 characters, a 32-byte hash is 256 bits and needs 43. Group 1 captures the salt for comparison
// with the separately returned one.
const std::regex kStoredForm(R"(\$argon2id\$v=19\$m=19456,t=2,p=1\$([A-Za-z0-9+/]{22})\$[A-Za-z0-9+/]{43})");

// A PHC string made by the reference library itself, with parameters of our choosing.
std::string reference_hash(argon2_type type, std::uint32_t passes, std::uint32_t memory_kib, std::uint32_t lanes,
                           std::string_view password) {
  // 24 bytes long, where the program's own salts have 16, so the checks also meet a salt length
  // they would not produce themselves.
  const std::string salt = "a fixed salt of sixteen+";
  char encoded[256] = {};
  // The nullptr declines the raw hash, as only the encoded string is wanted; 32 is the hash length
  // in bytes.
  const int rc = argon2_hash(passes, memory_kib, lanes, password.data(), password.size(), salt.data(), salt.size(),
                             nullptr, 32, encoded, sizeof encoded, type, ARGON2_VERSION_13);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and so compiles only in
  // functions returning void.
  EXPECT_EQ(rc, ARGON2_OK) << argon2_error_message(rc);
  return encoded;
}

TEST(CredentialsTest, PasswordHashHasTheStoredFormAndChecksAgainstItsPassword) {
  const auto made = make_password_hash("correct horse");
  ASSERT_TRUE(made) << made.error().text();
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(made->hash, parts, kStoredForm)) << made->hash;
  // The salt is handed out twice, inside the hash string and on its own, and the two must agree.
  EXPECT_EQ(parts[1].str(), made->salt);

  EXPECT_EQ(outcome(check_password_hash("correct horse", made->hash)), "match");
  EXPECT_EQ(outcome(check_password_hash("correct horsE", made->hash)), "mismatch");
  EXPECT_EQ(outcome(check_password_hash("", made->hash)), "mismatch");
  // The reference verifier reads our strings the same way.
  EXPECT_EQ(argon2id_verify(made->hash.c_str(), "correct horse", 13), ARGON2_OK);
}

// Equal PINs must not give equal hashes, or the stored values would show which accounts share one.
// Each hash still checks, because the check takes the salt from the string.
TEST(CredentialsTest, HashingTwiceDrawsDifferentSalts) {
  const auto first = make_pin_hash("0000");
  const auto second = make_pin_hash("0000");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->hash, second->hash);
  EXPECT_NE(first->salt, second->salt);
  EXPECT_EQ(outcome(check_pin_hash("0000", first->hash)), "match");
  EXPECT_EQ(outcome(check_pin_hash("0000", second->hash)), "match");
  EXPECT_EQ(outcome(check_pin_hash("00000", second->hash)), "mismatch");
}

// The check must take algorithm, passes, memory and lanes from the stored string. With the
// program's own settings (19456 KiB, 2 passes, 1 lane) in their place, these hashes would come out
// different and the right password would be refused.
TEST(CredentialsTest, ForeignStringsCheckWithTheirOwnAlgorithmAndParameters) {
  struct Case {
    const char* name;
    argon2_type type;
    std::uint32_t passes, memory_kib, lanes;
  } cases[] = {
      {"larger memory, more passes and lanes", Argon2_id, 3, 32768, 2},
      {"argon2i", Argon2_i, 2, 4096, 1},
      {"argon2d", Argon2_d, 1, 1024, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stored = reference_hash(c.type, c.passes, c.memory_kib, c.lanes, "пароль-8");
    EXPECT_EQ(outcome(check_password_hash("пароль-8", stored)), "match") << stored;
    EXPECT_EQ(outcome(check_password_hash("пароль-9", stored)), "mismatch");
  }
}

TEST(CredentialsTest, TextsThatAreNotPhcStringsAreErrorsAndUnusableOnesMismatches) {
  const std::string good = reference_hash(Argon2_id, 1, 1024, 1, "secret");
  // Searches for "p=" first and then for the next "$", so the tail starts at the salt. Joined to a
  // hand-written header, it gives a string in which only the header is at fault.
  const std::string salt_and_hash = good.substr(good.find("$", good.find("p=")));  // "$salt$hash"
  std::string changed_hash = good;
  // Alters the last character but one on purpose. The final one of 43 carries just 4 bits of the
  // hash (42 × 6 = 252 of 256), so changing it could make the Base64 invalid instead of giving a
  // different hash.
  changed_hash[changed_hash.size() - 2] = changed_hash[changed_hash.size() - 2] == 'A' ? 'B' : 'A';

  // The line runs between syntax and meaning. "v=x" breaks the string's grammar and is an error;
  // "v=20" is well formed but names an unknown version and is a mismatch. In the same way "*" may
  // not appear in a salt at all, while "salt.salt.salt" uses permitted characters and merely fails
  // to decode as Base64.
  enum class Want { parse_error, mismatch };
  struct Case {
    const char* name;
    std::string stored;
    Want want;
  } cases[] = {
      // Not PHC strings.
      {"empty", "", Want::parse_error},
      {"plain text", "secret", Want::parse_error},
      {"lone dollar", "$", Want::parse_error},
      {"no leading dollar", good.substr(1), Want::parse_error},
      {"trailing dollar", good + "$", Want::parse_error},
      {"empty field", "$argon2id$$m=1024,t=1,p=1" + salt_and_hash, Want::parse_error},
      {"capital identifier", "$ARGON2ID$v=19$m=1024,t=1,p=1" + salt_and_hash, Want::parse_error},
      {"version not a number", "$argon2id$v=x$m=1024,t=1,p=1" + salt_and_hash, Want::parse_error},
      {"parameter without value", "$argon2id$v=19$m=1024,t,p=1" + salt_and_hash, Want::parse_error},
      {"duplicate parameter", "$argon2id$v=19$m=1024,m=1024,t=1,p=1" + salt_and_hash, Want::parse_error},
      {"salt with a stray character", "$argon2id$v=19$m=1024,t=1,p=1$sa*lt$AAAAAAAAAAAAAAAAAAAAAA", Want::parse_error},
      {"hash not Base64", "$argon2id$v=19$m=1024,t=1,p=1$c2FsdHNhbHQ$not*base64", Want::parse_error},
      {"hash padded", "$argon2id$v=19$m=1024,t=1,p=1$c2FsdHNhbHQ$AAAAAA==", Want::parse_error},
      {"too many fields", good + "$AAAA", Want::parse_error},
      // PHC strings that cannot match.
      {"different hash", changed_hash, Want::mismatch},
      {"other algorithm", "$scrypt$ln=15,r=8,p=1" + salt_and_hash, Want::mismatch},
      {"no salt and no hash", "$argon2id$v=19$m=1024,t=1,p=1", Want::mismatch},
      {"salt without hash", "$argon2id$v=19$m=1024,t=1,p=1$c2FsdHNhbHRzYWx0", Want::mismatch},
      {"unknown version", "$argon2id$v=20$m=1024,t=1,p=1" + salt_and_hash, Want::mismatch},
      {"memory below the minimum", "$argon2id$v=19$m=1,t=1,p=1" + salt_and_hash, Want::mismatch},
      {"missing passes", "$argon2id$v=19$m=1024,p=1" + salt_and_hash, Want::mismatch},
      {"unsupported parameter", "$argon2id$v=19$m=1024,t=1,p=1,keyid=abc" + salt_and_hash, Want::mismatch},
      {"parameter not decimal", "$argon2id$v=19$m=1k,t=1,p=1" + salt_and_hash, Want::mismatch},
      {"salt not Base64", "$argon2id$v=19$m=1024,t=1,p=1$salt.salt.salt" + good.substr(good.rfind('$')),
       Want::mismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = check_password_hash("secret", c.stored);
    if (c.want == Want::parse_error) {
      ASSERT_FALSE(checked) << c.stored;
      // Only the prefix is compared, as the detail after it depends on what was wrong with the
      // string.
      EXPECT_TRUE(checked.error().text().starts_with("parsing stored password hash: ")) << checked.error().text();
    } else {
      EXPECT_EQ(outcome(checked), "mismatch") << c.stored;
    }
  }
  // The control for the table: the unaltered hash does match "secret", so the mismatches above
  // come from the alterations.
  EXPECT_EQ(outcome(check_password_hash("secret", good)), "match");
}

// Both checks get the same empty string, so the texts may differ only in the word for the
// credential.
TEST(CredentialsTest, ParseErrorsNameTheCredentialKind) {
  const auto password = check_password_hash("1234", "");
  const auto pin = check_pin_hash("1234", "");
  ASSERT_FALSE(password);
  ASSERT_FALSE(pin);
  EXPECT_EQ(password.error().text(), "parsing stored password hash: empty hash string");
  EXPECT_EQ(pin.error().text(), "parsing stored pin hash: empty hash string");
}

// Four to eight ASCII digits and nothing else. The table has both limits and their neighbours (3
// and 9 digits), spaces that must not be trimmed away, a sign, and full-width and Arabic-Indic
// digits, which look like numbers but are several bytes each in UTF-8.
TEST(CredentialsTest, PinRule) {
  struct Case {
    const char* pin;
    bool valid;
  } cases[] = {
      {"0000", true},       {"12345678", true},  {"1234567", true}, {"123", false},
      {"123456789", false}, {"12a4", false},     {" 1234", false},  {"1234 ", false},
      {"-123", false},      {"１２３４", false}, {"١٢٣٤", false},   {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pin);
    EXPECT_EQ(is_valid_pin(c.pin), c.valid);
  }
}

// The minimum is eight characters. A byte count would accept "пароль1", which has 13 bytes but 7
// characters. Spaces count like other characters, so eight of them pass.
TEST(CredentialsTest, PasswordLengthCountsCharactersNotBytes) {
  struct Case {
    const char* password;
    bool long_enough;
  } cases[] = {
      {"1234567", false}, {"12345678", true}, {"        ", true}, {"пароль1", false},  // 7 letters, 13 bytes
      {"парольчк", true},                                                              // 8 two-byte letters
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    EXPECT_EQ(records::is_long_enough_password(c.password), c.long_enough);
  }
}

}  // namespace
}  // namespace th::state
