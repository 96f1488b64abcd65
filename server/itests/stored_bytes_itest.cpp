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

// The account is filled first by tens and then by single entries, so that what room is left is
// smaller than one entry. Only then do the cases below tell a write that grows the account from
// one that does not.
TEST(StoredBytesBudget, AnAccountAtItsBudgetCanAlwaysGetUnderItAgain) {
  ServerProcess server;
  fs::create_directories(server.data_folder());
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // start(). The folder has to be made first, since an ofstream creates no directories.
  std::ofstream(server.data_folder() / "settings.json") << R"({"account_max_stored_bytes":150000})";
  ASSERT_TRUE(server.start()) << server.banner();
  const Account writer = register_account(server, "writer");
  int next = 0;
  // The description is 2000 bytes whatever the fill letter, so a second write of the same entry
  // can change its text without changing its size. A later updated_at lets that write win over the
  // stored row.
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
  // Twenty rounds would bring 200 entries, 400000 bytes of descriptions against a budget of
  // 150000, so the loop ends by a refusal and not by running out of rounds.
  for (int round = 0; round < 20; ++round) {
    json::Value operations = json::Value::array();
    for (int i = 0; i < 10; ++i, ++next) {
      operations.push_back(
          operation(std::to_string(next), "time_entry", "create", entry(next, "2024-03-02T00:00:00Z", 'd')));
    }
    refused = send(std::move(operations));
    if (refused.status != 200) break;
  }
  // Status 507 refuses the push as a whole, unlike an operation refused alone, which is listed
  // under "rejected" in a reply of 200.
  ASSERT_EQ(refused.status, 507) << refused.body;
  ASSERT_EQ(refused.json["error"]["code"], "account_storage_full");
  DatabaseFile file(server.database());
  // The inner loop had already moved next past the ten refused entries. If the eighth push is the
  // refused one, next is 80 and 70 rows are stored.
  ASSERT_EQ(file.value("SELECT COUNT(*) FROM time_entries"), std::to_string(next - 10))
      << "the refused push left nothing";
  // Then one at a time, up to the last that fits.
  for (int tries = 0; tries < 10; ++tries, ++next) {
    // Ten tries are enough, because ten such entries did not fit together a moment ago. The break
    // skips ++next, so next stays at the refused entry's number.
    refused = send(json::Value::array(
        {operation(std::to_string(next), "time_entry", "create", entry(next, "2024-03-02T00:00:00Z", 'd'))}));
    if (refused.status != 200) break;
  }
  ASSERT_EQ(refused.status, 507) << refused.body;
  ASSERT_GT(std::stoi(file.value("SELECT COUNT(*) FROM time_entries")), 45);

  // Takes a fresh operation number from next on each call and pushes that operation alone, so the
  // reply's status speaks for one write.
  auto one = [&](const char* action, json::Value payload) {
    return send(json::Value::array({operation(std::to_string(++next), "time_entry", action, std::move(payload))}));
  };
  // The order matters: the new entry has to meet a full account, so it comes before the delete
  // that makes room. Its id is next + 1000, away from the ids used in the filling, so it cannot
  // turn into an edit of a stored row.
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
         // The delete carries the whole entry, description included, so it is taken although its
         // payload is as large as that of the refused create.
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
    // A 200 alone does not prove the write: an operation can be rejected inside an accepted push,
    // so the applied list is checked too.
    if (c.status == 200) {
      EXPECT_EQ(reply.json["applied"].size(), 1u) << reply.body;
    }
  }
  // The edit changed only the fill letter, from 'd' to 'e', so the first character shows that the
  // new text was really stored.
  EXPECT_EQ(file.value("SELECT substr(description, 1, 1) FROM time_entries WHERE id = 'e-0'"), "e");

  // 45 deletes at once, at the budget: all taken.
  json::Value deletes = json::Value::array();
  // Entry 0 was edited and entry 1 is already deleted, so 2 to 46 gives 45 rows still to delete.
  for (int i = 2; i < 47; ++i) {
    json::Value deleted = entry(i, "2024-03-03T00:00:00Z", 'd');
    deleted["deleted_at"] = "2024-03-03T00:00:00Z";
    deletes.push_back(operation(std::to_string(++next), "time_entry", "delete", std::move(deleted)));
  }
  const RawReply taken = send(std::move(deletes));
  ASSERT_EQ(taken.status, 200) << taken.body;
  EXPECT_EQ(taken.json["applied"].size(), 45u);
  // The 45 of this push and entry 1 from the cases above.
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
    // Builds the same row for the create and for its later delete. An entry fills two long text
    // columns, 3000 bytes in all, and a tag only its name of 1000 bytes, so the budget is tried on
    // different columns and tables.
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
      // Even the smaller rows, 1000 bytes each, pass 80000 well before 200 tries, so a round ends
      // at the 507.
      for (int tries = 0; tries < 200; ++tries) {
        // The round is part of the id, so each round makes new rows beside the deleted ones
        // instead of writing those again.
        const std::string id = "r" + std::to_string(round) + "-" + std::to_string(tries);
        const RawReply reply = send(json::Value::array({operation(std::to_string(++next), c.type, "create", row(id))}));
        if (reply.status == 507) break;
        ASSERT_EQ(reply.status, 200) << reply.body;
        ASSERT_EQ(reply.json["applied"].size(), 1u) << reply.body;
        made.push_back(id);
      }
      made_in_all += static_cast<int>(made.size());
      // A round may find no room at all, as deleted rows still count for what they hold. There is
      // then nothing to delete.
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
    // Without a single row made, the sum below would be 0 and the check would pass without testing
    // anything.
    ASSERT_GT(made_in_all, 0);
    // The server is stopped before its database is read, so the sum is taken over its final state.
    ASSERT_EQ(server.stop_with(SIGTERM), 0);
    DatabaseFile file(server.database());
    // LENGTH of a text counts characters, and the cast to BLOB makes it count bytes. The inner
    // COALESCE covers a NULL column, the outer one a table without rows, where SUM gives NULL.
    // Deleted rows are not filtered out, as their remaining texts are what is measured.
    const std::string texts = file.value(
        "SELECT (SELECT COALESCE(SUM(LENGTH(CAST(task AS BLOB)) + COALESCE(LENGTH(CAST(description AS BLOB)), 0) + "
        "COALESCE(LENGTH(CAST(fix_request_text AS BLOB)), 0)), 0) FROM time_entries) + (SELECT "
        "COALESCE(SUM(LENGTH(CAST(name AS BLOB))), 0) FROM tags)");
    EXPECT_LE(std::stoll(texts), kBudget) << "after " << kRounds << " rounds, " << made_in_all << " rows made";
  }
}

// The team's owner writing a member's entries grows the member's account:
// the growth is counted to the account whose row it is, and refused once
// that account is past its budget, whatever room the owner has; a delete or
// a write that does not grow it is always taken.
TEST(StoredBytesBudget, AnOwnersWritesOfAMembersRowsCountToTheMembersAccount) {
  ServerProcess server;
  fs::create_directories(server.data_folder());
  std::ofstream(server.data_folder() / "settings.json") << R"({"account_max_stored_bytes":60000})";
  ASSERT_TRUE(server.start()) << server.banner();
  const Account owner = register_account(server, "owner");
  const Account member = register_account(server, "member");
  const std::string team = create_team(server, owner, "Team");
  // A fatal failure inside a helper only leaves the helper; the macro makes it end this test as
  // well.
  ASSERT_NO_FATAL_FAILURE(join_team(server, owner, member, team, "member"));
  int next = 0;
  auto send = [&](const Account& account, json::Value operations) {
    return server.call("POST", "/api/v1/sync/push",
                       json::write(json::Value{{"client_id", "it"}, {"entries", std::move(operations)}}),
                       account.token);
  };
  // Small rows made by the member, with no long texts yet, so that the owner's later writes are
  // what grows them.
  for (int i = 0; i < 3; ++i) {
    const RawReply made = send(
        member, json::Value::array({operation(std::to_string(++next), "time_entry", "create",
                                              entry_payload("m-" + std::to_string(i), team, "2024-03-02T00:00:00Z"))}));
    ASSERT_EQ(made.status, 200) << made.body;
  }
  // The owner's own account is at its budget.
  RawReply own;
  // With 4000 bytes an entry, 100 of them are far beyond 60000, so the owner is surely refused
  // before the loop runs out.
  for (int i = 0; i < 100; ++i) {
    json::Value payload = entry_payload("o-" + std::to_string(i), owner.personal, "2024-03-02T00:00:00Z");
    payload["description"] = std::string(4000, 'o');
    own = send(owner, json::Value::array({operation(std::to_string(++next), "time_entry", "create", payload)}));
    if (own.status != 200) break;
  }
  ASSERT_EQ(own.status, 507) << own.body;

  DatabaseFile file(server.database());
  // An account without a usage row reads as 0: the inner SELECT then gives NULL, which COALESCE
  // replaces.
  auto usage = [&](const Account& account) {
    return std::stoll(file.value("SELECT COALESCE((SELECT stored_bytes FROM account_usage WHERE user_id = '" +
                                 account.id + "'), 0)"));
  };
  // The cases build on each other. Two grown rows hold 40000 bytes of task and description, and a
  // third would bring these alone to 60000, the whole budget. Deleting m-0 lowers the usage, and
  // the same write of m-2 then fits.
  enum class Write { grow, same_size, remove };
  struct Case {
    const char* name;
    const char* id;
    Write write;
    int status;
  } cases[] = {
      {"the first grows the member's account", "m-0", Write::grow, 200},
      {"the second too", "m-1", Write::grow, 200},
      {"the third would pass the member's budget", "m-2", Write::grow, 507},
      {"an edit of the same size", "m-1", Write::same_size, 200},
      {"a delete", "m-0", Write::remove, 200},
      {"the room the delete made takes the third", "m-2", Write::grow, 200},
  };
  const long long owner_before = usage(owner);
  int stamp = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const long long member_before = usage(member);
    // Gives the days 11 to 16, used as the version too, so each write is newer than the one before
    // and is not refused as stale.
    ++stamp;
    json::Value payload = entry_payload(c.id, team, "2024-03-" + std::to_string(stamp) + "T00:00:00Z", stamp);
    // The lengths are the same in every case and only the letter differs. The edit of m-1
    // therefore replaces 20000 bytes by 20000 others, and the delete of m-0 shrinks the account
    // although it sends texts of full length.
    payload["task"] = std::string(4000, c.write == Write::same_size ? 's' : 't');
    payload["description"] = std::string(16000, c.write == Write::same_size ? 's' : 'g');
    const char* action = "update";
    if (c.write == Write::remove) {
      payload["deleted_at"] = payload["updated_at"];
      action = "delete";
    }
    const RawReply reply =
        send(owner, json::Value::array({operation(std::to_string(++next), "time_entry", action, std::move(payload))}));
    ASSERT_EQ(reply.status, c.status) << reply.body;
    if (c.status == 200) {
      EXPECT_EQ(reply.json["applied"].size(), 1u) << reply.body;
    }
    EXPECT_EQ(usage(owner), owner_before) << "the owner's account does not hold the member's rows";
    const long long member_after = usage(member);
    // A refused write is held to the same rule as one of equal size: the member's usage must not
    // move. A taken grow adds 19992, the 20000 new bytes less the 8 of a task such as "Task m-0".
    switch (c.status == 200 ? c.write : Write::same_size) {
      // The task and description it gains over the small entry's task.
      case Write::grow: EXPECT_EQ(member_after - member_before, 4000 + 16000 - 8); break;
      case Write::same_size: EXPECT_EQ(member_after, member_before); break;
      case Write::remove: EXPECT_LT(member_after, member_before); break;
    }
  }
  // Shows that the last write of m-2 was stored, after its first try had been refused.
  EXPECT_EQ(file.value("SELECT LENGTH(description) FROM time_entries WHERE id = 'm-2'"), "16000");
}

}  // namespace
}  // namespace th::server::itest
