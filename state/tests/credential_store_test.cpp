// The keychain's entries and registry, and the real Secret Service of a private D-Bus session.
#include "state/credential_store.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "records/base/ids.hpp"
#include "state/tests/state_fixture.hpp"

namespace th::state {
namespace {

using test_support::read_file;
using test_support::TempRootTest;
using test_support::write_file;

// Runs the keychain over an in-memory store, with its id registry written to the test's folder, so
// a test can look at both sides: the raw entries through store_ and the registry as a file.
class KeychainTest : public TempRootTest {
 protected:
  // Declared before keychain_, as members are initialized in declaration order and keychain_ takes
  // this pointer.
  std::shared_ptr<MemoryCredentialStore> store_ = std::make_shared<MemoryCredentialStore>();
  // The folder is given as a callback, so root_ is read when the callback runs and not when the
  // lambda is made.
  Keychain keychain_{store_, [this] { return root_; }};
};

TEST_F(KeychainTest, EntriesLiveUnderTheServiceWithTheirSuffix) {
  ASSERT_TRUE(keychain_.set_refresh_token("u1", "refresh-1"));
  ASSERT_TRUE(keychain_.set_server_password("u1", "password-1"));
  // Reads the store directly, past the keychain, to pin the raw service and account names.
  // Changing either would leave credentials saved by an installed program out of reach.
  EXPECT_EQ(store_->read("com.tallyhour.desktop", "u1:refresh").value(), std::optional<std::string>("refresh-1"));
  EXPECT_EQ(store_->read("com.tallyhour.desktop", "u1:server_password").value(),
            std::optional<std::string>("password-1"));
  ASSERT_TRUE(keychain_.set_refresh_token("u1", "refresh-2"));
  EXPECT_EQ(keychain_.refresh_token("u1").value(), std::optional<std::string>("refresh-2"));

  ASSERT_TRUE(keychain_.delete_refresh_token("u1"));
  EXPECT_EQ(keychain_.refresh_token("u1").value(), std::nullopt);
  EXPECT_TRUE(keychain_.delete_refresh_token("u1")) << "a missing entry counts as deleted";
  // Both secrets of a user share the id and differ only in the suffix, so deleting one must leave
  // the other.
  EXPECT_EQ(keychain_.server_password("u1").value(), std::optional<std::string>("password-1"));
}

TEST_F(KeychainTest, RegistryListsEachWrittenIdOnce) {
  // u1 is written twice, once for each kind of secret, yet appears once in the registry; u2
  // follows in the order of writing.
  ASSERT_TRUE(keychain_.set_refresh_token("u1", "a"));
  ASSERT_TRUE(keychain_.set_server_password("u1", "b"));
  ASSERT_TRUE(keychain_.set_server_password("u2", "c"));
  EXPECT_EQ(read_file(root_ / "keychain_ids.json"), "[\n  \"u1\",\n  \"u2\"\n]");
}

TEST_F(KeychainTest, RegistryThatIsNoListOfTextsStartsOver) {
  // A wrong top-level type, a list with one number in it, text that is not JSON, and an empty
  // file. The registry is dropped as a whole: even the valid "u0" in the mixed list does not
  // survive, and the write itself still succeeds.
  for (const char* content : {"{\"u0\": 1}", "[\"u0\", 5]", "not json", ""}) {
    SCOPED_TRACE(content);
    write_file(root_ / "keychain_ids.json", content);
    ASSERT_TRUE(keychain_.set_refresh_token("u1", "a"));
    EXPECT_EQ(read_file(root_ / "keychain_ids.json"), "[\n  \"u1\"\n]");
  }
}

TEST_F(KeychainTest, WithoutADataFolderTheRegistryGoesToTheTemporaryFolder) {
  // An empty path stands for "no data folder". Only the resulting path is checked, so the test
  // writes nothing to the shared temporary folder.
  Keychain keychain(store_, [] { return std::filesystem::path(); });
  EXPECT_EQ(keychain.registry_path(), std::filesystem::temp_directory_path() / "tallyhour-keychain_ids.json");
}

TEST_F(KeychainTest, FailuresCarryTheirPrefixAndNoSecret) {
  // Set before the lambdas run in the loop below, so every operation meets the failing store.
  store_->set_failing(true);
  struct Case {
    const char* name;
    std::function<std::string()> act;
    std::string expected;
  } cases[] = {
      {"read", [&] { return keychain_.refresh_token("u1").error().text(); },
       "keychain read: the credential store is locked"},
      {"write", [&] { return keychain_.set_server_password("u1", "top secret").error().text(); },
       "keychain write: the credential store is locked"},
      {"delete", [&] { return keychain_.delete_refresh_token("u1").error().text(); },
       "keychain delete: the credential store is locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Equality over the whole text also proves that "top secret" is not part of the write error.
    EXPECT_EQ(c.act(), c.expected);
  }
  EXPECT_FALSE(std::filesystem::exists(root_ / "keychain_ids.json")) << "a failed write records no id";
}

// Runs where a session bus with a Secret Service exists (scripts/run-tests starts one).
TEST(SecretServiceTest, StoresReplacesReadsAndRemovesARealSecret) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no D-Bus session bus";
  auto store = secret_service_store();
  // A fresh id for each run keeps the test away from entries already in the session's keyring.
  const std::string account = "test-" + records::new_record_id() + ":refresh";
  // Doubles as a probe: an error means no usable service and skips the test, while a reachable
  // service must report the unknown account as empty, not as an error.
  auto missing = store->read(kKeychainService, account);
  if (!missing) GTEST_SKIP() << "no Secret Service on the bus: " << missing.error().text();
  EXPECT_EQ(*missing, std::nullopt);

  ASSERT_TRUE(store->write(kKeychainService, account, "first secret"));
  EXPECT_EQ(store->read(kKeychainService, account).value(), std::optional<std::string>("first secret"));
  // The same service and account again: the read after it must give the new secret, so the write
  // replaced the entry.
  ASSERT_TRUE(store->write(kKeychainService, account, "second secret"));
  EXPECT_EQ(store->read(kKeychainService, account).value(), std::optional<std::string>("second secret"));
  EXPECT_EQ(store->read("another.service", account).value(), std::nullopt) << "entries are kept per service";

  ASSERT_TRUE(store->remove(kKeychainService, account));
  EXPECT_EQ(store->read(kKeychainService, account).value(), std::nullopt);
  EXPECT_TRUE(store->remove(kKeychainService, account)) << "removing a missing entry succeeds";
}

}  // namespace
}  // namespace th::state
