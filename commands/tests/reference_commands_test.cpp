// Project, client and tag commands through dispatch: names, colours, the project look-up, archiving, other users, usage.
#include <gtest/gtest.h>

#include "command_fixture.hpp"

namespace th::commands::testing {
namespace {

// Sends project, client and tag commands as JSON arguments and checks both the answers and, by
// SQL, the rows and the sync queue behind them. A created record is often changed and sent back
// whole as the update, so the ids come from the answers and are not written into the tests. Two
// users share the store, which shows whose records a command may list or change. The usage test
// moves the fixture's clock forward, so its order of calls decides the scores.
class ReferenceCommands : public CommandTest {};

TEST_F(ReferenceCommands, CreateTrimsNamesAndDropsBlankColours) {
  const json::Value tag = ok("create_tag", js(R"({"userId":"user-a","name":"  urgent  ","color":"#f00"})"));
  EXPECT_EQ(tag["name"], "urgent");
  EXPECT_EQ(tag["color"], "#f00");
  EXPECT_EQ(tag["archived"], false);
  const json::Value client = ok("create_client", js(R"({"userId":"user-a","name":"Acme","color":"   "})"));
  EXPECT_EQ(client["color"], nullptr);
  // run() gives the answer's raw text, so the order of the fields and the written nulls are
  // compared too. The blank client id and currency must both come out as null.
  const Answer project =
      run("create_project", js(R"({"userId":"user-a","name":"Site","clientId":" ","currency":" "})"));
  ASSERT_TRUE(project);
  EXPECT_EQ(project->substr(project->find(",\"name\"")),
            R"(,"name":"Site","color":null,"client_id":null,"billable_default":false,"hourly_rate":null,"budget":null,)"
            R"("currency":null,"archived":false})");
  // Each create queues one row, in the order of the calls.
  EXPECT_EQ(texts("SELECT entity_type || '/' || action FROM sync_queue ORDER BY id"),
            (std::vector<std::string>{"tag/create", "client/create", "project/create"}));
}

TEST_F(ReferenceCommands, BlankNamesAreRefusedBeforeTheStore) {
  struct Case {
    const char* command;
    // In a raw literal \t reaches the JSON parser as an escape, so that name is a tab.
    const char* args;
    const char* error;
  } cases[] = {
      {"create_tag", R"({"userId":"user-a","name":" "})", "Tag name is required"},
      {"create_client", R"({"userId":"user-a","name":"\t"})", "Client name is required"},
      {"create_project", R"({"userId":"user-a","name":""})", "Project name is required"},
      {"update_tag", R"({"userId":"user-a","tag":{"id":"t","name":"  ","color":null,"archived":false}})",
       "Tag name is required"},
      {"update_client", R"({"userId":"user-a","client":{"id":"c","name":"","color":null,"archived":false}})",
       "Client name is required"},
      {"update_project",
       R"({"userId":"user-a","project":{"id":"p","name":" ","color":null,"client_id":null,"billable_default":false,)"
       R"("hourly_rate":null,"budget":null,"currency":null,"archived":false}})",
       "Project name is required"},
  };
  // Poisoned first, so a command that reached for the store would answer with the lock's text.
  // Getting the name's error instead proves that the name is checked earlier.
  poison_store();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(error_of(c.command, js(c.args)), c.error);
  }
}

// ASCII case and invisible format characters aside: what looks like the name is the name.
TEST_F(ReferenceCommands, ProjectsAreLookedUpByNameIgnoringAsciiCase) {
  const json::Value first = ok("create_project", js(R"({"userId":"user-a","name":"Website","clientId":"c1"})"));
  struct Case {
    const char* name;
    const char* args;
    // True when the answer must be the first project itself, false when a new one is expected.
    bool same;
  } cases[] = {
      {"ascii case", R"({"userId":"user-a","name":" WEBSITE ","clientId":"c1","hourlyRate":5})", true},
      {"a trailing zero-width space", R"({"userId":"user-a","name":"Website\u200B","clientId":"c1"})", true},
      {"a soft hyphen inside", R"({"userId":"user-a","name":"Web\u00ADsite","clientId":"c1"})", true},
      {"other client", R"({"userId":"user-a","name":"website","clientId":"c2"})", false},
      {"no client", R"({"userId":"user-a","name":"website"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole records are compared. The ascii case also sends an hourly rate of 5, and the answer
    // must still equal the first project, which had none.
    EXPECT_EQ(ok("create_project", js(c.args)) == first, c.same);
  }
  const json::Value cyrillic = ok("create_project", js(R"({"userId":"user-a","name":"Сайт"})"));
  // Letters outside ASCII keep their case in the look-up, so these two spellings are two projects.
  EXPECT_NE(ok("create_project", js(R"({"userId":"user-a","name":"САЙТ"})"))["id"], cyrillic["id"]);
  // The five are Website under c1, website under c2, website without a client, and the two
  // Cyrillic names. The three look-alikes added none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 5);
}

TEST_F(ReferenceCommands, ListsHideArchivedAndDeletedRecords) {
  ok("create_tag", js(R"({"userId":"user-a","name":"b"})"));
  json::Value archived = ok("create_tag", js(R"({"userId":"user-a","name":"a"})"));
  // The update carries the full record from the create answer, with this one field changed.
  archived["archived"] = true;
  json::Value update = json::Value::object();
  update["userId"] = kUser;
  update["tag"] = archived;
  EXPECT_EQ(ok("update_tag", update), nullptr);
  // A tag of another user, which must stay out of the lists below.
  ok("create_tag", js(R"({"userId":"user-b","name":"theirs"})"));

  auto names = [&](const char* args) {
    std::vector<std::string> out;
    for (const json::Value& t : ok("list_tags", js(args))) out.push_back(t["name"].get<std::string>());
    return out;
  };
  EXPECT_EQ(names(R"({"userId":"user-a"})"), std::vector<std::string>{"b"});
  // The tag a comes first although b was created before it.
  EXPECT_EQ(names(R"({"userId":"user-a","includeArchived":true})"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ok("delete_tag", js(R"({"userId":"user-a","id":")" + archived["id"].get<std::string>() + R"("})")),
            nullptr);
  // includeArchived brings back archived records but not deleted ones, though this tag was both.
  EXPECT_EQ(names(R"({"userId":"user-a","includeArchived":true})"), std::vector<std::string>{"b"});

  const json::Value client = ok("create_client", js(R"({"userId":"user-a","name":"Acme"})"));
  const std::string client_id = client["id"].get<std::string>();
  ok("create_project", js(R"({"userId":"user-a","name":"P","clientId":")" + client_id + R"("})"));
  EXPECT_EQ(ok("delete_client", js(R"({"userId":"user-a","id":")" + client_id + R"("})")), nullptr);
  EXPECT_EQ(ok("list_clients", js(R"({"userId":"user-a","includeArchived":true})")), js("[]"));
  // The project keeps pointing to the deleted client.
  EXPECT_EQ(ok("list_projects", js(R"({"userId":"user-a"})"))[0]["client_id"], client_id);
}

TEST_F(ReferenceCommands, UpdatesStoreTheNameAsSentAndLeaveOtherUsersAlone) {
  json::Value tag = ok("create_tag", js(R"({"userId":"user-b","name":"mine"})"));
  tag["name"] = "  taken over ";
  json::Value update = json::Value::object();
  update["userId"] = kUser;
  update["tag"] = tag;
  // Taken before the foreign update, so the comparison below shows that it queued nothing.
  const std::int64_t queued = count("SELECT COUNT(*) FROM sync_queue");
  // An update of another user's tag answers null just as a successful one does. Only the unchanged
  // name and queue tell the two apart.
  EXPECT_EQ(ok("update_tag", update), nullptr);
  EXPECT_EQ(ok("list_tags", js(R"({"userId":"user-b"})"))[0]["name"], "mine");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), queued);

  update["userId"] = kOtherUser;
  EXPECT_EQ(ok("update_tag", update), nullptr);
  // Unlike a create, which trims, the update keeps the spaces around the name.
  EXPECT_EQ(ok("list_tags", js(R"({"userId":"user-b"})"))[0]["name"], "  taken over ");
  // This tag lacks most of its fields and is refused while the arguments are decoded. Only the
  // start of the text is compared; the rest depends on the decoder.
  EXPECT_TRUE(error_of("update_tag", js(R"({"userId":"user-a","tag":{"id":"x"}})"))
                  .starts_with("invalid args `tag` for command `update_tag`: "));
}

TEST_F(ReferenceCommands, UsageScoresDecayOverThirtyDays) {
  EXPECT_EQ(ok("bump_usage", js(R"({"userId":"user-a","entityType":"project","entityId":"p1"})")), nullptr);
  // Thirty days halve the first bump: 1.0 becomes 0.5, and the next bump adds 1.0, which gives the
  // 1.5 below.
  clock_.advance(std::chrono::hours(24 * 30));
  EXPECT_EQ(ok("bump_usage", js(R"({"userId":"user-a","entityType":"project","entityId":"p1"})")), nullptr);
  // An unknown entity type is accepted without an error and appears nowhere in the scores.
  EXPECT_EQ(ok("bump_usage", js(R"({"userId":"user-a","entityType":"widget","entityId":"w"})")), nullptr);
  EXPECT_EQ(ok("bump_usage", js(R"({"userId":"user-a","entityType":"tag","entityId":"t"})")), nullptr);
  // Compared as raw text, so the empty clients object and the decimal point in 1.0 count as well.
  EXPECT_EQ(*run("reference_usage", js(R"({"userId":"user-a"})")),
            R"({"clients":{},"projects":{"p1":1.5},"tags":{"t":1.0}})");
}

}  // namespace
}  // namespace th::commands::testing
