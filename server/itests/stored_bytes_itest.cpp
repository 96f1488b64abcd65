// An account at its stored-bytes budget (set in the server's settings file)
// can always get under it again: deletes and writes that do not grow it are
// taken, and a deleted row no longer counts its texts.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// Rounds of filling the budget and then deleting everything: what a deleted
// row still holds on the server counts, so the texts the server holds stay
// within the budget however many rounds go by.
TEST(StoredBytesBudget, RoundsOfFillingAndDeletingStayWithinTheBudget) {
  constexpr int kBudget = 80000;
  constexpr int kRounds = 8;
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"time entries with a description and a change request", "time_entry"},
      {"tags with long names", "tag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerProcess server;
    fs::create_directories(server.data_folder());
    std::ofstream(server.data_folder() / "settings.json") << R"({"account_max_stored_bytes":)" << kBudget << "}";
    ASSERT_TRUE(server.start()) << server.banner();
    const Account writer = register_account(server, "writer");
    const bool entries = std::string(c.type) == "time_entry";
    auto row = [&](const std::string& id) {
      if (!entries) return reference_payload(id, writer.personal, std::string(1000, 'n'), "2024-03-02T00:00:00Z");
      json::Value payload = entry_payload(id, writer.personal, "2024-03-02T00:00:00Z");
      payload["description"] = std::string(2000, 'd');
      payload["fix_requested"] = true;
      payload["fix_request_text"] = std::string(1000, 'r');
      payload["fix_requested_by"] = writer.id;
      return payload;
    };
    auto send = [&](json::Value operations) {
      return server.call("POST", "/api/v1/sync/push",
                         json::write(json::Value{{"client_id", "it"}, {"entries", std::move(operations)}}),
                         writer.token);
    };
    int next = 0;
    int made_in_all = 0;
    for (int round = 0; round < kRounds; ++round) {
      std::vector<std::string> made;
      for (int tries = 0; tries < 200; ++tries) {
        const std::string id = "r" + std::to_string(round) + "-" + std::to_string(tries);
        const RawReply reply = send(json::Value::array({operation(std::to_string(++next), c.type, "create", row(id))}));
        if (reply.status == 507) break;
        ASSERT_EQ(reply.status, 200) << reply.body;
        ASSERT_EQ(reply.json["applied"].size(), 1u) << reply.body;
        made.push_back(id);
      }
      made_in_all += static_cast<int>(made.size());
      if (made.empty()) continue;
      json::Value deletes = json::Value::array();
      for (const std::string& id : made) {
        json::Value deleted = row(id);
        deleted["updated_at"] = "2024-03-03T00:00:00Z";
        deleted["deleted_at"] = "2024-03-03T00:00:00Z";
        deletes.push_back(operation(std::to_string(++next), c.type, "delete", std::move(deleted)));
      }
      const RawReply taken = send(std::move(deletes));
      ASSERT_EQ(taken.status, 200) << taken.body;
      EXPECT_EQ(taken.json["applied"].size(), made.size()) << "deletes are always taken";
    }
    ASSERT_GT(made_in_all, 0);
    ASSERT_EQ(server.stop_with(SIGTERM), 0);
    DatabaseFile file(server.database());
    const std::string texts = file.value(
        "SELECT (SELECT COALESCE(SUM(LENGTH(CAST(task AS BLOB)) + COALESCE(LENGTH(CAST(description AS BLOB)), 0) + "
        "COALESCE(LENGTH(CAST(fix_request_text AS BLOB)), 0)), 0) FROM time_entries) + (SELECT "
        "COALESCE(SUM(LENGTH(CAST(name AS BLOB))), 0) FROM tags)");
    EXPECT_LE(std::stoll(texts), kBudget) << "after " << kRounds << " rounds, " << made_in_all << " rows made";
  }
}

}  // namespace
}  // namespace th::server::itest
