// The Toggl CSV import's commands through the dispatcher: the people of a file, the import with its progress, refusals.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "commands/tests/exchange_command_fixture.hpp"

namespace th::exchange::testing {
namespace {

// Takes one four-row CSV file through the two import commands: import_csv_users groups its rows by
// person, and import_toggl_csv then imports them under a mapping keyed by those persons while the
// progress messages are collected. The same argument object is reused for the refusals, with one
// thing changed at a time. The poisoned store comes last, since nothing here lifts the poison.
class ImportCommandsTest : public ExchangeCommandTest {
 protected:
  void SetUp() override {
    ExchangeCommandTest::SetUp();
    // As after a normal start-up, so the queue rows an import writes are seen.
    state_->db.lock()->set_sync_queuing(store::SyncQueuing::on);
  }
};

TEST_F(ImportCommandsTest, PeopleAndImportThroughTheDispatcher) {
  // Anna appears twice, her address differing in case and in a trailing space, Bob has no address,
  // and the last row names nobody.
  const fs::path csv = file("users.csv", std::string(kTogglHeader) +
                                             "\n"
                                             "Anna Smith,Anna@Example.com,,,One,,No,2025-03-10,09:00,,,00:20:00,\n"
                                             "Bob,,,,Two,,No,2025-03-10,10:00,,,00:20:00,\n"
                                             "anna,anna@example.com ,,,Three,,No,2025-03-10,11:00,,,00:20:00,\n"
                                             ",,,,Four,,No,2025-03-10,12:00,,,00:20:00,\n");
  json::Value args = {{"path", csv.string()}};
  // The key is the trimmed, lower-cased address, or the lower-cased name where there is none.
  // Anna's two rows thus share a key and show the first row's spelling; the nameless row is not
  // listed.
  EXPECT_EQ(commands::dispatch(*state_, "import_csv_users", args),
            R"([{"key":"anna@example.com","user":"Anna Smith","email":"Anna@Example.com","count":2},)"
            R"({"key":"bob","user":"Bob","email":"","count":1}])");

  std::vector<std::string> messages;
  json::Value import_args = {{"userId", kUser},
                             {"path", csv.string()},
                             {"mapping", {{"bob", "__skip__"}}},
                             {"onProgress", {{"__channel", 1}}}};
  EXPECT_EQ(commands::dispatch(*state_, "import_toggl_csv", import_args,
                               [&](std::string message) { messages.push_back(std::move(message)); }),
            R"({"imported":3,"skipped":1,"mapped":0,"clients_created":0,"projects_created":0,"tags_created":0,)"
            R"("skip_reasons":[{"reason":"mapped_to_skip","rows":1,"lines":[3]}]})");
  EXPECT_EQ(messages, (std::vector<std::string>{R"({"processed":0,"total":4,"imported":0,"skipped":0})",
                                                R"({"processed":4,"total":4,"imported":3,"skipped":1})"}));

  struct Case {
    const char* name;
    json::Value mapping;
    std::string error;
  } refused[] = {
      {"a list", json::Value::array(),
       "invalid args `mapping` for command `import_toggl_csv`: invalid type: sequence, expected a map"},
      {"a number as target",
       {{"bob", 5}},
       "invalid args `mapping` for command `import_toggl_csv`: invalid type: integer `5`, expected a string"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    // The other arguments stay as in the import that succeeded, so the mapping alone causes the
    // refusal.
    import_args["mapping"] = c.mapping;
    EXPECT_EQ(commands::dispatch(*state_, "import_toggl_csv", import_args), std::unexpected(c.error));
  }
  EXPECT_EQ(commands::dispatch(*state_, "import_csv_users", {{"path", (dir_ / "none.csv").string()}}),
            std::unexpected("Could not open the file " + (dir_ / "none.csv").string() +
                            ". The file or folder was not found."));

  // A poisoned store refuses the import before anything is read.
  import_args["mapping"] = json::Value::object();
  // Emptied so that the messages of the first import do not hide one sent by this call.
  messages.clear();
  poison_store();
  EXPECT_EQ(commands::dispatch(*state_, "import_toggl_csv", import_args,
                               [&](std::string message) { messages.push_back(std::move(message)); }),
            std::unexpected(state::poisoned_lock_text()));
  EXPECT_TRUE(messages.empty());
}

}  // namespace
}  // namespace th::exchange::testing
