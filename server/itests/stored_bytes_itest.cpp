// An account at its stored-bytes budget (set in the server's settings file)
// can always get under it again: deletes and writes that do not grow it are
// taken, and a deleted row no longer counts its texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "test_support/team_client.hpp"

namespace th::server::itest {
namespace {

namespace fs = std::filesystem;
using namespace th::test_support;

TEST(StoredBytesBudget, AnAccountAtItsBudgetCanAlwaysGetUnderItAgain) {
  ServerProcess server;
  fs::create_directories(server.data_folder());
  std::ofstream(server.data_folder() / "settings.json") << R"({"account_max_stored_bytes":150000})";
  ASSERT_TRUE(server.start()) << server.banner();
  const Account writer = register_account(server, "writer");
  int next = 0;
  auto entry = [&](int i, const std::string& updated_at, char fill) {
    json::Value payload = entry_payload("e-" + std::to_string(i), writer.personal, updated_at);
    payload["description"] = std::string(2000, fill);
    return payload;
  };
  auto send = [&](json::Value operations) {
    return server.call("POST", "/api/v1/sync/push",
                       json::write(json::Value{{"client_id", "it"}, {"entries", std::move(operations)}}), writer.token);
  };
  // Filled in pushes of ten until the budget refuses one whole.
  RawReply refused;
  for (int round = 0; round < 20; ++round) {
    json::Value operations = json::Value::array();
    for (int i = 0; i < 10; ++i, ++next) {
      operations.push_back(
          operation(std::to_string(next), "time_entry", "create", entry(next, "2024-03-02T00:00:00Z", 'd')));
    }
    refused = send(std::move(operations));
    if (refused.status != 200) break;
  }
  ASSERT_EQ(refused.status, 507) << refused.body;
  ASSERT_EQ(refused.json["error"]["code"], "account_storage_full");
  DatabaseFile file(server.database());
  ASSERT_EQ(file.value("SELECT COUNT(*) FROM time_entries"), std::to_string(next - 10))
      << "the refused push left nothing";
  // Then one at a time, up to the last that fits.
  for (int tries = 0; tries < 10; ++tries, ++next) {
    refused = send(json::Value::array(
        {operation(std::to_string(next), "time_entry", "create", entry(next, "2024-03-02T00:00:00Z", 'd'))}));
    if (refused.status != 200) break;
  }
  ASSERT_EQ(refused.status, 507) << refused.body;
  ASSERT_GT(std::stoi(file.value("SELECT COUNT(*) FROM time_entries")), 45);

  auto one = [&](const char* action, json::Value payload) {
    return send(json::Value::array({operation(std::to_string(++next), "time_entry", action, std::move(payload))}));
  };
  struct Case {
    const char* name;
    const char* action;
    json::Value payload;
    int status;
  } cases[] = {
      {"an edit of the same size", "update", entry(0, "2024-03-03T00:00:00Z", 'e'), 200},
      {"a new entry", "create", entry(next + 1000, "2024-03-03T00:00:00Z", 'n'), 507},
      {"a delete of one entry", "delete",
       [&] {
         json::Value deleted = entry(1, "2024-03-03T00:00:00Z", 'd');
         deleted["deleted_at"] = "2024-03-03T00:00:00Z";
         return deleted;
       }(),
       200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RawReply reply = one(c.action, c.payload);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.status == 200) {
      EXPECT_EQ(reply.json["applied"].size(), 1u) << reply.body;
    }
  }
  EXPECT_EQ(file.value("SELECT substr(description, 1, 1) FROM time_entries WHERE id = 'e-0'"), "e");

  // 45 deletes at once, at the budget: all taken.
  json::Value deletes = json::Value::array();
  for (int i = 2; i < 47; ++i) {
    json::Value deleted = entry(i, "2024-03-03T00:00:00Z", 'd');
    deleted["deleted_at"] = "2024-03-03T00:00:00Z";
    deletes.push_back(operation(std::to_string(++next), "time_entry", "delete", std::move(deleted)));
  }
  const RawReply taken = send(std::move(deletes));
  ASSERT_EQ(taken.status, 200) << taken.body;
  EXPECT_EQ(taken.json["applied"].size(), 45u);
  EXPECT_EQ(file.value("SELECT COUNT(*) FROM time_entries WHERE deleted_at IS NOT NULL"), "46");

  // What the deleted rows held is room again: new entries fit.
  const RawReply room = one("create", entry(next + 2000, "2024-03-04T00:00:00Z", 'n'));
  EXPECT_EQ(room.status, 200) << room.body;
  EXPECT_EQ(room.json["applied"].size(), 1u);
}

}  // namespace
}  // namespace th::server::itest
