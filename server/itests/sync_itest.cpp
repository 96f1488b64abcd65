// Push and pull on the real server: a team's accounts exchanging records,
// refusals of single operations, deletes, paging, and one push's writes
// and their change numbers.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "server/itests/team_fixtures.hpp"

namespace th::server::itest {
namespace {

TEST_F(Team, PushThenPullFromTeammate) {
  json::Value before = pull(server_, owner_, 0, team_);
  std::int64_t since = before["revision"];
  json::Value payload = entry_payload("shared-entry", team_, next_stamp());
  payload["description"] = "from the member";
  ASSERT_EQ(push_one(server_, member_, operation("7", "time_entry", "create", payload)), "applied");

  json::Value page = pull(server_, owner_, since, team_);
  ASSERT_EQ(page["time_entries"].size(), 1u) << page;
  const json::Value& entry = page["time_entries"][0];
  EXPECT_EQ(entry["id"], "shared-entry");
  EXPECT_EQ(entry["created_by"], member_.id);
  EXPECT_EQ(entry["workspace_id"], team_);
  EXPECT_EQ(entry["description"], "from the member");
  EXPECT_EQ(entry["tags"], json::Value::array({"tag-a", "tag-b"}));
  EXPECT_EQ(entry["version"], 1);
  EXPECT_TRUE(entry["deleted_at"].is_null());
  EXPECT_EQ(page["has_more"], false);
  EXPECT_GT(page["revision"].get<std::int64_t>(), since);
  // Settings are the caller's own only.
  EXPECT_TRUE(page["user_settings"].is_array());
}

// A quiet workspace's pull answers the number it has covered, the server's
// current one, however many rows others wrote meanwhile: the cursor moves,
// and the next pull starts past their rows instead of reading them again.
TEST_F(Team, AQuietWorkspacesCursorMovesToTheServersNumber) {
  std::int64_t since = pull(server_, outsider_, 0, outsider_.personal)["revision"];
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(push_one(server_, member_,
                       operation("1", "time_entry", "create",
                                 entry_payload("busy-" + std::to_string(i), team_, next_stamp()))),
              "applied");
  }
  const std::int64_t current = server_.call("GET", "/health").json["revision"];
  ASSERT_GT(current, since);
  struct Case {
    const char* name;
    std::string workspace;
  } cases[] = {{"the one workspace", outsider_.personal}, {"every workspace of the caller", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value page = pull(server_, outsider_, since, c.workspace);
    EXPECT_EQ(page["time_entries"].size(), 0u);
    EXPECT_EQ(page["has_more"], false);
    EXPECT_EQ(page["revision"], current);
    EXPECT_EQ(pull(server_, outsider_, current, c.workspace)["revision"], current);
  }
}

// One operation with bytes that are not UTF-8, or with a stamp the server
// cannot count, is refused with its own reason; the rest of the push applies.
TEST_F(Team, AnOperationWithBadTextOrAFarStampIsRefusedAlone) {
  const std::string good =
      json::write(operation("good", "client", "create", reference_payload("good-client", team_, "Acme", next_stamp())));
  json::Value far = entry_payload("far-entry", team_, "0001-01-01T00:00:00+00:00");
  const std::string body = R"({"entries":[)" + good +
                           R"(,{"id":"bad","entity_type":"time_entry","action":"create","payload":{"id":"bad-entry",)"
                           R"("task":"caf)" +
                           std::string("\xC3 \xFF") + R"(","start_time":"2024-03-01T09:00:00+00:00","updated_at":")" +
                           next_stamp() + R"("}},)" + json::write(operation("far", "time_entry", "create", far)) + "]}";
  RawReply reply = server_.call("POST", "/api/v1/sync/push", body, member_.token);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json["applied"], json::Value::array({"good"}));
  ASSERT_EQ(reply.json["rejected"].size(), 2u) << reply.body;
  EXPECT_EQ(reply.json["rejected"][0]["id"], "bad");
  EXPECT_EQ(reply.json["rejected"][0]["reason"], "a text of the operation is not valid UTF-8");
  EXPECT_EQ(reply.json["rejected"][1]["id"], "far");
  EXPECT_EQ(reply.json["rejected"][1]["reason"], "updated_at is out of the supported range (years 1678 to 2261)");
  DatabaseFile file(server_.database());
  EXPECT_EQ(file.value("SELECT COUNT(*) FROM time_entries WHERE id IN ('bad-entry', 'far-entry')"), "0");
}

// Each entry of a page carries exactly its own tag links, in tag order, and
// texts that need escapes come back as they were sent.
TEST_F(Team, PageEntriesCarryTheirOwnTagsAndTextsIntact) {
  std::int64_t since = pull(server_, owner_, 0, team_)["revision"];
  struct Case {
    const char* id;
    json::Value tags;
    json::Value pulled;
    const char* description;
  } cases[] = {
      {"tags-none", json::Value::array(), json::Value::array(), "plain"},
      {"tags-three", json::Value::array({"z", "a\"quote", "m"}), json::Value::array({"a\"quote", "m", "z"}),
       "line one\nline two \\ \"quoted\" \u0001"},
      {"tags-one", json::Value::array({"only"}), json::Value::array({"only"}), "Привет, мир"},
  };
  json::Value operations = json::Value::array();
  int number = 0;
  for (const Case& c : cases) {
    json::Value payload = entry_payload(c.id, team_, next_stamp());
    payload["tags"] = c.tags;
    payload["description"] = c.description;
    operations.push_back(operation(std::to_string(++number), "time_entry", "create", std::move(payload)));
  }
  ASSERT_EQ(push(server_, member_, std::move(operations))["applied"].size(), std::size(cases));

  json::Value page = pull(server_, owner_, since, team_);
  ASSERT_EQ(page["time_entries"].size(), std::size(cases)) << page;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].id);
    const json::Value& entry = page["time_entries"][i];
    EXPECT_EQ(entry["id"], cases[i].id);
    EXPECT_EQ(entry["tags"], cases[i].pulled);
    EXPECT_EQ(entry["description"], cases[i].description);
  }
}

// Every field of a pushed entry comes back in the pull as it was pushed,
// for a new entry and for an update of a stored one.
TEST_F(Team, EveryFieldOfAnEntryComesBackAsPushed) {
  auto full_entry = [&](const std::string& mark, std::int64_t version, bool flags) {
    json::Value payload = {{"id", "full-entry"},
                           {"workspace_id", team_},
                           {"project_id", "project-" + mark},
                           {"task", "Task " + mark},
                           {"description", "Description " + mark},
                           {"start_time", "2024-03-0" + mark + "T08:00:00+00:00"},
                           {"end_time", "2024-03-0" + mark + "T09:30:00+00:00"},
                           {"is_billable", flags},
                           {"is_running", !flags},
                           {"archived", flags},
                           {"billable_rate", 12.5 * static_cast<double>(version)},
                           {"billing_mode", "mode-" + mark},
                           {"currency", "CUR" + mark},
                           {"split_from_id", "split-" + mark},
                           {"continued_from_id", "continued-" + mark},
                           {"client_id", "client-" + mark},
                           {"client_ref_id", "client-ref-" + mark},
                           // A new entry takes its request as sent (the owner re-sends a
                           // member's); an update keeps the stored one.
                           {"fix_requested", true},
                           {"fix_request_text", "Fix"},
                           {"fix_requested_by", member_.id},
                           {"version", version},
                           {"updated_at", next_stamp()},
                           {"deleted_at", nullptr},
                           {"tags", json::Value::array({"tag-" + mark, "tag-z"})}};
    return payload;
  };
  std::int64_t since = pull(server_, owner_, 0, team_)["revision"];
  for (const json::Value& pushed : {full_entry("1", 1, true), full_entry("2", 2, false)}) {
    SCOPED_TRACE(pushed["task"].get<std::string>());
    // Beside another new entry, so the new one goes in with the many-row insert.
    json::Value answer =
        push(server_, owner_,
             json::Value::array(
                 {operation("1", "time_entry", "update", pushed),
                  operation("2", "time_entry", "create",
                            entry_payload("full-" + pushed["task"].get<std::string>(), team_, next_stamp()))}));
    ASSERT_EQ(answer["applied"].size(), 2u) << answer;
    json::Value page = pull(server_, owner_, since, team_);
    const json::Value* pulled = nullptr;
    for (const json::Value& entry : page["time_entries"]) {
      if (entry["id"] == "full-entry") pulled = &entry;
    }
    ASSERT_NE(pulled, nullptr) << page;
    for (const auto& [key, value] : pushed.items()) {
      SCOPED_TRACE(key);
      EXPECT_EQ((*pulled)[key], value);
    }
    EXPECT_EQ((*pulled)["created_by"], owner_.id);
  }
}

TEST_F(Team, DeletesArriveAsDeletes) {
  std::int64_t since = pull(server_, owner_, 0, team_)["revision"];
  // The desktop's queued delete: the whole entry with its deleted_at.
  json::Value gone = entry_payload("member-entry", team_, next_stamp(), 2);
  gone["deleted_at"] = gone["updated_at"];
  ASSERT_EQ(push_one(server_, member_, operation("1", "time_entry", "delete", gone)), "applied");
  // A bare delete of a client: the row is marked, its name stays.
  ASSERT_EQ(
      push_one(server_, owner_,
               operation("2", "client", "delete", json::Value{{"id", "owner-client"}, {"updated_at", next_stamp()}})),
      "applied");
  // A delete of a row the server never had makes no row.
  ASSERT_EQ(push_one(server_, owner_,
                     operation("3", "tag", "delete", json::Value{{"id", "never-seen"}, {"updated_at", next_stamp()}})),
            "applied");

  json::Value page = pull(server_, owner_, since, team_);
  ASSERT_EQ(page["time_entries"].size(), 1u) << page;
  EXPECT_EQ(page["time_entries"][0]["id"], "member-entry");
  EXPECT_EQ(page["time_entries"][0]["deleted_at"], gone["deleted_at"]);
  EXPECT_EQ(page["time_entries"][0]["task"], "Task member-entry");
  ASSERT_EQ(page["clients"].size(), 1u) << page;
  EXPECT_EQ(page["clients"][0]["name"], "Acme");
  EXPECT_FALSE(page["clients"][0]["deleted_at"].is_null());
  EXPECT_TRUE(page["tags"].empty());
  DatabaseFile db(server_.database());
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM tags WHERE id = 'never-seen'"), "0");
}

TEST_F(Team, PagingEndsWithEveryRow) {
  // 600 clients, then newer entries: the client list is cut while the entries
  // carry higher change numbers than the cut.
  const int kClients = 600;
  const int kEntries = 30;
  int client = 0;
  while (client < kClients) {
    json::Value batch = json::Value::array();
    for (int i = 0; i < 100 && client < kClients; ++i, ++client) {
      std::string id = "client-" + std::to_string(client);
      batch.push_back(operation(id, "client", "create", reference_payload(id, team_, id, next_stamp())));
    }
    ASSERT_EQ(push(server_, owner_, batch)["applied"].size(), batch.size());
  }
  json::Value entries = json::Value::array();
  for (int i = 0; i < kEntries; ++i) {
    std::string id = "entry-" + std::to_string(i);
    entries.push_back(operation(id, "time_entry", "create", entry_payload(id, team_, next_stamp())));
  }
  ASSERT_EQ(push(server_, member_, entries)["applied"].size(), static_cast<std::size_t>(kEntries));

  std::set<std::string> clients;
  std::set<std::string> entry_ids;
  std::int64_t since = 0;
  int pages = 0;
  for (bool more = true; more && pages < 10; ++pages) {
    json::Value page = pull(server_, observer_, since, team_);
    EXPECT_LE(page["clients"].size(), 500u);
    for (const json::Value& item : page["clients"]) clients.insert(item["id"]);
    for (const json::Value& item : page["time_entries"]) entry_ids.insert(item["id"]);
    if (pages == 0) {
      EXPECT_EQ(page["has_more"], true);
      EXPECT_TRUE(page["time_entries"].size() < static_cast<std::size_t>(kEntries)) << "entries above the cut wait";
    }
    since = page["revision"];
    more = page["has_more"];
  }
  EXPECT_EQ(clients.size(), static_cast<std::size_t>(kClients + 1));    // and the owner's client of the set-up
  EXPECT_EQ(entry_ids.size(), static_cast<std::size_t>(kEntries + 3));  // and three entries of the set-up
  EXPECT_EQ(pull(server_, observer_, since, team_)["clients"].size(), 0u);
}

// Operations on one entry inside one push decide and write as they would,
// each pushed alone: each sees what the ones before it left, stored rows and
// entries the push itself made or deleted alike.
TEST_F(Team, OperationsOnOneEntryInOnePushSeeEachOther) {
  struct Step {
    const char* id;  // the entry, after the run's own prefix
    int stamp;       // index into the stamps below
    std::int64_t version;
    bool deleting;
    std::vector<std::string> tags;
  };
  const std::vector<Step> steps = {
      {"new", 1, 1, false, {"x"}},                                   // a new entry, still waiting for its insert
      {"new", 2, 1, false, {"y", "z"}},                              // newer: applied, its links replaced
      {"new", 1, 5, false, {"old"}},                                 // older than the one just written: stale
      {"new", 2, 2, false, {"y"}},                                   // same time, higher version: applied
      {"stored", 3, 1, false, {"s"}},                                // a stored entry updated
      {"stored", 3, 1, false, {"t"}},                                // same time, same version: stale
      {"stored", 4, 1, true, {}},                                    // then deleted
      {"stored", 5, 1, false, {"back"}},                             // and written again after its delete
      {"brief", 6, 1, false, {"b"}},                                 // made and deleted in the one push
      {"brief", 7, 1, true, {}},         {"never", 8, 1, true, {}},  // a delete of nothing makes no row
  };
  std::vector<std::string> stamps;
  for (int i = 0; i < 9; ++i) stamps.push_back(next_stamp());
  auto op = [&](const std::string& prefix, std::size_t index) {
    const Step& step = steps[index];
    json::Value payload =
        entry_payload(prefix + step.id, team_, stamps[static_cast<std::size_t>(step.stamp)], step.version);
    payload["task"] = "Task " + std::to_string(index);
    payload["tags"] = json::Value::array();
    for (const std::string& tag : step.tags) payload["tags"].push_back(tag);
    if (step.deleting) payload["deleted_at"] = payload["updated_at"];
    return operation(std::to_string(index), "time_entry", step.deleting ? "delete" : "update", std::move(payload));
  };
  for (const char* prefix : {"one-", "alone-"}) {
    ASSERT_EQ(push_one(server_, owner_,
                       operation("0", "time_entry", "create",
                                 entry_payload(std::string(prefix) + "stored", team_, stamps[0]))),
              "applied");
  }

  json::Value together = json::Value::array();
  for (std::size_t i = 0; i < steps.size(); ++i) together.push_back(op("one-", i));
  json::Value answer = push(server_, owner_, std::move(together));
  json::Value alone_applied = json::Value::array();
  json::Value alone_rejected = json::Value::array();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    json::Value one = push(server_, owner_, json::Value::array({op("alone-", i)}));
    for (const json::Value& id : one["applied"]) alone_applied.push_back(id);
    for (const json::Value& rejection : one["rejected"]) alone_rejected.push_back(rejection);
  }
  EXPECT_EQ(answer["applied"], alone_applied);
  EXPECT_EQ(answer["rejected"], alone_rejected);
  EXPECT_EQ(answer["rejected"].size(), 2u) << answer;

  DatabaseFile db(server_.database());
  for (const char* id : {"new", "stored", "brief", "never"}) {
    SCOPED_TRACE(id);
    auto rows = [&](const std::string& prefix) {
      std::vector<std::string> found = db.column(
          "SELECT task || ' ' || updated_at || ' v' || version || ' ' || COALESCE(deleted_at, '-') FROM time_entries "
          "WHERE id = '" +
          prefix + id + "'");
      for (const std::string& tag : db.column("SELECT tag_id FROM time_entry_tags WHERE time_entry_id = '" + prefix +
                                              id + "' ORDER BY tag_id")) {
        found.push_back("tag " + tag);
      }
      return found;
    };
    EXPECT_EQ(rows("one-"), rows("alone-"));
  }
  EXPECT_EQ(db.column("SELECT tag_id FROM time_entry_tags WHERE time_entry_id = 'one-new' ORDER BY tag_id"),
            (std::vector<std::string>{"y"}));
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM time_entries WHERE id = 'one-never'"), "0");
}

// A stored row that cannot be read fails its own operation only, however
// the push reads the rows of its entries.
TEST_F(Team, AnUnreadableStoredEntryFailsOnlyItsOperation) {
  DatabaseFile(server_.database()).value("UPDATE time_entries SET version = 'two' WHERE id = 'owner-entry'");
  json::Value answer =
      push(server_, owner_,
           json::Value::array(
               {operation("1", "time_entry", "create", entry_payload("before", team_, next_stamp())),
                operation("2", "time_entry", "update", entry_payload("owner-entry", team_, next_stamp())),
                operation("3", "time_entry", "update", entry_payload("member-entry", team_, next_stamp(), 2))}));
  EXPECT_EQ(answer["applied"], json::Value::array({"1", "3"}));
  EXPECT_EQ(answer["rejected"], *json::parse(R"([{"id":"2","reason":"internal server error"}])"));
  DatabaseFile db(server_.database());
  EXPECT_EQ(db.value("SELECT version FROM time_entries WHERE id = 'owner-entry'"), "two");
  EXPECT_EQ(db.value("SELECT version FROM time_entries WHERE id = 'member-entry'"), "2");
}

// A link the database refuses fails its operation after the entry row (and,
// for a stored entry, the removal of its old links) went in: the operation
// must leave nothing, and the others of the push keep their writes and a
// gapless run of change numbers.
TEST_F(Team, AnOperationFailingMidwayLeavesNothingOfIt) {
  DatabaseFile(server_.database())
      .value(
          "CREATE TRIGGER refuse_link BEFORE INSERT ON time_entry_tags WHEN NEW.tag_id = 'refused' "
          "BEGIN SELECT RAISE(ABORT, 'inner database detail'); END");
  const std::int64_t before =
      std::stoll(DatabaseFile(server_.database()).value("SELECT value FROM server_meta WHERE key = 'revision'"));
  json::Value half_new = entry_payload("half-new", team_, next_stamp());
  half_new["tags"] = json::Value::array({"x", "refused"});
  json::Value half_update = entry_payload("owner-entry", team_, next_stamp());
  half_update["task"] = "Changed";
  half_update["tags"] = json::Value::array({"new", "refused"});
  json::Value answer =
      push(server_, owner_,
           json::Value::array({operation("1", "time_entry", "create", entry_payload("first", team_, next_stamp())),
                               operation("2", "time_entry", "create", std::move(half_new)),
                               operation("3", "time_entry", "update", std::move(half_update)),
                               operation("4", "time_entry", "create", entry_payload("last", team_, next_stamp()))}));
  EXPECT_EQ(answer["applied"], json::Value::array({"1", "4"}));
  EXPECT_EQ(answer["rejected"], *json::parse(R"([{"id":"2","reason":"internal server error"},)"
                                             R"({"id":"3","reason":"internal server error"}])"));
  // The numbers the failed ones gave back are not in the range the answer tells.
  EXPECT_EQ(answer["first_revision"], before + 1);
  EXPECT_EQ(answer["last_revision"], before + 2);

  DatabaseFile db(server_.database());
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM time_entries WHERE id = 'half-new'"), "0");
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM time_entry_tags WHERE time_entry_id = 'half-new'"), "0");
  EXPECT_EQ(db.value("SELECT task FROM time_entries WHERE id = 'owner-entry'"), "Task owner-entry");
  EXPECT_EQ(db.column("SELECT tag_id FROM time_entry_tags WHERE time_entry_id = 'owner-entry' ORDER BY tag_id"),
            (std::vector<std::string>{"tag-a", "tag-b"}));
  EXPECT_EQ(db.column("SELECT revision FROM time_entries WHERE id IN ('first', 'last') ORDER BY revision"),
            (std::vector<std::string>{std::to_string(before + 1), std::to_string(before + 2)}));
  EXPECT_EQ(db.value("SELECT value FROM server_meta WHERE key = 'revision'"), std::to_string(before + 2));

  // New entries alone: the refused link fails the insert of them all at the
  // end of the request, and the request is applied again one by one.
  json::Value refused = entry_payload("new-refused", team_, next_stamp());
  refused["tags"] = json::Value::array({"refused"});
  answer =
      push(server_, owner_,
           json::Value::array({operation("5", "time_entry", "create", entry_payload("new-1", team_, next_stamp())),
                               operation("6", "time_entry", "create", std::move(refused)),
                               operation("7", "time_entry", "create", entry_payload("new-2", team_, next_stamp()))}));
  EXPECT_EQ(answer["applied"], json::Value::array({"5", "7"}));
  EXPECT_EQ(answer["rejected"], *json::parse(R"([{"id":"6","reason":"internal server error"}])"));
  EXPECT_EQ(answer["first_revision"], before + 3);
  EXPECT_EQ(answer["last_revision"], before + 4);
  EXPECT_EQ(db.column("SELECT id || ' ' || revision FROM time_entries WHERE id LIKE 'new-%' ORDER BY revision"),
            (std::vector<std::string>{"new-1 " + std::to_string(before + 3), "new-2 " + std::to_string(before + 4)}));
  EXPECT_EQ(
      db.column("SELECT tag_id FROM time_entry_tags WHERE time_entry_id LIKE 'new-%' ORDER BY time_entry_id, tag_id"),
      (std::vector<std::string>{"tag-a", "tag-b", "tag-a", "tag-b"}));
}

// A push tells the change numbers its writes took, so that its sender can
// tell its own rows from everyone else's; one that wrote nothing tells none.
TEST_F(Team, APushTellsTheChangeNumbersItsWritesTook) {
  const std::string t = next_stamp();
  RawReply reply = server_.call(
      "POST", "/api/v1/sync/push",
      json::write(json::Value{
          {"entries", json::Value::array({operation("1", "time_entry", "create", entry_payload("a", team_, t)),
                                          operation("2", "time_entry", "create", entry_payload("b", team_, t))})}}),
      owner_.token);
  ASSERT_EQ(reply.status, 200) << reply.body;
  ASSERT_TRUE(reply.json.contains("first_revision")) << reply.body;
  const std::int64_t first = reply.json["first_revision"];
  EXPECT_EQ(reply.body, R"({"applied":["1","2"],"first_revision":)" + std::to_string(first) + R"(,"last_revision":)" +
                            std::to_string(first + 1) + R"(,"rejected":[]})");

  json::Value stale =
      push(server_, owner_, json::Value::array({operation("3", "time_entry", "update", entry_payload("a", team_, t))}));
  EXPECT_EQ(stale, *json::parse(R"({"applied":[],"rejected":[{"id":"3","reason":"last-write-wins"}]})"));

  // A teammate's write between two pushes leaves a gap between their ranges.
  ASSERT_EQ(push_one(server_, member_, operation("1", "time_entry", "create", entry_payload("m", team_, next_stamp()))),
            "applied");
  json::Value after =
      push(server_, owner_,
           json::Value::array({operation("4", "time_entry", "create", entry_payload("c", team_, next_stamp()))}));
  EXPECT_EQ(after["first_revision"], first + 3);
  EXPECT_EQ(after["last_revision"], first + 3);
  // The rows up to the last told number are exactly the pusher's own and the teammate's one.
  json::Value page = pull(server_, owner_, first - 1, team_);
  std::vector<std::string> ids;
  for (const json::Value& entry : page["time_entries"]) ids.push_back(entry["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "m", "c"}));
  EXPECT_EQ(page["revision"], first + 3);
}

TEST_F(Team, BadPushesAndEntityOrder) {
  for (const char* body : {R"({})", R"({"entries":{}})", R"({"entries":[{"id":"1","entity_type":"client"}]})",
                           R"({"entries":[{"id":"1","id":"2","entity_type":"client","action":"create"}]})",
                           R"({"entries":[["1","client"]]})"}) {
    SCOPED_TRACE(body);
    RawReply reply = server_.call("POST", "/api/v1/sync/push", body, owner_.token);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, R"({"error":{"code":"invalid_request","message":"entries must be a list of operations"}})");
  }
  json::Value answer =
      push(server_, owner_,
           json::Value::array({operation("1", "time_entry", "create", entry_payload("o1", "", next_stamp())),
                               operation("2", "client", "create", reference_payload("o2", "", "C", next_stamp())),
                               operation("3", "widget", "create", json::Value::object()),
                               operation("4", "project", "create", reference_payload("o4", "", "P", next_stamp())),
                               json::Value::array({"5", "settings", "update"}),
                               operation("6", "time_entry", "create", json::Value{{"id", "o6"}, {"task", "   "}})}));
  EXPECT_EQ(answer["applied"], json::Value::array({"2", "4", "5", "1"}));
  EXPECT_EQ(answer["rejected"], *json::parse(R"([{"id":"6","reason":"task is required"},)"
                                             R"({"id":"3","reason":"unsupported entity: widget"}])"));
}

}  // namespace
}  // namespace th::server::itest
