// The command table and the calling mechanics: lookup, argument errors, kinds, inline answers and the Linux platform answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "command_fixture.hpp"
#include "commands/detail/handlers.hpp"
#include "loopback_server.hpp"
#include "state/app_state.hpp"
#include "sync/server_requests.hpp"

namespace th::commands::testing {
namespace {

// Checks the command table and what a call by name answers. The table tests compare the rows of
// command_list() with one another and need no state. The Dispatch tests run commands on the
// fixture's state_, mostly through its helpers ok, run and error_of, and in a few places through
// CommandLayer, dispatch or a handler's prepare step. Several first change state_ by SQL, by
// poisoning a lock or by setting a field. Many then compare the whole answer text, so wording and
// key order are fixed here too.
TEST(CommandTable, IsSortedUniqueAndComplete) {
  const auto list = command_list();
  // The table is the one count of the commands; this pin moves with each
  // command added or taken away, on purpose.
  ASSERT_EQ(list.size(), 142u);
  // Strictly less proves two things at once: the names are in order and none appears twice.
  // Starting at 1 keeps list[i - 1] inside the list.
  for (std::size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1].name, list[i].name) << list[i].name;
  std::map<CommandKind, int> kinds;
  for (const CommandInfo& command : list) ++kinds[command.kind];
  // The five counts add up to the size asserted above (62 + 19 + 37 + 17 + 7 = 142), so a row of
  // some further kind would make one of them fall short. Moving a command to another kind changes
  // two of these lines.
  EXPECT_EQ(kinds[CommandKind::serial], 62);  // cleanup_keychain_orphans and inspect_backup among them
  EXPECT_EQ(kinds[CommandKind::caller], 19);
  EXPECT_EQ(kinds[CommandKind::asynchronous_store], 37);
  EXPECT_EQ(kinds[CommandKind::asynchronous_state], 17);
  EXPECT_EQ(kinds[CommandKind::asynchronous_own], 7);
}

// What one row says about a command holds together with the rest of it.
TEST(CommandTable, EachRowsPropertiesAgree) {
  for (const CommandInfo& command : command_list()) {
    SCOPED_TRACE(std::string(command.name));
    std::vector<std::string> keys;
    // A row holds its keys as one text with spaces between them. The stream works on its own copy,
    // and a row without keys leaves the vector empty.
    std::istringstream words{std::string(command.keys)};
    for (std::string key; words >> key;) keys.push_back(key);
    // The set drops repeats, so the sizes differ as soon as a key occurs twice.
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size()) << "a key named twice";
    const bool has_channel = std::ranges::find(keys, "onProgress") != keys.end();
    // This holds in both directions: a row with progress must list onProgress, and a row listing
    // onProgress must have some progress.
    EXPECT_EQ(command.progress != CommandProgress::none, has_channel) << "a channel is the onProgress key";
    // One direction only. A command that is not long may still report progress, so do not turn
    // this into an equality.
    if (command.length == CommandLength::long_command) {
      EXPECT_NE(command.progress, CommandProgress::none) << "a long command shows its progress";
    }
    if (command.progress == CommandProgress::task_progress) {
      EXPECT_EQ(command.length, CommandLength::long_command) << "only a long command waits for its turn aloud";
    }
    if (command.kind == CommandKind::caller) {
      EXPECT_EQ(command.progress, CommandProgress::none) << "a command answered at once has nothing to report";
    }
    if (command.length == CommandLength::long_command) {
      EXPECT_EQ(command.kind, CommandKind::serial) << "the quit guard counts long commands on the serial lane";
    }
    // Window commands must be of the caller kind, but the reverse is not required: the caller kind
    // has 19 rows and the window layer takes five.
    if (is_window_command(command.name)) {
      EXPECT_EQ(command.kind, CommandKind::caller);
    }
  }
}

class Dispatch : public CommandTest {};

// Splits the row's key text at white space and keeps the order, because the handler test compares
// it with the order in which the keys were read.
std::vector<std::string> row_keys(const CommandInfo& command) {
  std::vector<std::string> keys;
  std::istringstream words{std::string(command.keys)};
  for (std::string key; words >> key;) keys.push_back(key);
  return keys;
}

// Makes the key list readable in a failure: two keys give "[userId id]" and no keys give "[]". The
// separator goes before a key once some text exists, so there is no space at the end.
std::string joined(const std::vector<std::string>& keys) {
  std::string text;
  for (const std::string& key : keys) text += (text.empty() ? "" : " ") + key;
  return "[" + text + "]";
}

// The row's keys are the one list of a command's arguments: its handler,
// run with every read answered, reads exactly those, in that order (the
// first that fails to read names the refusal). The window layer reads its
// rows' arguments itself, outside this table.
TEST_F(Dispatch, EachHandlerReadsTheKeysOfItsRow) {
  for (const CommandInfo& command : command_list()) {
    if (is_window_command(command.name)) continue;
    const detail::Prepare prepare = detail::prepare_of(command.name);
    // Stops the whole test at a row without a handler, since the pointer is called a few lines
    // below.
    ASSERT_NE(prepare, nullptr) << command.name;
    std::vector<std::string> read;
    // The arguments are an empty object, so the keys come from what the handler asks for and not
    // from what it was given. Their names are gathered in read through the last field.
    const detail::Call call{command.name, json::Value::object(), *state_, nullptr, [](std::string) {}, &read};
    // Only the prepare step runs. The body it returns is tested for success and then dropped, so
    // the loop does not carry out the commands themselves.
    const Result<detail::Body> body = prepare(call);
    EXPECT_TRUE(body) << command.name << ": " << (body ? "" : body.error().text());
    const std::vector<std::string> listed = row_keys(command);
    // Vector equality also covers order and repeats. If those are the sole difference, both lists
    // built below stay empty, and the failure shows the cause through the full read and row lists
    // at its end.
    if (read == listed) continue;
    std::vector<std::string> unlisted;
    std::vector<std::string> unread;
    for (const std::string& key : read) {
      if (std::ranges::find(listed, key) == listed.end()) unlisted.push_back(key);
    }
    for (const std::string& key : listed) {
      if (std::ranges::find(read, key) == read.end()) unread.push_back(key);
    }
    ADD_FAILURE() << command.name << ": read but not in its row " << joined(unlisted) << ", in its row but not read "
                  << joined(unread) << "; read " << joined(read) << ", row " << joined(listed);
  }
}

// The program's window layer takes exactly these rows before the table runs them.
TEST(CommandTable, WindowCommandsAreTheWindowLayersRows) {
  // Collected in table order, which is sorted by name, so the expected list must be kept
  // alphabetical.
  std::vector<std::string_view> window;
  for (const CommandInfo& command : command_list()) {
    if (is_window_command(command.name)) window.push_back(command.name);
  }
  EXPECT_EQ(window, (std::vector<std::string_view>{"focus_main_window", "open_path", "read_file_bytes",
                                                   "take_join_links", "toggle_main_window"}));
  EXPECT_FALSE(is_window_command("no_such_command"));
}

// Every name answers exactly once with its own answer; a refused argument is one of the table's keys.
TEST_F(Dispatch, EveryNameDispatches) {
  for (const CommandInfo& command : command_list()) {
    SCOPED_TRACE(std::string(command.name));
    std::set<std::string> keys;
    std::istringstream words{std::string(command.keys)};
    for (std::string key; words >> key;) keys.insert(key);
    int answers = 0;
    // A new layer for each command, all over the same state_, so whatever an earlier command
    // changed in the state is still there for the later ones.
    CommandLayer layer(*state_);
    Answer answer;
    {
      std::mutex mutex;
      std::condition_variable answered;
      ASSERT_TRUE(layer.invoke(command.name, json::Value::object(), {}, [&](Answer a) {
        std::lock_guard lock(mutex);
        answer = std::move(a);
        ++answers;
        // Notifying while the lock is held keeps the waiting thread from returning and destroying
        // the condition variable in the middle of this call.
        answered.notify_all();
      }));
      std::unique_lock lock(mutex);
      // The predicate also covers an answer given inside invoke, before the wait begins: answers
      // is then already 1 and the wait returns at once.
      answered.wait(lock, [&] { return answers > 0; });
    }
    EXPECT_EQ(answers, 1);
    if (!answer && answer.error().starts_with("invalid args `")) {
      // The opening text is 14 characters long, so the key starts at position 14 and runs to the
      // next backtick. For userId the closing one is at 20, which gives a length of 6.
      const std::string key = answer.error().substr(14, answer.error().find('`', 14) - 14);
      EXPECT_TRUE(keys.contains(key)) << answer.error();
      // With an empty object as arguments, the sole refusal accepted is a missing key, and its
      // text is rebuilt here in full from the key and the command name.
      EXPECT_EQ(answer.error(), "invalid args `" + key + "` for command `" + std::string(command.name) + "`: command " +
                                    std::string(command.name) + " missing required key " + key);
    } else if (!answer) {
      // Other errors are allowed at this point, because a command may fail for want of data or a
      // window. What is ruled out is the answer of a command that has no implementation.
      EXPECT_FALSE(answer.error().ends_with("is not available in this build yet")) << answer.error();
    }
  }
  // sync_now started a session thread over this state; its wake is the last
  // thing it does with the state, so the state may go once the wake is seen.
  EXPECT_TRUE(state_->sync_wake->wait(std::chrono::seconds(10)));
}

TEST_F(Dispatch, UnknownNamesAreNotFound) {
  // Near misses of real names: other letter case, a shortened name, nothing at all, a missing last
  // letter and a trailing space. Lookup is exact and does not trim.
  const char* names[] = {"Read_Config", "cleanup_keychain", "", "list_project", "list_projects "};
  CommandLayer layer(*state_);
  for (const char* name : names) {
    SCOPED_TRACE(name);
    // For an unknown name invoke returns false and must leave the callback alone; the not-found
    // text checked next comes from the other path.
    EXPECT_FALSE(layer.invoke(name, json::Value::object(), {}, [](Answer) { ADD_FAILURE() << "answered"; }));
    EXPECT_EQ(error_of(name, json::Value::object()), std::string("Command ") + name + " not found");
  }
}

TEST_F(Dispatch, ArgumentErrorsNameTheKeyAndTheCommand) {
  struct Case {
    const char* name;
    const char* command;
    const char* args;
    const char* error;
  } cases[] = {
      {"missing user", "list_projects", R"({})",
       "invalid args `userId` for command `list_projects`: command list_projects missing required key userId"},
      {"null for a required text", "list_projects", R"({"userId":null})",
       "invalid args `userId` for command `list_projects`: invalid type: null, expected a string"},
      {"number for a text", "get_settings", R"({"userId":5})",
       "invalid args `userId` for command `get_settings`: invalid type: integer `5`, expected a string"},
      {"text for a flag", "list_tags", R"({"userId":"user-a","includeArchived":"yes"})",
       "invalid args `includeArchived` for command `list_tags`: invalid type: string \"yes\", expected a boolean"},
      {"first failing key wins", "stop_timer", R"({"user":"x"})",
       "invalid args `userId` for command `stop_timer`: command stop_timer missing required key userId"},
      {"fraction for an i32", "magnifier", R"({"cx":1.5,"cy":2})",
       "invalid args `cx` for command `magnifier`: invalid type: floating point `1.5`, expected i32"},
      {"magnifier without cy", "magnifier", R"({"cx":10})",
       "invalid args `cy` for command `magnifier`: command magnifier missing required key cy"},
      {"match without user", "match_active_rule", R"({})",
       "invalid args `userId` for command `match_active_rule`: command match_active_rule missing required key userId"},
  };
  // Whole texts are compared. Among the cases, null for a required key is a type error and not a
  // missing key, a fraction is refused and not rounded, and with a good cx the refusal names cy.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(c.command, js(c.args)), c.error);
  }
}

TEST_F(Dispatch, NullOptionalActsAsMissingAndExtraKeysAreIgnored) {
  // The one tag is archived, so an empty list shows that the flag counted as false, and a list of
  // one shows that it was read as true.
  exec("INSERT INTO tags (id, user_id, name, archived, updated_at) VALUES ('t1', 'user-a', 'old', 1, 'x')");
  EXPECT_EQ(ok("list_tags", js(R"({"userId":"user-a","includeArchived":null,"extra":[1,2]})")), js("[]"));
  EXPECT_EQ(ok("list_tags", js(R"({"userId":"user-a"})")), js("[]"));
  EXPECT_EQ(ok("list_tags", js(R"({"userId":"user-a","includeArchived":true})")).size(), 1u);
}

TEST_F(Dispatch, PoisonedStoreLockAnswersItsText) {
  poison_store();
  // A reading and a deleting command give the same text, and the failed lock comes back as an
  // ordinary error answer.
  EXPECT_EQ(error_of("list_projects", js(R"({"userId":"user-a"})")), "poisoned lock: another task failed inside");
  EXPECT_EQ(error_of("delete_tag", js(R"({"userId":"user-a","id":"x"})")), "poisoned lock: another task failed inside");
}

TEST_F(Dispatch, InlineAnswersOfTheSharedState) {
  EXPECT_EQ(ok("data_dir", json::Value::object()), json::Value(dir_.string()));
  EXPECT_EQ(
      *run("db_health", json::Value::object()),
      "{\"corrupt\":false,\"detail\":null,\"path\":" + json::write(json::Value((dir_ / "tallyhour.db").string())) +
          ",\"backups_dir\":" + json::write(json::Value((dir_ / "backups").string())) + "}");
  // These three answer null while the state has nothing to warn about; the first two get their
  // texts in the storage test below.
  EXPECT_EQ(ok("fallback_warning", json::Value::object()), nullptr);
  EXPECT_EQ(ok("storage_warning", json::Value::object()), nullptr);
  EXPECT_EQ(ok("startup_problem", json::Value::object()), nullptr);
  EXPECT_EQ(ok("app_version", json::Value::object()), "0.11.28");
  // Just the first two keys are compared, so fields further on in the config can change without
  // touching this test.
  EXPECT_TRUE(run("read_config", json::Value::object())->starts_with("{\"server_url\":\"\",\"last_user_id\":null,"));

  *state_->db_error.lock() = "database corrupt: x (bad)";
  // The text put into db_error comes back unchanged as the detail, and corrupt turns from false to
  // true with it.
  EXPECT_EQ(ok("db_health", json::Value::object())["detail"], "database corrupt: x (bad)");
  EXPECT_EQ(ok("db_health", json::Value::object())["corrupt"], true);
}

TEST_F(Dispatch, StorageWarningFollowsTheKind) {
  struct Case {
    const char* kind;
    const char* key;
  } cases[] = {{"cloud", "storage.warning_cloud"},
               {"network", "storage.warning_network"},
               {"removable", "storage.warning_removable"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // The kind is replaced on the same state in each pass, so the warning must be worked out at
    // the time of the call and not kept from an earlier one.
    state_->storage_kind = c.kind;
    EXPECT_EQ(ok("storage_warning", json::Value::object()), state::tr(c.key));
  }
  state_->fallback_dir = "/home/u/.tallyhour";
  // Written out in English instead of being looked up, which also checks that the folder is placed
  // into the message.
  EXPECT_EQ(ok("fallback_warning", json::Value::object()),
            "The program folder is read-only. Data is stored in /home/u/.tallyhour");
}

TEST_F(Dispatch, PoisonedLocksOfConfigAndSyncStatus) {
  state_->config.poison();
  EXPECT_EQ(error_of("read_config", json::Value::object()), "poisoned lock: another task failed inside");
  // Unlike read_config, sync_status does not fail on a poisoned lock: it still answers a full
  // status with every field at its resting value. The raw text also fixes the order of the keys.
  state_->sync_status->poison();
  EXPECT_EQ(
      *run("sync_status", json::Value::object()),
      "{\"online\":false,\"syncing\":false,\"pending\":0,\"progress_done\":0,\"progress_total\":0,"
      "\"last_push\":null,\"last_pull\":null,\"last_error\":null,\"last_applied\":0,\"last_rejected\":0,"
      "\"pull_merged\":0,\"needs_login\":false,\"workspaces_rev\":0,\"cycles\":0,\"workspaces_removed\":[],"
      "\"db_corrupt\":false,\"pull_merged_rev\":0,\"workspaces_kept\":[],\"clock_note\":null,\"workspaces_removed_from\":[]}");
}

TEST_F(Dispatch, LinuxAnswersOfTheWindowsCommands) {
  struct Case {
    const char* command;
    const char* args;
    const char* answer;
  } cases[] = {
      {"color_pick_available", "{}", "false"},
      {"cancel_color_pick", "{}", "null"},
      {"play_system_sound", "{}", "null"},
      {"idle_seconds", "{}", "0"},
      {"active_window_key", "{}", "null"},
      {"magnifier", R"({"cx":10,"cy":20})", "[]"},
      {"match_active_rule", R"({"userId":"user-a"})", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(*run(c.command, js(c.args)), c.answer);
  }
  // 2147483648 is one more than the largest i32, 2147483647. It is a whole number, so the refusal
  // speaks of an invalid value and not of an invalid type.
  EXPECT_EQ(error_of("magnifier", js(R"({"cx":2147483648,"cy":0})")),
            "invalid args `cx` for command `magnifier`: invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(error_of("start_color_pick", json::Value::object()), "Native capture is only available on Windows");
  // The language is set through a free function and not on state_; the same call on the same state
  // then answers in the new language.
  state::set_message_language(state::Language::russian);
  EXPECT_EQ(error_of("start_color_pick", json::Value::object()), "Нативный захват доступен только в Windows");
}

// Refusals a user can meet at the command edge, in both languages: a window
// command without a window, the stand-in store, another user's record, and a
// server answer past the size a command reads.
TEST_F(Dispatch, EdgeRefusalsComeFromTheMessageTable) {
  auto stand_in_db = store::open_memory_database();
  ASSERT_TRUE(stand_in_db);
  state::AppState stand_in(std::move(*stand_in_db));
  // Stores the rule under user-b first, so that the later case, in which user-a writes a rule with
  // the same id, meets another user's record.
  ok("upsert_tracking_rule", js(R"({"userId":"user-b","rule":{"id":"rule-of-b","app_pattern":"Mail"}})"));
  // A whole answer of one byte past the limit, as a server would send it.
  const std::string oversized(sync::kMaxCommandAnswerBytes + 1, ' ');
  // The body is nothing but spaces and so no valid JSON. The expected refusal is the one about
  // size, which means the limit has to act before the text is parsed.
  LoopbackServer large("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                       std::to_string(oversized.size()) + "\r\nConnection: close\r\n\r\n" + oversized);
  // The server's address is held in two places, the config and the sync settings, and both are
  // pointed at the loopback server.
  state_->config.lock()->server_url = large.url();
  state_->sync_settings->lock()->api_base = state::api_base_url(large.url());

  struct Case {
    const char* name;
    state::AppState* state;
    const char* command;
    const char* args;
    // A function and not a finished text, because the message has to be looked up after the loop
    // has set the language.
    std::string (*expected)();
  } cases[] = {
      {"a window command", nullptr, "focus_main_window", "{}",
       [] {
         return state::tr_args("error.needs_window", {{"command", "focus_main_window"}});
       }},
      {"optimising the stand-in", &stand_in, "optimize_database", "{}",
       [] { return state::tr("error.stand_in_refused"); }},
      {"backing up the stand-in", &stand_in, "backup_database", R"({"path":"/nowhere/backup.zip"})",
       [] { return state::tr("error.stand_in_refused"); }},
      {"another user's rule", nullptr, "upsert_tracking_rule",
       R"({"userId":"user-a","rule":{"id":"rule-of-b","app_pattern":"Chat"}})",
       [] { return state::tr("error.other_users_record"); }},
      {"an oversized answer", nullptr, "list_invites", R"({"workspaceId":"w1"})",
       [] { return state::tr("sync.answer_too_large"); }},
  };
  for (const Case& c : cases) {
    for (state::Language language : {state::Language::english, state::Language::russian}) {
      SCOPED_TRACE(std::string(c.name) + (language == state::Language::english ? " en" : " ru"));
      state::set_message_language(language);
      const Answer answer = dispatch(c.state ? *c.state : *state_, c.command, js(c.args));
      ASSERT_FALSE(answer);
      // Guards the comparison below: two empty texts would be equal and would hide a missing
      // message.
      EXPECT_FALSE(c.expected().empty());
      EXPECT_EQ(answer.error(), c.expected());
    }
  }
}

}  // namespace
}  // namespace th::commands::testing
