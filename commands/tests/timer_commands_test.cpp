// Timer commands through dispatch: starting, stopping what still runs, the midnight split and the running entries.
#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "records/time_entry.hpp"
#include "state/messages.hpp"
#include "store/time_entries.hpp"

namespace th::commands::testing {
namespace {

// Runs the timer commands by name with JSON arguments, then reads the entries and the sync queue,
// so that the answer and what was stored are both checked. The clock moves only when a test moves
// it. It begins at 23:00 UTC on 10 March 2025, so half an hour more stays within the day and 01:00
// on the 11th crosses midnight. A start stops what the user has running before it adds its own
// entry. A stop that crosses a UTC date replaces the entry with two parts. SQL triggers or a
// poisoned lock make chosen steps fail.
class TimerCommands : public CommandTest {
 protected:
  // Gives the new id, or an empty string when the answer is not a string. A start that asks for
  // "answer":"entry" gets a record back and so cannot go through here.
  std::string start(const std::string& args) {
    json::Value id = ok("start_timer", js(args));
    return id.is_string() ? id.get<std::string>() : std::string();
  }
  // The arguments are joined as plain text, so the task and the user must not hold characters that
  // JSON would need escaped.
  std::string start_task(const std::string& task, const std::string& user = kUser) {
    return start(R"({"userId":")" + user + R"(","task":")" + task + R"(","tagIds":[]})");
  }
  // Reads the row straight from the store. The query has no condition on deleted_at, so an entry
  // removed by a split can still be examined. A failed query and a missing row both give null. The
  // record is written to text and parsed again, which lets a test compare it whole with a
  // command's answer.
  json::Value entry(const std::string& id) {
    auto db = state_->db.lock();
    auto found =
        store::query_first(*db, "SELECT " + std::string(store::kEntryColumns) + " FROM time_entries WHERE id = ?1",
                           store::map_time_entry_row, id);
    if (!found || !*found) return nullptr;
    return *json::parse(json::record_text(**found));
  }
  // Joins type and action in id order, so one comparison checks which operations were queued and
  // in what sequence.
  std::vector<std::string> queued_actions() {
    return texts("SELECT entity_type || '/' || action FROM sync_queue ORDER BY id");
  }
};

// Each text has its own cleaning rule. The task loses its outer spaces, the description and the
// project id keep theirs, and a blank clientRefId or currency becomes null. The tags t2, t1, t2
// come back as t1, t2, without the duplicate, and the unknown key "ignored" does no harm.
TEST_F(TimerCommands, StartStoresTheEntryAsTheInterfaceSentIt) {
  const std::string id =
      start(R"({"userId":"user-a","task":"  Write report ","description":" a ","projectId":" ","clientRefId":"   ",)"
            R"("tagIds":["t2","t1","t2"],"billable":true,"billableRate":12.5,"billingMode":"task","currency":" ",)"
            R"("continuedFromId":null,"ignored":1})");
  const json::Value e = entry(id);
  EXPECT_EQ(e["task"], "Write report");
  EXPECT_EQ(e["description"], " a ");
  EXPECT_EQ(e["project_id"], " ");
  EXPECT_EQ(e["client_ref_id"], nullptr);
  EXPECT_EQ(e["currency"], nullptr);
  EXPECT_EQ(e["billing_mode"], "task");
  EXPECT_EQ(e["billable_rate"], 12.5);
  EXPECT_EQ(e["is_billable"], true);
  EXPECT_EQ(e["is_running"], true);
  EXPECT_EQ(e["end_time"], nullptr);
  EXPECT_EQ(e["start_time"], "2025-03-10T23:00:00+00:00");
  // The clock stands still during the call, so the start and the update stamp must be equal.
  EXPECT_EQ(e["updated_at"], e["start_time"]);
  EXPECT_EQ(e["client_id"], "device-1");
  EXPECT_EQ(e["created_by"], "user-a");
  EXPECT_EQ(e["version"], 1);
  EXPECT_EQ(e["tags"], js(R"(["t1","t2"])"));
  EXPECT_EQ(queued_actions(), std::vector<std::string>{"time_entry/create"});
  // Compares the whole record, so a field that the command and the direct read present differently
  // would show up here.
  EXPECT_EQ(ok("get_running_timer", js(R"({"userId":"user-a"})")), e);
}

// A description of spaces alone becomes null, while the " a " of the previous test is kept with
// its spaces. The blank check decides whether to store the text and does not trim it.
TEST_F(TimerCommands, DefaultsOfTheOptionalArguments) {
  const Answer answer = run("start_timer", js(R"({"userId":"user-a","task":"t","tagIds":[],"description":"   "})"));
  ASSERT_TRUE(answer);
  // The answer is the id as a JSON string, not the record.
  ASSERT_EQ(answer->front(), '"');
  // Drops the first and the last character, the two quotes. This works as long as the id holds
  // nothing that JSON escapes.
  const std::string id = answer->substr(1, answer->size() - 2);
  const json::Value e = entry(id);
  EXPECT_EQ(e["is_billable"], false);
  EXPECT_EQ(e["description"], nullptr);
  EXPECT_EQ(e["project_id"], nullptr);
  EXPECT_EQ(e["billable_rate"], nullptr);
  EXPECT_EQ(e["tags"], js("[]"));
}

// Compares the complete error texts, including the name of the argument and the type that was
// expected, so a change of wording fails here too.
TEST_F(TimerCommands, RefusalsOfStart) {
  struct Case {
    const char* name;
    const char* args;
    const char* error;
  } cases[] = {
      // Argument errors, before any body runs.
      {"no tag list", R"({"userId":"user-a","task":"t"})",
       "invalid args `tagIds` for command `start_timer`: command start_timer missing required key tagIds"},
      {"no task", R"({"userId":"user-a","tagIds":[]})",
       "invalid args `task` for command `start_timer`: command start_timer missing required key task"},
      {"rate as text", R"({"userId":"user-a","task":"t","tagIds":[],"billableRate":"5"})",
       "invalid args `billableRate` for command `start_timer`: invalid type: string \"5\", expected f64"},
      {"tags not texts", R"({"userId":"user-a","task":"t","tagIds":[1]})",
       "invalid args `tagIds` for command `start_timer`: invalid type: integer `1`, expected a string"},
      {"unknown answer", R"({"userId":"user-a","task":"t","tagIds":[],"answer":"record"})",
       "invalid args `answer` for command `start_timer`: expected \"id\" or \"entry\""},
      // Blank tasks, before the store is touched.
      {"blank task", R"({"userId":"user-a","task":"   ","tagIds":[]})", "Task is required"},
      {"tab and no-break space", "{\"userId\":\"user-a\",\"task\":\"\\t\u00a0\",\"tagIds\":[]}", "Task is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of("start_timer", js(c.args)), c.error);
  }
  // One count after the loop covers the seven refusals: none of them may have left a row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM time_entries"), 0);
  // The blank task is refused even while the store lock is poisoned.
  poison_store();
  EXPECT_EQ(error_of("start_timer", js(R"({"userId":"user-a","task":" ","tagIds":[]})")), "Task is required");
  // The counterpart of the blank task: a task that passes the check gets as far as the lock and
  // meets the poison. Together the two lines fix the order of the check and the lock.
  EXPECT_EQ(error_of("start_timer", js(R"({"userId":"user-a","task":"x","tagIds":[]})")),
            "poisoned lock: another task failed inside");
}

// The first entry runs from 23:00 to 23:30 and is closed at the instant the second one starts.
TEST_F(TimerCommands, StartStopsTheRunningTimerFirst) {
  const std::string first = start_task("first");
  clock_.advance(std::chrono::minutes(30));
  const std::string second = start_task("second");
  ASSERT_NE(first, second);
  EXPECT_EQ(entry(first)["is_running"], false);
  EXPECT_EQ(entry(first)["end_time"], "2025-03-10T23:30:00+00:00");
  // Created as version 1, and the stop counts as one change.
  EXPECT_EQ(entry(first)["version"], 2);
  EXPECT_EQ(ok("running_entries", js(R"({"userId":"user-a"})")).size(), 1u);
  EXPECT_EQ(ok("get_running_timer", js(R"({"userId":"user-a"})"))["id"], second);
  // The stop's update stands between the two creates, so whoever replays the queue in order ends
  // the old timer before the new one begins.
  EXPECT_EQ(queued_actions(),
            (std::vector<std::string>{"time_entry/create", "time_entry/update", "time_entry/create"}));
}

TEST_F(TimerCommands, StartAnswersTheStartedEntryWhenAskedFor) {
  exec(
      "INSERT INTO tags (id, user_id, name, updated_at) VALUES ('t1', 'user-a', 'a', 'x'), ('t2', 'user-a', 'b', 'x')");
  const std::string first = start_task("first");
  clock_.advance(std::chrono::minutes(30));
  const json::Value started =
      ok("start_timer", js(R"({"userId":"user-a","task":" second ","tagIds":["t2","t1"],"answer":"entry"})"));
  ASSERT_TRUE(started.is_object()) << started;
  // The record as stored, the same the running-timer read answers.
  EXPECT_EQ(started, ok("get_running_timer", js(R"({"userId":"user-a"})")));
  EXPECT_EQ(started["task"], "second");
  EXPECT_EQ(started["start_time"], "2025-03-10T23:30:00+00:00");
  // Sent as t2, t1 and answered as t1, t2, the same order as a direct read of the entry gives.
  EXPECT_EQ(started["tags"], js(R"(["t1","t2"])"));
  EXPECT_EQ(entry(first)["is_running"], false);
  // Asking for the id answers it as every caller has read it.
  clock_.advance(std::chrono::minutes(1));
  // Naming "id" gives the same kind of answer as leaving the argument out.
  const json::Value id = ok("start_timer", js(R"({"userId":"user-a","task":"third","tagIds":[],"answer":"id"})"));
  ASSERT_TRUE(id.is_string()) << id;
  EXPECT_EQ(entry(id.get<std::string>())["task"], "third");
}

// Stopping the old timer and storing the new one must stand or fall together. Each case makes
// SQLite refuse one of the writes with RAISE(ABORT), early or late in the sequence, and the whole
// start must then be undone. The last case moves the clock to 01:00, because parts of a split are
// written only when the stop crosses midnight.
TEST_F(TimerCommands, AFailedStartLeavesThePreviousTimerRunning) {
  struct Case {
    const char* name;
    const char* when;     // the clock at the second start
    const char* trigger;  // what the store refuses
  } cases[] = {
      {"a tag link", "2025-03-10T23:30:00Z",
       "BEFORE INSERT ON time_entry_tags WHEN NEW.tag_id = 'refused' BEGIN SELECT RAISE(ABORT, 'refused'); END"},
      {"the new row", "2025-03-10T23:30:00Z",
       "BEFORE INSERT ON time_entries WHEN NEW.task = 'next' BEGIN SELECT RAISE(ABORT, 'refused'); END"},
      {"the new row's queue operation", "2025-03-10T23:30:00Z",
       "BEFORE INSERT ON sync_queue WHEN NEW.payload LIKE '%\"next\"%' BEGIN SELECT RAISE(ABORT, 'refused'); END"},
      {"the stop", "2025-03-10T23:30:00Z",
       "BEFORE UPDATE OF is_running ON time_entries WHEN NEW.is_running = 0 BEGIN SELECT RAISE(ABORT, 'refused'); "
       "END"},
      {"a part of the midnight split", "2025-03-11T01:00:00Z",
       "BEFORE INSERT ON time_entries WHEN NEW.split_from_id IS NOT NULL BEGIN SELECT RAISE(ABORT, 'refused'); END"},
  };
  exec("INSERT INTO tags (id, user_id, name, updated_at) VALUES ('kept', 'user-a', 'a', 'x')");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one store, so each begins by emptying what the one before it left. The tag
    // row stays, as it is inserted once before the loop.
    exec("DELETE FROM time_entries; DELETE FROM time_entry_tags; DELETE FROM sync_queue");
    clock_.set(evening());
    const std::string previous = start(R"({"userId":"user-a","task":"previous","tagIds":["kept"]})");
    // Keeps the whole record, so that a changed version or update stamp is noticed later as well
    // as a changed running flag.
    const json::Value before = entry(previous);
    exec(std::string("CREATE TRIGGER refuse ") + c.trigger);
    clock_.set(at(c.when));
    // The tag "kept" comes before "refused", so in the first case one link is accepted before the
    // next one fails. The caller gets the general message instead of SQLite's own text.
    EXPECT_EQ(error_of("start_timer", js(R"({"userId":"user-a","task":"next","tagIds":["kept","refused"]})")),
              state::tr("error.unexpected"));
    // The trigger has the same name in each case and must be gone before the next one creates its
    // own.
    exec("DROP TRIGGER refuse");
    // The store as it was: the previous timer runs unchanged and nothing of the start stays.
    EXPECT_EQ(entry(previous), before);
    EXPECT_EQ(ok("get_running_timer", js(R"({"userId":"user-a"})"))["id"], previous);
    EXPECT_EQ(count("SELECT COUNT(*) FROM time_entries"), 1);
    // This is the previous entry's link to "kept". A second row would be left over from the failed
    // start.
    EXPECT_EQ(count("SELECT COUNT(*) FROM time_entry_tags"), 1);
    EXPECT_EQ(queued_actions(), std::vector<std::string>{"time_entry/create"});
  }
}

// The stop seems to work, but the trigger sets the flag back to 1 at once. The start must then end
// in a refusal instead of adding a second running entry. The trigger's own update writes 1, so its
// condition does not hold again.
TEST_F(TimerCommands, AnEntryThatKeepsRunningRefusesTheStart) {
  start_task("stuck");
  // The store puts it back to running whatever the stop does.
  exec(
      "CREATE TRIGGER keep_running AFTER UPDATE OF is_running ON time_entries WHEN NEW.is_running = 0 "
      "BEGIN UPDATE time_entries SET is_running = 1 WHERE id = NEW.id; END");
  EXPECT_EQ(error_of("start_timer", js(R"({"userId":"user-a","task":"next","tagIds":[]})")),
            "The timer is already running");
  EXPECT_EQ(count("SELECT COUNT(*) FROM time_entries"), 1);
}

// With nothing running, the two reads answer null and an empty list, while a stop is an error.
TEST_F(TimerCommands, StopAnswersTheStoppedEntryOrNoRunningTimer) {
  EXPECT_EQ(error_of("stop_timer", js(R"({"userId":"user-a"})")), "No running timer");
  EXPECT_EQ(ok("get_running_timer", js(R"({"userId":"user-a"})")), nullptr);
  EXPECT_EQ(ok("running_entries", js(R"({"userId":"user-a"})")), js("[]"));
  const std::string id = start_task("t");
  clock_.advance(std::chrono::minutes(10));
  // Compares the raw text, which also fixes the order of the keys and rules out additional ones.
  EXPECT_EQ(*run("stop_timer", js(R"({"userId":"user-a"})")), "{\"entry_id\":\"" + id + "\",\"split_into\":[]}");
  EXPECT_EQ(error_of("stop_timer", js(R"({"userId":"user-a"})")), "No running timer");
}

// Two different conditions are tested. The first entry has another user_id. The second has the
// caller's user_id but another created_by, and that alone keeps it from being answered or stopped.
TEST_F(TimerCommands, AnotherUsersTimerIsNeitherAnsweredNorStopped) {
  const std::string theirs = start_task("theirs", kOtherUser);
  // Attributed to someone else: invisible to the owner's account too.
  exec(
      "INSERT INTO time_entries (id, user_id, created_by, task, start_time, is_running, updated_at, version) "
      "VALUES ('by-other', 'user-a', 'user-c', 'x', '2025-03-10T22:00:00+00:00', 1, 'x', 1)");
  EXPECT_EQ(ok("get_running_timer", js(R"({"userId":"user-a"})")), nullptr);
  EXPECT_EQ(error_of("stop_timer", js(R"({"userId":"user-a"})")), "No running timer");
  EXPECT_EQ(entry(theirs)["is_running"], true);
  EXPECT_EQ(entry("by-other")["is_running"], true);
}

// The answer names the entry with the later start, and the older one is stopped without being
// mentioned. The rows give no created_by and still count as the user's own. Both start on 10 March
// and end at 23:00 that day, so nothing is split.
TEST_F(TimerCommands, TwoRunningEntriesStopInOneCallNewestFirst) {
  exec(
      "INSERT INTO time_entries (id, user_id, task, start_time, is_running, updated_at, version) VALUES "
      "('older', 'user-a', 'a', '2025-03-10T21:00:00+00:00', 1, 'x', 1), "
      "('newer', 'user-a', 'b', '2025-03-10T22:00:00+00:00', 1, 'x', 1)");
  EXPECT_EQ(*run("stop_timer", js(R"({"userId":"user-a"})")), R"({"entry_id":"newer","split_into":[]})");
  EXPECT_EQ(entry("older")["is_running"], false);
}

// The timer runs from 23:00 to 01:00. The first part ends one millisecond before midnight and the
// second begins exactly at midnight, so the two never overlap. The parts copy the task, the
// project and the tags, and point back to the original through split_from_id.
TEST_F(TimerCommands, ATimerOverMidnightBecomesTwoEntries) {
  exec("INSERT INTO tags (id, user_id, name, updated_at) VALUES ('t1', 'user-a', 'tag', 'x')");
  const std::string id = start(R"({"userId":"user-a","task":"late","tagIds":["t1"],"projectId":"p1"})");
  clock_.set(at("2025-03-11T01:00:00Z"));
  const json::Value stopped = ok("stop_timer", js(R"({"userId":"user-a"})"));
  EXPECT_EQ(stopped["entry_id"], id);
  ASSERT_EQ(stopped["split_into"].size(), 2u);

  const json::Value original = entry(id);
  // Version 1 is the start, 2 the stop and 3 the deletion that makes way for the parts.
  EXPECT_EQ(original["version"], 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM time_entries WHERE id = '" + id + "' AND deleted_at IS NOT NULL"), 1);
  const json::Value first = entry(stopped["split_into"][0].get<std::string>());
  const json::Value second = entry(stopped["split_into"][1].get<std::string>());
  EXPECT_EQ(first["start_time"], "2025-03-10T23:00:00+00:00");
  EXPECT_EQ(first["end_time"], "2025-03-10T23:59:59.999+00:00");
  EXPECT_EQ(second["start_time"], "2025-03-11T00:00:00+00:00");
  EXPECT_EQ(second["end_time"], "2025-03-11T01:00:00+00:00");
  for (const json::Value& part : {first, second}) {
    EXPECT_EQ(part["split_from_id"], id);
    EXPECT_EQ(part["task"], "late");
    EXPECT_EQ(part["project_id"], "p1");
    EXPECT_EQ(part["tags"], js(R"(["t1"])"));
    EXPECT_EQ(part["version"], 1);
    EXPECT_EQ(part["is_running"], false);
    // Both parts carry the time of the stop, even the first one, whose end lies an hour earlier.
    EXPECT_EQ(part["updated_at"], "2025-03-11T01:00:00+00:00");
  }
  // The original is only marked as deleted, and the list must leave it out or the two hours would
  // be counted twice.
  EXPECT_EQ(ok("list_time_entries", js(R"({"userId":"user-a"})")).size(), 2u);
  EXPECT_EQ(queued_actions(), (std::vector<std::string>{"time_entry/create", "time_entry/update", "time_entry/delete",
                                                        "time_entry/create", "time_entry/create"}));
}

// A split makes two parts at most, however many midnights were crossed. From 7 March 10:00 to 10
// March 09:00 the first part covers the rest of the 7th, and the second runs from 8 March 00:00 to
// the end. A clock set back before the start gives no parts, and the stop still succeeds.
TEST_F(TimerCommands, SplitFollowsTheUtcDateAndCoversLaterDaysInOnePart) {
  struct Case {
    const char* name;
    const char* start;
    const char* stop;
    std::size_t parts;
  } cases[] = {
      // 22:00 to 02:00 at UTC+3 stays within one UTC date.
      {"local midnight only", "2025-03-10T19:00:00Z", "2025-03-10T23:00:00Z", 0},
      {"three days", "2025-03-07T10:00:00Z", "2025-03-10T09:00:00Z", 2},
      {"start after stop", "2025-03-10T12:00:00Z", "2025-03-10T11:00:00Z", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.set(at(c.start));
    const std::string id = start_task("t");
    clock_.set(at(c.stop));
    const json::Value stopped = ok("stop_timer", js(R"({"userId":"user-a"})"));
    EXPECT_EQ(stopped["entry_id"], id);
    ASSERT_EQ(stopped["split_into"].size(), c.parts);
    if (c.parts == 2) {
      EXPECT_EQ(entry(stopped["split_into"][1].get<std::string>())["start_time"], "2025-03-08T00:00:00+00:00");
      EXPECT_EQ(entry(stopped["split_into"][1].get<std::string>())["end_time"], "2025-03-10T09:00:00+00:00");
    }
  }
}

// Unlike a start, which undoes its stop when the split fails, a plain stop keeps it: the entry
// stays stopped and whole. The trigger counts the parts already written, so it lets the first
// through and refuses the second. That shows the first part and the deletion of the original are
// taken back.
TEST_F(TimerCommands, AFailedSplitLeavesTheStoppedEntryWhole) {
  const std::string id = start_task("late");
  clock_.set(at("2025-03-11T01:00:00Z"));
  // The second part cannot be written.
  exec(
      "CREATE TRIGGER no_second_part BEFORE INSERT ON time_entries WHEN NEW.split_from_id IS NOT NULL AND "
      "(SELECT COUNT(*) FROM time_entries WHERE split_from_id = NEW.split_from_id) >= 1 "
      "BEGIN SELECT RAISE(ABORT, 'second part refused'); END");
  EXPECT_EQ(error_of("stop_timer", js(R"({"userId":"user-a"})")), state::tr("error.unexpected"))
      << "SQLite's words go to the log";
  // Stopped, not deleted, and no part of the split stays behind.
  EXPECT_EQ(entry(id)["is_running"], false);
  EXPECT_EQ(count("SELECT COUNT(*) FROM time_entries WHERE deleted_at IS NOT NULL"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM time_entries WHERE split_from_id IS NOT NULL"), 0);
  EXPECT_EQ(queued_actions(), (std::vector<std::string>{"time_entry/create", "time_entry/update"}));
}

// The text "yesterday" cannot be read as a time, so the stop reports an error, yet the running
// flag is already cleared. Without that the entry would stay running and meet the same error at
// the next stop.
TEST_F(TimerCommands, AnUnreadableStartIsStoppedWithoutSplit) {
  exec(
      "INSERT INTO time_entries (id, user_id, task, start_time, is_running, updated_at, version) VALUES "
      "('odd', 'user-a', 'a', 'yesterday', 1, 'x', 1)");
  const std::string error = error_of("stop_timer", js(R"({"userId":"user-a"})"));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(entry("odd")["is_running"], false);
  // A start after that goes ahead: nothing runs any more.
  EXPECT_FALSE(start_task("next").empty());
}

// The same unreadable entry as above, but here the start does not pass the error on: it stops the
// entry and goes ahead.
TEST_F(TimerCommands, AnUnreadableStartDoesNotBlockAStart) {
  exec(
      "INSERT INTO time_entries (id, user_id, task, start_time, is_running, updated_at, version) VALUES "
      "('odd', 'user-a', 'a', 'yesterday', 1, 'x', 1)");
  const std::string id = start_task("next");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(entry("odd")["is_running"], false);
  EXPECT_EQ(ok("get_running_timer", js(R"({"userId":"user-a"})"))["id"], id);
}

// The instant asked for is held between the entry's start and the store's clock, which stands at
// 01:00. A request for 05:00 therefore ends at 01:00, and one for 23:40 on an entry begun at 23:50
// ends at 23:50 with no length. The split is judged by the resulting end: 23:40 gives no parts,
// 00:30 gives two.
TEST_F(TimerCommands, ANamedStopEndsThatEntryAtTheInstantAskedForAndSplitsIt) {
  struct Case {
    const char* name;
    const char* start;
    const char* at;  // none: now
    // Compared only when nothing is split. The cases with two parts leave it empty, and their end
    // is worked out in the loop.
    const char* end;
    std::size_t parts;
  } cases[] = {
      {"idle since before midnight", "2025-03-10T22:00:00Z", "2025-03-10T23:40:00Z", "2025-03-10T23:40:00+00:00", 0},
      {"idle since after midnight: two days", "2025-03-10T22:00:00Z", "2025-03-11T00:30:00Z", "", 2},
      {"past the store's clock: now", "2025-03-10T22:00:00Z", "2025-03-11T05:00:00Z", "", 2},
      {"before the start: at the start", "2025-03-10T23:50:00Z", "2025-03-10T23:40:00Z", "2025-03-10T23:50:00+00:00",
       0},
      {"no instant: now", "2025-03-10T22:00:00Z", nullptr, "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM time_entries; DELETE FROM sync_queue");
    clock_.set(at(c.start));
    // Started before the other entry is inserted, because a start would stop that one too.
    const std::string id = start_task("trimmed");
    // Another running entry of the user's, as another device leaves one.
    exec(
        "INSERT INTO time_entries (id, user_id, task, start_time, is_running, updated_at, version) VALUES "
        "('other', 'user-a', 'b', '2025-03-10T21:00:00+00:00', 1, 'x', 1)");
    clock_.set(at("2025-03-11T01:00:00Z"));
    json::Value args = js(R"({"userId":"user-a"})");
    args["entryId"] = id;
    if (c.at) args["at"] = c.at;
    const json::Value stopped = ok("stop_timer", args);
    EXPECT_EQ(stopped["entry_id"], id);
    EXPECT_FALSE(stopped.contains("note")) << stopped;
    ASSERT_EQ(stopped["split_into"].size(), c.parts);
    EXPECT_EQ(entry(id)["is_running"], false);
    if (c.parts == 0) {
      EXPECT_EQ(entry(id)["end_time"], c.end);
    }
    if (c.parts == 2) {
      const json::Value last = entry(stopped["split_into"][1].get<std::string>());
      // Both texts have the same layout, so comparing them as text orders them by time. An instant
      // of 00:30 is kept, while 05:00 or none gives 01:00. The null test has to come first, as a
      // string view cannot be made from a null pointer.
      EXPECT_EQ(last["end_time"], c.at && std::string_view(c.at) < "2025-03-11T01:00:00Z"
                                      ? records::timestamp_text(at(c.at))
                                      : std::string("2025-03-11T01:00:00+00:00"));
      EXPECT_EQ(last["updated_at"], "2025-03-11T01:00:00+00:00") << "stamped when it was stopped";
    }
    EXPECT_EQ(entry("other")["is_running"], true) << "only the entry named";
  }
}

// A member gets the forbidden error for a colleague's entry, not "No running timer", and the
// refusal changes and queues nothing. With the role raised to owner the same arguments succeed,
// and the stop from 22:00 to 01:00 is split as usual.
TEST_F(TimerCommands, ANamedStopTakesAnotherPersonsEntryOnlyWithTheRightToChangeIt) {
  exec(
      "INSERT INTO workspaces (workspace_id, user_id, name, is_personal, is_default, role) VALUES "
      "('team', 'user-a', 'Team', 0, 0, 'member');"
      "INSERT INTO time_entries (id, user_id, workspace_id, created_by, task, start_time, is_running, updated_at, "
      "version) VALUES ('colleague', 'user-a', 'team', 'user-c', 'theirs', '2025-03-10T22:00:00+00:00', 1, 'x', 1)");
  clock_.set(at("2025-03-11T01:00:00Z"));
  const json::Value args = js(R"({"userId":"user-a","entryId":"colleague"})");
  EXPECT_EQ(error_of("stop_timer", args), state::tr("error.entry_forbidden"));
  EXPECT_EQ(entry("colleague")["is_running"], true);
  EXPECT_EQ(queued_actions(), std::vector<std::string>{});

  exec("UPDATE workspaces SET role = 'owner'");
  const json::Value stopped = ok("stop_timer", args);
  EXPECT_EQ(stopped["entry_id"], "colleague");
  ASSERT_EQ(stopped["split_into"].size(), 2u);
  for (const json::Value& id : stopped["split_into"]) {
    const json::Value part = entry(id.get<std::string>());
    EXPECT_EQ(part["created_by"], "user-c") << "the parts stay the colleague's";
    EXPECT_EQ(part["workspace_id"], "team");
  }
  EXPECT_EQ(queued_actions(), (std::vector<std::string>{"time_entry/update", "time_entry/delete", "time_entry/create",
                                                        "time_entry/create"}));
  // Stopped once: a second stop finds it no longer running.
  EXPECT_EQ(error_of("stop_timer", args), "No running timer");
}

// An unknown entry id must not be taken as no id at all, which would stop the timer that is
// running.
TEST_F(TimerCommands, RefusalsOfANamedStop) {
  const std::string id = start_task("t");
  struct Case {
    const char* name;
    const char* args;
    const char* error;
  } cases[] = {
      {"an instant that does not read", R"({"userId":"user-a","at":"soon"})",
       "invalid args `at` for command `stop_timer`: "},
      {"no such entry", R"({"userId":"user-a","entryId":"none"})", "No running timer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Tests that the error begins with the expected text, because the end of the message about the
    // instant is left open.
    EXPECT_EQ(error_of("stop_timer", js(c.args)).rfind(c.error, 0), 0u) << error_of("stop_timer", js(c.args));
  }
  EXPECT_EQ(entry(id)["is_running"], true);
}

}  // namespace
}  // namespace th::commands::testing
