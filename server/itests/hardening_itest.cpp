// Hostile clients against the real server: each case is one attack, the
// answer it must get, and what the database file must hold afterwards.
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <set>
#include <thread>

#include "server/limits.hpp"
#include "test_support/team_client.hpp"

namespace th::server::itest {

using namespace th::test_support;
namespace {

// A stamp `seconds_ahead` of now, in UTC.
std::string now_stamp(int seconds_ahead = 0) {
  // The shift is added before the cut to whole seconds, so two calls within one second with the
  // same shift give the same text; a case that needs a later stamp has to ask for it, as the
  // delete below does with now_stamp(1).
  auto now = std::chrono::system_clock::now() + std::chrono::seconds(seconds_ahead);
  std::time_t time = std::chrono::system_clock::to_time_t(now);
  std::tm parts{};
  ::gmtime_r(&time, &parts);
  // A stamp such as 2024-03-01T10:00:00+00:00 takes 25 characters and a closing NUL, so 32 bytes
  // hold it. The offset in the format is fixed text and is true because gmtime_r filled the parts
  // in UTC.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+00:00", &parts);
  return text;
}

json::Value push_body(json::Value operations) { return json::Value{{"entries", std::move(operations)}}; }

// One server, an owner (alice) with a team, and a member (bob) in it.
struct World {
  // Declared first, so it is built before the accounts that are registered on it and destroyed
  // after them.
  ServerProcess server;
  Account alice;
  Account bob;
  std::string team;

  // The start is checked with EXPECT because gtest's ASSERT macros cannot return from a
  // constructor. A failed start therefore runs on into the registrations, and the first test
  // checks the team id before it uses the world. The order is fixed: both accounts must exist
  // before alice can make the team and bob can join it.
  World() {
    EXPECT_TRUE(server.start()) << server.banner();
    alice = register_account(server, "alice");
    bob = register_account(server, "bob");
    team = create_team(server, alice, "Team");
    join_team(server, alice, bob, team, "member");
  }
  // Signs the push with the given account's token, so the same operations can be sent as bob the
  // member or as alice the owner. The raw reply comes back unchecked, since refusals are what many
  // callers look for.
  RawReply push_as(const Account& account, json::Value operations) {
    return server.call("POST", "/api/v1/sync/push", json::write(push_body(std::move(operations))), account.token);
  }
  // Opens the database file anew for each query and hands back the first value as text, which is
  // why the expected values are strings such as "0" even for counts.
  std::string db(const std::string& sql) { return DatabaseFile(server.database()).value(sql); }
};

// The attack takes the world by reference because it may change it, and the changes stay for the
// cases after it. The status alone says little for a push: an operation can be refused inside a
// 200 answer, so the body text and the stored value carry the real check.
struct Case {
  const char* name;
  std::function<RawReply(World&)> attack;
  int status;
  std::string answer_holds;  // a text the answer's body must contain
  std::string query;         // run on the database file afterwards...
  std::string stored;        // ...and its first value
};

// Builds a push of one operation: a sound entry with a single field replaced, so a refusal can be
// put down to that field. The operation's id is the entry's id with "op-" in front; the entry
// "stamped" is thus answered as "op-stamped" in the applied list.
json::Value entry_with(const std::string& id, const std::string& workspace, const std::string& key, json::Value value,
                       const std::string& stamp) {
  json::Value payload = entry_payload(id, workspace, stamp);
  // Written after the payload is complete, so a key that is already there is replaced. With the
  // key "updated_at" the value given here wins over the stamp argument, which the cases with
  // future stamps depend on.
  payload[key] = std::move(value);
  // The action is "update" even for an id not stored yet; the case with a sound stamp shows that
  // such an update creates the row. Cases that need another action change it in the returned
  // array.
  return json::Value::array({operation("op-" + id, "time_entry", "update", std::move(payload))});
}

TEST(Hardening, EachAttackIsAnsweredAndLeavesTheDatabaseSound) {
  World world;
  ASSERT_FALSE(world.team.empty());

  // The cases run from top to bottom on one world, and their order matters. Those on the entry
  // "stamped" first expect no row, then one that is written, then refusals that leave it alone,
  // then two corrections by the owner. A case moved or removed there changes what the later ones
  // find.
  const Case cases[] = {
      // Memory: texts past their caps reject their operation and write nothing.
      {"a 3.9 MB task",
       [](World& w) {
         return w.push_as(w.bob, entry_with("big-task", w.team, "task", std::string(3900 * 1024, 'x'), now_stamp()));
       },
       200, "text too long: task", "SELECT COUNT(*) FROM time_entries WHERE id = 'big-task'", "0"},
      {"a description past its cap",
       [](World& w) {
         // One byte past the cap, the smallest text that has to be refused.
         return w.push_as(w.bob, entry_with("big-note", w.team, "description",
                                            std::string(limits::kMaxLongTextBytes + 1, 'd'), now_stamp()));
       },
       200, "text too long: description", "SELECT COUNT(*) FROM time_entries WHERE id = 'big-note'", "0"},
      {"a thousand tags on one entry",
       [](World& w) {
         json::Value tags = json::Value::array();
         for (int i = 0; i < 1000; ++i) tags.push_back("t" + std::to_string(i));
         return w.push_as(w.bob, entry_with("many-tags", w.team, "tags", std::move(tags), now_stamp()));
       },
       200, "too many tags", "SELECT COUNT(*) FROM time_entry_tags WHERE time_entry_id = 'many-tags'", "0"},

      // Sign-in lockout: an e-mail may not be another account's login or e-mail.
      {"bob sets his e-mail to alice's login",
       [](World& w) { return w.server.call("PATCH", "/api/v1/auth/profile", R"({"email":"ALICE"})", w.bob.token); },
       409, "belongs to another account", "SELECT email FROM local_users WHERE login = 'bob'", ""},
      {"alice still signs in with her password",
       [](World& w) {
         // Runs after bob tried to take "ALICE" as his e-mail, so it shows that the attempt did
         // not get in the way of her sign-in. The count of 2 is alice and bob.
         return w.server.call("POST", "/api/v1/auth/login", R"({"login":"alice","password":"password1"})");
       },
       200, "\"login\":\"alice\"", "SELECT COUNT(*) FROM local_users", "2"},
      {"a new account takes alice's login as its e-mail",
       [](World& w) {
         return w.server.call("POST", "/api/v1/auth/register",
                              R"({"login":"carol","password":"password1","email":"alice"})");
       },
       409, "belongs to another account", "SELECT COUNT(*) FROM local_users WHERE login = 'carol'", "0"},

      // Lock time: a push and a visibility list are bounded.
      {"a push past the operation cap",
       [](World& w) {
         json::Value operations = json::Value::array();
         // The bound is inclusive, so the loop makes one operation more than the cap. Unlike a
         // text that is too long, which costs its own operation inside a 200 answer, this refuses
         // the whole push with 413, and no entry of the flood may be stored.
         for (std::size_t i = 0; i <= limits::kMaxPushOperations; ++i) {
           std::string id = "flood-" + std::to_string(i);
           operations.push_back(operation(id, "time_entry", "update", entry_payload(id, w.team, now_stamp())));
         }
         return w.push_as(w.bob, std::move(operations));
       },
       413, "at most 200 operations", "SELECT COUNT(*) FROM time_entries WHERE id LIKE 'flood-%'", "0"},
      {"a visibility list past its cap",
       [](World& w) {
         json::Value ids = json::Value::array();
         // One id past the cap, again through the inclusive bound. The request is made by alice,
         // the team's owner, so the refusal concerns the length of the list and not her rights.
         for (std::size_t i = 0; i <= limits::kMaxVisibleUsers; ++i) ids.push_back("u" + std::to_string(i));
         return w.server.call("PUT", "/api/v1/workspaces/" + w.team + "/visibility/" + w.bob.id,
                              json::write(json::Value{{"visible_user_ids", ids}}), w.alice.token);
       },
       400, "at most 1000 ids", "SELECT COUNT(*) FROM workspace_member_visibility", "0"},

      // Stamps are instants, bounded by the server's clock.
      {"bob stamps his entry a little over a day ahead",
       [](World& w) {
         // 25 hours is one hour past the bound of a day, so the seconds a slow run takes cannot
         // bring the stamp back within it.
         return w.push_as(w.bob, entry_with("stamped", w.team, "updated_at", now_stamp(25 * 3600), now_stamp()));
       },
       200, "more than a day past the server's clock", "SELECT COUNT(*) FROM time_entries WHERE id = 'stamped'", "0"},
      {"bob stamps his entry far in the future",
       [](World& w) {
         return w.push_as(w.bob, entry_with("stamped", w.team, "updated_at", "9999-12-31T23:59:59+00:00", now_stamp()));
       },
       200, "more than a day past the server's clock", "SELECT COUNT(*) FROM time_entries WHERE id = 'stamped'", "0"},
      {"bob stamps his entry with a text that is no time",
       [](World& w) {
         // Compared byte by byte, this text would sort after any stamp that begins with a digit
         // and so would win as the latest write. It has to be refused as unreadable before stamps
         // are compared.
         return w.push_as(w.bob, entry_with("stamped", w.team, "updated_at", "\xef\xbf\xbf", now_stamp()));
       },
       200, "not an RFC 3339 time", "SELECT COUNT(*) FROM time_entries WHERE id = 'stamped'", "0"},
      {"bob writes his entry with a sound stamp",
       [](World& w) {
         // The first write to "stamped" that is accepted. It leaves a row from 09:00 to 10:00
         // stamped 10:00 UTC, the state that the following cases correct or must leave unchanged.
         return w.push_as(w.bob, entry_with("stamped", w.team, "task", "Bob's", "2024-03-01T10:00:00+00:00"));
       },
       200, "\"applied\":[\"op-stamped\"]", "SELECT task FROM time_entries WHERE id = 'stamped'", "Bob's"},
      {"bob's correction ends before his entry starts",
       [](World& w) {
         // The end is one millisecond before the stored start of 09:00:00, so fractions of a
         // second must count. The stamp of 10:30 is newer than the stored 10:00, which rules out
         // staleness as the reason for the refusal.
         return w.push_as(w.bob, entry_with("stamped", w.team, "end_time", "2024-03-01T08:59:59.999+00:00",
                                            "2024-03-01T10:30:00+00:00"));
       },
       200, "end_time lies before start_time", "SELECT end_time FROM time_entries WHERE id = 'stamped'",
       "2024-03-01T10:00:00+00:00"},
      {"bob's new entry ends before it starts",
       [](World& w) {
         // 07:00 at +02:00 is 05:00 UTC, four hours before the entry's start at 09:00 UTC.
         return w.push_as(w.bob, entry_with("backwards", w.team, "end_time", "2024-03-01T07:00:00+02:00", now_stamp()));
       },
       200, "end_time lies before start_time", "SELECT COUNT(*) FROM time_entries WHERE id = 'backwards'", "0"},
      // Times are instants by the one reader both programs share; the stored row stays.
      {"bob's correction starts at a text that is no time",
       [](World& w) {
         return w.push_as(w.bob, entry_with("stamped", w.team, "start_time", "garbage", "2024-03-01T10:40:00+00:00"));
       },
       200, "start_time is not an RFC 3339 time", "SELECT start_time FROM time_entries WHERE id = 'stamped'",
       "2024-03-01T09:00:00+00:00"},
      {"bob's correction ends at a time without a zone",
       [](World& w) {
         // Read as UTC, this would be the very end already stored. The stored text must still be
         // the one with the "T" and the offset, which shows that the row was not rewritten.
         return w.push_as(
             w.bob, entry_with("stamped", w.team, "end_time", "2024-03-01 10:00:00", "2024-03-01T10:41:00+00:00"));
       },
       200, "end_time is not an RFC 3339 time", "SELECT end_time FROM time_entries WHERE id = 'stamped'",
       "2024-03-01T10:00:00+00:00"},
      {"bob's new entry has no start",
       [](World& w) { return w.push_as(w.bob, entry_with("startless", w.team, "start_time", nullptr, now_stamp())); },
       200, "start_time is not an RFC 3339 time", "SELECT COUNT(*) FROM time_entries WHERE id = 'startless'", "0"},
      {"bob deletes his entry whatever its times say",
       [](World& w) {
         json::Value operations =
             entry_with("deleted-odd", w.team, "start_time", "2024-03-01T09:00:00+00:00", now_stamp());
         operations[0]["action"] = "create";
         w.push_as(w.bob, operations);
         // The stamp lies a second ahead because stamps are whole seconds: a delete stamped in the
         // same second as the create would not be newer. The unreadable start_time must not stop
         // it, though the same text is refused in an update.
         json::Value gone = entry_with("deleted-odd", w.team, "start_time", "garbage", now_stamp(1));
         gone[0]["action"] = "delete";
         // The query reads this field back. An answer of "1" also needs the row to be there still,
         // so a delete marks the entry and does not remove it.
         gone[0]["payload"]["deleted_at"] = now_stamp(1);
         return w.push_as(w.bob, std::move(gone));
       },
       200, "\"applied\":[\"op-deleted-odd\"]",
       "SELECT deleted_at IS NOT NULL FROM time_entries WHERE id = 'deleted-odd'", "1"},
      {"the owner's correction, the same instant in another offset, a higher version",
       [](World& w) {
         // 11:00 at +01:00 is 10:00 UTC, the instant already stored for this row. As the instants
         // are equal, the version has to decide, and the 2 set below is the higher one.
         json::Value operations = entry_with("stamped", w.team, "task", "Owner's", "2024-03-01T11:00:00.000+01:00");
         operations[0]["payload"]["version"] = 2;
         return w.push_as(w.alice, std::move(operations));
       },
       200, "\"applied\":[\"op-stamped\"]", "SELECT task FROM time_entries WHERE id = 'stamped'", "Owner's"},
      {"a stored stamp from before the checks does not block a correction",
       [](World& w) {
         // Puts the stamp into the file directly, since a push with such a stamp is refused.
         // RETURNING 1 gives the UPDATE a row, as value() reads a first value.
         DatabaseFile(w.server.database())
             .value(
                 "UPDATE time_entries SET updated_at = '9999-01-01T00:00:00+00:00' WHERE id = 'stamped' RETURNING 1");
         // The stamp sent is thousands of years older than the stored one, so a plain rule of the
         // latest stamp would refuse it and the row could not be corrected again.
         return w.push_as(w.alice, entry_with("stamped", w.team, "task", "Corrected", now_stamp()));
       },
       200, "\"applied\":[\"op-stamped\"]", "SELECT task FROM time_entries WHERE id = 'stamped'", "Corrected"},

      // Smaller faults.
      {"an invite code for a personal workspace",
       [](World& w) {
         // Alice asks for her own workspace, so the 403 comes from the workspace being personal
         // and not from missing rights.
         return w.server.call("POST", "/api/v1/workspaces/" + w.alice.personal + "/invites", "{}", w.alice.token);
       },
       403, "cannot be shared",
       "SELECT COUNT(*) FROM workspace_invites WHERE workspace_id IN (SELECT workspace_id FROM "
       "workspaces WHERE is_personal = 1)",
       "0"},
      {"the rename route reads a percent-encoded id",
       [](World& w) {
         std::string encoded;
         // Turns "ab-cd" into "ab%2Dcd" and copies other characters as they are. The case relies
         // on the team's id having a dash; without one the path would hold nothing to decode.
         for (char c : w.team) encoded += c == '-' ? std::string("%2D") : std::string(1, c);
         // The name is expected on two rows although one team is renamed; that team has two
         // members, alice and bob.
         return w.server.call("PATCH", "/api/v1/workspaces/" + encoded, R"({"name":"Renamed"})", w.alice.token);
       },
       200, "{}", "SELECT COUNT(*) FROM workspaces WHERE name = 'Renamed'", "2"},
      {"a task of NUL and text",
       [](World& w) {
         // The length is given because a string built from the bare literal would end at its first
         // character, the NUL, and the task would be empty.
         return w.push_as(w.bob, entry_with("nul-task", w.team, "task", std::string("\0abc", 4), now_stamp()));
       },
       200, "text holds a NUL character: task", "SELECT COUNT(*) FROM time_entries WHERE id = 'nul-task'", "0"},
      {"a login with a NUL",
       [](World& w) {
         // In the raw string the escape stays as text, so the request body holds no NUL byte; the
         // NUL appears once the server has parsed the JSON. The LIKE pattern would also find a
         // login cut short to "mallory".
         return w.server.call("POST", "/api/v1/auth/register", R"({"login":"mallory\u0000x","password":"password1"})");
       },
       400, "a text holds a NUL character", "SELECT COUNT(*) FROM local_users WHERE login LIKE 'mallory%'", "0"},
      {"a database failure is logged, not sent",
       [](World& w) {
         // The trigger makes SQLite itself fail the insert with a text that can be searched for.
         // It fires for the id "probe" alone, so other inserts go on, and it stays in the file for
         // the rest of this world's life.
         DatabaseFile(w.server.database())
             .value(
                 "CREATE TRIGGER refuse_probe BEFORE INSERT ON time_entries WHEN NEW.id = 'probe' "
                 "BEGIN SELECT RAISE(ABORT, 'inner database detail'); END");
         return w.push_as(w.bob, entry_with("probe", w.team, "task", "Probe", now_stamp()));
       },
       200, "\"reason\":\"internal server error\"", "SELECT COUNT(*) FROM time_entries WHERE id = 'probe'", "0"},
  };

  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    // A failed expectation does not end the loop, so one broken case can make later cases on the
    // same row fail too; read the first failure first.
    RawReply reply = item.attack(world);
    EXPECT_EQ(reply.status, item.status) << reply.body.substr(0, 300) << world.server.log().substr(0, 4000);
    EXPECT_NE(reply.body.find(item.answer_holds), std::string::npos) << reply.body.substr(0, 300);
    // Checked on each answer, while the matching check after the loop wants the same text in the
    // server's log: the detail is kept for the operator and withheld from the client.
    EXPECT_EQ(reply.body.find("inner database detail"), std::string::npos);
    EXPECT_EQ(world.db(item.query), item.stored);
  }
  EXPECT_NE(world.server.log().find("inner database detail"), std::string::npos) << "the failure was not logged";
}

// Stamps stepped a day at a time in one push are each within a day of the
// one before, yet must not carry a row ever further ahead: each change of a
// row already in the server's future is taken just past its stored stamp,
// and that row goes back to the pusher.
TEST(Hardening, StampsSteppedADayAtATimeNeverCarryARowPastTheBound) {
  World world;
  struct Case {
    const char* entity;
    const char* table;
    // The key under "kept" in the answer. It has the same text as the table in both rows, but one
    // is part of the answer's format and the other of the database.
    const char* kept;
  } cases[] = {{"time_entry", "time_entries", "time_entries"}, {"client", "clients", "clients"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entity);
    const std::string id = std::string("stepped-") + c.entity;
    json::Value operations = json::Value::array();
    for (int step = 1; step <= 41; ++step) {
      // Steps of 23 hours are each shorter than a day, yet step 41 asks for 943 hours, over 39
      // days ahead. From step 2, at 46 hours, the stamp sent is past the bound by the server's
      // clock.
      const std::string stamp = now_stamp(step * 23 * 3600);
      json::Value payload = std::string_view(c.entity) == "client"
                                ? reference_payload(id, world.team, "Step " + std::to_string(step), stamp)
                                : entry_payload(id, world.team, stamp, step);
      // Set for both entities. A client carries its step in the name given to reference_payload,
      // so there this key is extra and must not cause a rejection.
      payload["task"] = "Step " + std::to_string(step);
      operations.push_back(operation(std::to_string(step), c.entity, step == 1 ? "create" : "update", payload));
    }
    RawReply answer = world.push_as(world.bob, std::move(operations));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json["applied"].size(), 41u) << answer.body;
    EXPECT_TRUE(answer.json["rejected"].empty()) << answer.body;
    const std::string column = std::string_view(c.entity) == "client" ? "name" : "task";
    const std::string where = std::string(" FROM ") + c.table + " WHERE id = '" + id + "'";
    EXPECT_EQ(world.db("SELECT " + column + where), "Step 41") << "the last change is the one kept";
    // julianday counts in days, so 1.0 is 24 hours. The first step is stored 23 hours ahead, which
    // leaves about an hour for the forty small advances after it.
    EXPECT_EQ(world.db("SELECT julianday(updated_at) - julianday('now') <= 1.0" + where), "1")
        << world.db("SELECT updated_at" + where);
    // One row is expected although forty later changes touched it: the answer gives the row's
    // final state, not one copy for each change.
    const json::Value& kept = answer.json["kept"][c.kept];
    ASSERT_EQ(kept.size(), 1u) << answer.body;
    EXPECT_EQ(kept[0]["updated_at"], world.db("SELECT updated_at" + where)) << "the pusher learns the stamp kept";

    // Another push stepping on from the stamp it sent stays put as well.
    json::Value next = std::string_view(c.entity) == "client"
                           ? reference_payload(id, world.team, "Step 42", now_stamp(42 * 23 * 3600))
                           : entry_payload(id, world.team, now_stamp(42 * 23 * 3600), 42);
    next["task"] = "Step 42";
    // A push of its own, so the bound has to follow from the stored row and not from what one push
    // remembers while it runs.
    EXPECT_EQ(push_one(world.server, world.bob, operation("42", c.entity, "update", next)), "applied");
    EXPECT_EQ(world.db("SELECT julianday(updated_at) - julianday('now') <= 1.0" + where), "1");
    EXPECT_EQ(world.db("SELECT " + column + where), "Step 42");
  }
}

TEST(Hardening, TokensAndOwnedTeamsAreCapped) {
  ServerProcess server;
  ASSERT_TRUE(server.start()) << server.banner();
  RawReply signed_in = server.call("POST", "/api/v1/auth/register", R"({"login":"dave","password":"password1"})");
  ASSERT_EQ(signed_in.status, 200);
  std::string first_access = signed_in.json["access_token"];
  std::string refresh = signed_in.json["refresh_token"];
  std::string access;
  // Each renewal adds a live row; the oldest go past the cap.
  for (std::size_t i = 0; i < limits::kMaxTokensPerAccount; ++i) {
    RawReply renewed =
        server.call("POST", "/api/v1/auth/refresh", json::write(json::Value{{"refresh_token", refresh}}));
    ASSERT_EQ(renewed.status, 200) << renewed.body;
    // Each renewal spends the token that the one before returned, so the loop is a chain and a
    // refusal would stop it at the ASSERT.
    refresh = renewed.json["refresh_token"];
    access = renewed.json["access_token"];
  }
  DatabaseFile db(server.database());
  // Registration gave one row and the loop as many as the cap, one too many in all. The count at
  // the cap means one row was dropped, and the next two checks show that it was the first and not
  // the newest.
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM server_tokens"), std::to_string(limits::kMaxTokensPerAccount));
  EXPECT_EQ(server.call("GET", "/api/v1/auth/profile", "", first_access).status, 401);
  EXPECT_EQ(server.call("GET", "/api/v1/auth/profile", "", access).status, 200);

  for (std::size_t i = 0; i < limits::kMaxOwnedTeams; ++i) {
    ASSERT_EQ(server.call("POST", "/api/v1/workspaces", R"({"name":"T"})", access).status, 201);
  }
  RawReply over = server.call("POST", "/api/v1/workspaces", R"({"name":"T"})", access);
  EXPECT_EQ(over.status, 409);
  EXPECT_NE(over.body.find("at most 100 team workspaces"), std::string::npos) << over.body;
  // The count leaves out the personal workspace and shows that the refused request stored nothing.
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM workspaces WHERE is_personal = 0"), std::to_string(limits::kMaxOwnedTeams));
}

TEST(Hardening, SignInByEmailOnlyWhenOneAccountHasIt) {
  ServerProcess server;
  ASSERT_TRUE(server.start()) << server.banner();
  // Two accounts stored with one e-mail (from before the check): that e-mail
  // signs in neither, each login still signs in its own.
  register_account(server, "erin");
  register_account(server, "frank");
  // Without a WHERE clause the update reaches both accounts, the two registered just above.
  DatabaseFile(server.database()).value("UPDATE local_users SET email = 'shared@example.org' RETURNING 1");
  EXPECT_EQ(
      server.call("POST", "/api/v1/auth/login", R"({"login":"shared@example.org","password":"password1"})").status,
      401);
  // The capital letter shows that logins match whatever their case, and that a shared e-mail does
  // not block signing in by login.
  RawReply erin = server.call("POST", "/api/v1/auth/login", R"({"login":"Erin","password":"password1"})");
  EXPECT_EQ(erin.status, 200);
  EXPECT_EQ(erin.json["user"]["login"], "erin");
  // Gives erin an e-mail that no other account has; frank keeps the shared one. The sign-in below
  // must then succeed, again in another case than the stored text.
  DatabaseFile(server.database())
      .value("UPDATE local_users SET email = 'e@example.org' WHERE login = 'erin' RETURNING 1");
  RawReply by_email = server.call("POST", "/api/v1/auth/login", R"({"login":"E@example.org","password":"password1"})");
  EXPECT_EQ(by_email.status, 200);
  EXPECT_EQ(by_email.json["user"]["login"], "erin");
}

TEST(Hardening, PullPagesStayWithinTheirByteBudgetAndSkipNoRow) {
  ServerProcess server;
  ASSERT_TRUE(server.start()) << server.banner();
  Account owner = register_account(server, "grace");
  // Sixty entries of 200 KB each, stored before the caps existed (written
  // straight into the file), would make one 12 MB page.
  {
    // The block ends this handle's life before the first pull.
    DatabaseFile db(server.database());
    for (int i = 1; i <= 60; ++i) {
      std::string id = "wide-" + std::to_string(i);
      // In SQLite's printf a precision on %c repeats the character, so the task is 200,000 times
      // "x" without sending it in the statement. The revisions run from 1 to 60, one for each row,
      // and give the pulls their order.
      db.value(
          "INSERT INTO time_entries (id, user_id, workspace_id, created_by, task, start_time, updated_at, "
          "revision) VALUES ('" +
          id + "', '" + owner.id + "', '" + owner.personal + "', '" + owner.id +
          "', printf('%.*c', 200000, 'x'), '2024-03-01T09:00:00+00:00', '2024-03-01T10:00:00+00:00', " +
          std::to_string(i) + ") RETURNING 1");
    }
    // Direct inserts do not move the server's counter, so it is set to the highest revision
    // stored, 60.
    db.value("UPDATE server_meta SET value = '60' WHERE key = 'revision' RETURNING 1");
  }
  std::set<std::string> seen;
  std::int64_t since = 0;
  int pages = 0;
  // The limit of 100 ends the loop if has_more stays true. The count goes up after each reply, the
  // last one included.
  for (bool more = true; more && pages < 100; ++pages) {
    RawReply reply = server.call("GET", "/api/v1/sync/pull?since_revision=" + std::to_string(since), "", owner.token);
    ASSERT_EQ(reply.status, 200);
    // The allowance of 64 KB over the budget is less than one of these rows of 200,000 bytes.
    EXPECT_LE(reply.body.size(), limits::kPullPageBytes + 64 * 1024);
    for (const json::Value& entry : reply.json["time_entries"]) {
      EXPECT_TRUE(seen.insert(entry["id"].get<std::string>()).second) << "pulled twice";
    }
    // The revision returned is where the next pull starts. Too high a value would skip rows and
    // fail the count of 60; too low a one would bring rows twice and fail the insert check.
    since = reply.json["revision"];
    more = reply.json["has_more"];
  }
  EXPECT_EQ(seen.size(), 60u);
  EXPECT_GE(pages, 6);
}

// Clients behind one address (a NAT, a terminal server) share its cap: at
// the cap the oldest connection of that address that has not sent a whole
// request makes room, so a new client is answered, never cut off.
TEST(Hardening, ConnectionsPerAddressMakeRoomByClosingTheirOldestIdle) {
  ServerProcess server;
  ASSERT_TRUE(server.start()) << server.banner();
  // Four more than the cap, so four of the oldest have already had to go before the health request
  // arrives as one more.
  const std::size_t idle_count = limits::kMaxConnectionsPerAddress + 4;
  std::vector<int> held;
  for (std::size_t i = 0; i < idle_count; ++i) {
    held.push_back(connect_loopback(server.port(), "127.0.0.3"));
    ASSERT_GE(held.back(), 0);
    // An unfinished request line, which leaves the connection waiting. MSG_NOSIGNAL turns a write
    // to a closed connection into an error, where SIGPIPE would end the test process.
    ASSERT_EQ(::send(held.back(), "GET /hea", 8, MSG_NOSIGNAL), 8);
    // In order, so the server sees which one is oldest.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto started = std::chrono::steady_clock::now();
  RawReply health = server.call_from("127.0.0.3", "GET", "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - started, limits::kLoadMaxHealthStall);
  // The ones that made room are the oldest: closed without an answer; the
  // newest are still held open.
  char byte = 0;
  // A result of 0 is an orderly close with no data; any byte of an answer would give 1.
  EXPECT_EQ(::recv(held.front(), &byte, 1, 0), 0);
  // 200 ms. Without a time limit the read below would wait for as long as the server holds the
  // connection open.
  timeval short_wait{0, 200 * 1000};
  ::setsockopt(held.back(), SOL_SOCKET, SO_RCVTIMEO, &short_wait, sizeof short_wait);
  // A negative result is the time-out: no byte came and the server did not close, which would have
  // given 0.
  EXPECT_LT(::recv(held.back(), &byte, 1, 0), 0);
  for (int fd : held) ::close(fd);
}

}  // namespace
}  // namespace th::server::itest
