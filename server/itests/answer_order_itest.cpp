// Every answer of the real server, error answers included, goes out with the
// members of each object in ascending byte order of their keys, at every depth.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "test_support/team_client.hpp"

namespace th::server::itest {

using namespace th::test_support;
namespace {

// The first place, as a JSON path, where a key does not follow its
// predecessor in byte order; empty when the whole value is in order.
std::string first_disorder(const nlohmann::ordered_json& value, const std::string& at) {
  // Only the order of an object's own members is judged. At "$", the text {"b":1,"a":2} gives "$.a
  // after b", while {"a":2,"b":1} goes on into the values.
  if (value.is_object()) {
    const std::string* previous = nullptr;
    for (const auto& [key, item] : value.items()) {
      // std::string compares its characters as unsigned bytes, which is the byte order wanted
      // here: "Z" comes before "a", and "_" between the two.
      if (previous && !(*previous < key)) return at + "." + key + " after " + *previous;
      previous = &key;
      // The key is judged before its value is entered, and the value before the next key, so the
      // place reported is the first one met when reading the answer from the top.
      if (auto inner = first_disorder(item, at + "." + key); !inner.empty()) return inner;
    }
  } else if (value.is_array()) {
    // The elements of an array may stand in any order; they are entered only for the objects
    // inside them, with the index in the path, as in "$.kept.clients[0].name".
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto inner = first_disorder(value[i], at + "[" + std::to_string(i) + "]"); !inner.empty()) return inner;
    }
  }
  // Reached by a plain value, an empty object or array, and one with nothing out of order below
  // it.
  return {};
}

// One request of the table and the exact status it must get. An empty token stands for a call made
// without a sign-in.
struct Call {
  std::string name;
  std::string method;
  std::string path;
  std::string body;
  std::string token;
  int status;
};

// Fills one server with rows of each kind, then sends the table of calls to it from top to bottom.
// The calls share that server's state, so a row may need what the setup or an earlier row left
// behind.
TEST(AnswerKeyOrder, EveryRouteAndEveryErrorAnswerInByteOrder) {
  ServerProcess server;
  ASSERT_TRUE(server.start()) << server.banner();
  // The owner is registered by a direct call because the raw reply is needed later: its
  // refresh_token is what the "refresh" row sends.
  RawReply owner_reply =
      server.call("POST", "/api/v1/auth/register", R"({"login":"owner","password":"password1","full_name":"Owner"})");
  ASSERT_EQ(owner_reply.status, 200);
  Account owner = register_account(server, "owner");
  Account member = register_account(server, "member");
  const std::string team = create_team(server, owner, "Team");
  join_team(server, owner, member, team, "member");
  const std::string refresh = owner_reply.json["refresh_token"];

  // Rows of every kind, so the pull page carries every list with items.
  json::Value settings = {{"updated_at", "2024-03-01T09:00:00+00:00"}, {"theme", "dark"}};
  json::Value project = reference_payload("p1", team, "Project", "2024-03-01T09:00:00+00:00");
  project["hourly_rate"] = 25;
  // The member makes these rows, so e1 is the member's entry in the team. Later steps build on the
  // ids and on the March times: the notification names e1, and the owner's February copies of c1
  // and e1 must lose against them.
  json::Value answer =
      push(server, member,
           json::Value::array(
               {operation("1", "client", "update", reference_payload("c1", team, "C", "2024-03-01T09:00:00+00:00")),
                operation("2", "project", "update", project),
                operation("3", "tag", "update", reference_payload("tag-a", team, "A", "2024-03-01T09:00:00+00:00")),
                operation("4", "settings", "update", settings),
                operation("5", "time_entry", "update", entry_payload("e1", team, "2024-03-01T09:00:00+00:00")),
                operation("6", "widget", "update", json::Value::object())}));
  // Six operations were sent, but "widget" is no entity the server takes, so five are applied.
  // Stops the test here, since the pull check counts on each of these rows.
  ASSERT_EQ(answer["applied"].size(), 5u) << answer;
  {
    // The notification is written straight into the database, addressed to the member. Without it
    // the "notifications" answer would have no item whose keys could be checked, and "acknowledge"
    // would have no n1 to name.
    DatabaseFile file(server.database());
    file.value(
        "INSERT INTO notifications (id, user_id, workspace_id, entry_id, actor_id, actor_name, task, "
        "created_at) VALUES ('n1', '" +
        member.id + "', '" + team + "', 'e1', '" + owner.id + "', 'Owner', 'T', '2024-03-01T09:00:00+00:00')");
  }
  // Made before the table is built because the "join" row sends this invite's code; it also gives
  // the "invites" list an item.
  RawReply invite =
      server.call("POST", "/api/v1/workspaces/" + team + "/invites", R"({"role":"observer"})", owner.token);
  ASSERT_EQ(invite.status, 201);
  // One operation for every refusal a push can answer, the one with a code
  // of its own among them; the reasons are checked below so none is missed.
  Account outsider = register_account(server, "outsider");
  // Puts c-own on the server with a March time, so that r1, the same client with a February time,
  // is refused as the older write.
  push(server, outsider,
       json::Value::array({operation(
           "0", "client", "update", reference_payload("c-own", outsider.personal, "C", "2024-03-01T09:00:00+00:00"))}));
  json::Value nul_task = entry_payload("e-nul", outsider.personal, "2024-03-01T09:00:00+00:00");
  // The length 5 is needed: built from the literal alone, the string would end at the NUL and hold
  // just "T".
  nul_task["task"] = std::string("T\0ask", 5);
  // A name of 5000 bytes, well over the 1024 that the expected reason quotes.
  json::Value long_name =
      reference_payload("c-long", outsider.personal, std::string(5000, 'n'), "2024-03-01T09:00:00+00:00");
  json::Value many_tags = entry_payload("e-tags", outsider.personal, "2024-03-01T09:00:00+00:00");
  many_tags["tags"] = json::Value::array();
  // The tags all differ, t0 to t199, so the list counts 200 even if repeated names were merged.
  for (int i = 0; i < 200; ++i) many_tags["tags"].push_back("t" + std::to_string(i));
  json::Value orphan = reference_payload("p-orphan", outsider.personal, "P", "2024-03-01T09:00:00+00:00");
  // Names a client that was never pushed. This is the refusal that carries a code of its own,
  // missing_client.
  orphan["client_id"] = "no-such-client";
  json::Value no_task = entry_payload("e-blank", outsider.personal, "2024-03-01T09:00:00+00:00");
  no_task["task"] = "";
  json::Value no_id = reference_payload("", outsider.personal, "T", "2024-03-01T09:00:00+00:00");
  // Each row pairs an operation with the exact reason and code its refusal must carry; an empty
  // code means the refusal has none. The operation ids must stay distinct, because a refusal is
  // matched to its row by id.
  const struct Refused {
    std::string reason;
    std::string code;
    json::Value operation;
  } refusals[] = {
      {"last-write-wins", "",
       operation("r1", "client", "update",
                 reference_payload("c-own", outsider.personal, "Old", "2024-02-01T09:00:00+00:00"))},
      {"forbidden", "",
       operation("r2", "time_entry", "update", entry_payload("e1", team, "2024-04-01T09:00:00+00:00", 2))},
      {"client_id_fkey: the project's client is not on the server", "missing_client",
       operation("r3", "project", "update", orphan)},
      {"text holds a NUL character: task", "", operation("r4", "time_entry", "update", nul_task)},
      {"text too long: name (at most 1024 bytes)", "", operation("r5", "client", "update", long_name)},
      {"too many tags", "", operation("r6", "time_entry", "update", many_tags)},
      {"updated_at is not an RFC 3339 time", "",
       operation("r7", "tag", "update", reference_payload("t-bad", outsider.personal, "T", "yesterday"))},
      {"updated_at lies more than a day past the server's clock", "",
       operation("r8", "tag", "update", reference_payload("t-far", outsider.personal, "T", "2200-01-01T00:00:00Z"))},
      {"updated_at is out of the supported range (years 1678 to 2261)", "",
       operation("r9", "tag", "update", reference_payload("t-old", outsider.personal, "T", "1500-01-01T00:00:00Z"))},
      {"task is required", "", operation("r10", "time_entry", "update", no_task)},
      {"missing id", "", operation("r11", "tag", "update", no_id)},
      {"unsupported entity: widget", "", operation("r12", "widget", "update", json::Value::object())},
  };
  // All of them go out in a single push, so one answer carries every refusal and the key check
  // covers each shape.
  json::Value refused_operations = json::Value::array();
  for (const Refused& refused : refusals) refused_operations.push_back(refused.operation);
  const std::string members = "/api/v1/workspaces/" + team + "/members/";
  const std::string visibility = "/api/v1/workspaces/" + team + "/visibility/" + member.id;

  // The order of the rows matters. "notifications" comes before "acknowledge" so that n1 is listed
  // while its keys are looked at, and the pushes before "pull" leave the member's rows as the
  // setup made them, since what they send is older or refused.
  const Call calls[] = {
      // Answers of success.
      {"health", "GET", "/health", "", "", 200},
      {"login", "POST", "/api/v1/auth/login", R"({"login":"owner","password":"password1"})", "", 200},
      {"refresh", "POST", "/api/v1/auth/refresh", json::write({{"refresh_token", refresh}}), "", 200},
      {"profile", "GET", "/api/v1/auth/profile", "", owner.token, 200},
      {"profile change", "PATCH", "/api/v1/auth/profile", R"({"full_name":"Owner O"})", owner.token, 200},
      {"push", "POST", "/api/v1/sync/push",
       json::write({{"entries", json::Value::array({operation("9", "widget", "update", nullptr)})}}), owner.token, 200},
      {"push answered with the server's copies", "POST", "/api/v1/sync/push",
       json::write(
           {{"entries",
             json::Value::array(
                 {operation("7", "client", "update", reference_payload("c1", team, "Old", "2024-02-01T09:00:00+00:00")),
                  operation("8", "time_entry", "update", entry_payload("e1", team, "2024-02-01T09:00:00+00:00"))})}}),
       owner.token, 200},
      {"push refused in every way", "POST", "/api/v1/sync/push", json::write({{"entries", refused_operations}}),
       outsider.token, 200},
      {"pull", "GET", "/api/v1/sync/pull?since_revision=0", "", member.token, 200},
      {"origin", "GET", "/api/v1/sync/origin", "", member.token, 200},
      {"workspaces", "GET", "/api/v1/workspaces", "", member.token, 200},
      {"create", "POST", "/api/v1/workspaces", R"({"name":"Other"})", owner.token, 201},
      {"members", "GET", "/api/v1/workspaces/" + team + "/members", "", member.token, 200},
      {"invites", "GET", "/api/v1/workspaces/" + team + "/invites", "", owner.token, 200},
      {"visibility", "GET", visibility, "", member.token, 200},
      {"visibility change", "PUT", visibility, R"({"visible_user_ids":[]})", owner.token, 200},
      {"notifications", "GET", "/api/v1/notifications", "", member.token, 200},
      {"acknowledge", "POST", "/api/v1/notifications/ack", R"({"ids":["n1"]})", member.token, 200},
      {"team feed", "GET", "/api/v1/time-entries", "", owner.token, 200},
      {"join", "POST", "/api/v1/workspaces/join", json::write({{"code", invite.json["code"]}}), member.token, 200},
      // Error answers.
      {"unknown route", "GET", "/nowhere", "", "", 404},
      {"no token", "GET", "/api/v1/auth/profile", "", "", 401},
      {"bad login", "POST", "/api/v1/auth/login", R"({"login":"owner","password":"wrong-one"})", "", 401},
      {"short password", "POST", "/api/v1/auth/register", R"({"login":"x","password":"short"})", "", 400},
      {"taken login", "POST", "/api/v1/auth/register", R"({"login":"owner","password":"another1"})", "", 409},
      {"bad push", "POST", "/api/v1/sync/push", R"({"entries":{}})", owner.token, 400},
      {"not owner", "PATCH", "/api/v1/workspaces/" + team, R"({"name":"X"})", member.token, 403},
      {"not a member", "GET", "/api/v1/time-entries?workspace_id=elsewhere", "", member.token, 403},
      {"bad code", "POST", "/api/v1/workspaces/join", R"({"code":"TH-NONE-NONE"})", member.token, 400},
      {"self removal", "DELETE", members + owner.id, "", owner.token, 403},
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(call.name);
    RawReply reply = server.call(call.method, call.path, call.body, call.token);
    // Ends the whole test at the first unexpected status, since an answer of another kind would
    // make the checks below meaningless.
    ASSERT_EQ(reply.status, call.status) << reply.body;
    // ordered_json keeps the members as they stand in the text. The plain nlohmann::json sorts
    // them by key while parsing, and the order check could then never fail. The last argument
    // turns a parse error into a discarded value instead of an exception.
    auto parsed = nlohmann::ordered_json::parse(reply.body, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << reply.body;
    EXPECT_EQ(first_disorder(parsed, "$"), "") << reply.body;
    // The extra checks hang on the row's name, so renaming a row in the table alone would silently
    // drop them. Both operations of this push are older than the server's rows, hence one client
    // and one entry in "kept".
    if (call.name == "push answered with the server's copies") {
      EXPECT_EQ(parsed["kept"]["clients"].size(), 1u) << reply.body;
      EXPECT_EQ(parsed["kept"]["time_entries"].size(), 1u) << reply.body;
    }
    if (call.name == "push refused in every way") {
      // As many refusals as rows, and each row found by its id below, means that no operation was
      // applied or left out. A missing "rejected" reads as null with size 0 and fails here.
      ASSERT_EQ(parsed["rejected"].size(), std::size(refusals)) << reply.body;
      for (const Refused& refused : refusals) {
        SCOPED_TRACE(refused.reason);
        // Looked up by id, so the test does not depend on the order in which the server lists its
        // refusals.
        auto rejection = std::find_if(parsed["rejected"].begin(), parsed["rejected"].end(),
                                      [&](const auto& item) { return item["id"] == refused.operation["id"]; });
        ASSERT_NE(rejection, parsed["rejected"].end());
        EXPECT_EQ(rejection->value("reason", ""), refused.reason);
        // A refusal without a "code" member reads as "", which is what the table holds for it: r1
        // compares "" with "", r3 compares "missing_client".
        EXPECT_EQ(rejection->value("code", ""), refused.code);
      }
    }
    if (call.name == "pull") {
      // Every list of the page has its row, so every item's keys were looked at.
      for (const char* list : {"clients", "projects", "tags", "time_entries", "user_settings"}) {
        // Exactly one also shows that the outsider's c-own does not reach the member's page, where
        // c1 is the one client expected.
        EXPECT_EQ(parsed[list].size(), 1u) << list;
      }
    }
  }
}

}  // namespace
}  // namespace th::server::itest
