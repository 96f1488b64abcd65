// Sync wire records: writer goldens, round trips and the readers' error texts.
#include "records/wire.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "records/encoding.hpp"

namespace th::records {
namespace {

// Pins down the JSON form of the sync records in both directions. Sample records are written and
// compared with exact texts, then written and read back and compared as records, and faulty texts
// are read to compare the exact error. The small helpers turn text into a JSON value, a record
// into text, and a read result into a string that a table can hold. A text that fails to parse
// here is reported without stopping the test, which goes on with a default value.
json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << (value ? "" : value.error().text());
  return value ? *value : json::Value();
}

// Folds success and failure into one string, so that a table row needs a single comparison.
// "(read)" stands for success and differs from the error texts expected below.
template <class T>
std::string error_of(const Result<T>& result) {
  return result ? "(read)" : result.error().text();
}

// Drives the writer directly, with write_json picked by overload for the record's type. The golden
// tests go through json::record_text instead, so both ways of writing are exercised.
template <class T>
std::string text_of(const T& record) {
  json::Writer writer;
  write_json(writer, record);
  return writer.take();
}

// The values are positional, so a field added in the middle of the struct shifts those after it.
// The two neighbouring flags differ on purpose of comparison: false then true shows up if they are
// swapped. The settings name "notifications" before "a", while the golden text expects "a" first.
RemoteWorkspace full_workspace() {
  return RemoteWorkspace{"w1",
                         "Team",
                         false,
                         true,
                         "owner",
                         "#fff",
                         "2025-01-01T00:00:00+00:00",
                         parsed(R"({"notifications":{"fix":true},"a":[1,2.5]})"),
                         "2025-01-02T00:00:00+00:00"};
}

// No two values are alike, so two fields exchanged in the writer change the golden text.
RemoteMember full_member() {
  return RemoteMember{"u2", "bob", "b@x", "Bob B", "member", "#0f0", "Bobby", "active", "2025-01-03T00:00:00Z"};
}

// The two rates are a whole number held as a double and a very small one, 1e-7. Both must survive
// being written as text and read back without loss.
RemoteRef full_ref() {
  return RemoteRef{"p1",
                   "w1",
                   "Site",
                   "#00f",
                   true,
                   "c1",
                   true,
                   50.0,
                   1e-7,
                   "EUR",
                   "2025-01-01T00:00:00+00:00",
                   "2025-01-04T00:00:00+00:00"};
}

// Fields are set by name here, 25 of them, the same number the array-form error for RemoteEntry
// states. A new field should be set here too, or the round trip tests it only at its default.
RemoteEntry full_remote_entry() {
  RemoteEntry e;
  e.id = "e1";
  e.workspace_id = "w1";
  e.created_by = "u2";
  e.project_id = "p1";
  e.task = "Design";
  e.description = "d";
  e.start_time = "2025-03-09T14:05:00+00:00";
  e.end_time = "2025-03-09T15:05:00+00:00";
  e.is_billable = true;
  // The entry is running although it has an end time. The records only carry values, so the sample
  // need not describe a possible entry.
  e.is_running = true;
  e.archived = true;
  e.billable_rate = 12.5;
  e.billing_mode = "hourly";
  e.currency = "EUR";
  e.split_from_id = "e0";
  // Differs from split_from_id by one character, which is enough to show the two links being mixed
  // up.
  e.continued_from_id = "e00";
  e.client_id = "c1";
  e.client_ref_id = "c2";
  e.fix_requested = true;
  e.fix_request_text = "fix";
  e.fix_requested_by = "u1";
  e.version = 7;
  e.updated_at = "2025-03-09T15:05:00+00:00";
  e.deleted_at = "2025-03-10T00:00:00+00:00";
  e.tags = {"t1"};
  return e;
}

// Positional like the other samples, and long enough that the order needs care. The "{}" near the
// end is a text of two characters, not an empty initializer.
RemoteSettings full_remote_settings() {
  return RemoteSettings{"sunday", "12h",  "DD.MM.YYYY", "p1",  {"t1"}, true, 5,    "stop", true,
                        "start",  "task", 99.5,         "USD", "dark", 20,   "{}", "en",   "2025-03-09T15:05:00+00:00"};
}

// Holds just the two fields an entry cannot be read without; the rest keep their defaults. The
// start "s" is no time at all, which shows that the reader passes the text through without parsing
// it.
RemoteEntry bare_entry() {
  RemoteEntry e;
  e.id = "e1";
  e.start_time = "s";
  return e;
}

// The expected result for a member read from an object that gives only user_id: the other fields
// must equal those of a default record.
RemoteMember member_with_id(std::string id) {
  RemoteMember m;
  m.user_id = std::move(id);
  return m;
}

// The data object names "task" before "tag_ids", and the golden text expects them the other way
// round, as with the workspace settings.
TaskNotification full_notification() {
  return TaskNotification{"n1", "w1", "u2", "fix_resolved", "Done", parsed(R"({"task":"Design","tag_ids":["t1"]})"),
                          "e1", "Bob"};
}

// The default record shows the two kinds of emptiness: plain strings are written as "", while an
// absent color, archive time, settings or update time becomes null. Their keys stay in the text.
TEST(WireWriters, WorkspaceGoldens) {
  EXPECT_EQ(json::record_text(full_workspace()),
            R"({"id":"w1","name":"Team","is_personal":false,"is_default":true,"role":"owner","color":"#fff",)"
            R"("archived_at":"2025-01-01T00:00:00+00:00","settings":{"a":[1,2.5],"notifications":{"fix":true}},)"
            R"("updated_at":"2025-01-02T00:00:00+00:00"})");
  EXPECT_EQ(json::record_text(RemoteWorkspace{}),
            R"({"id":"","name":"","is_personal":false,"is_default":false,"role":"","color":null,)"
            R"("archived_at":null,"settings":null,"updated_at":null})");
  // A list of no records must still be an array, not null or an empty text.
  EXPECT_EQ(encode_result(std::vector<RemoteWorkspace>{}), "[]");
}

// The status of a default member is an empty string and not null, unlike its color, display name
// and last-seen time.
TEST(WireWriters, MemberGoldens) {
  EXPECT_EQ(json::record_text(full_member()),
            R"({"user_id":"u2","login":"bob","email":"b@x","full_name":"Bob B","role":"member","color":"#0f0",)"
            R"("display_name":"Bobby","status":"active","last_seen_at":"2025-01-03T00:00:00Z"})");
  EXPECT_EQ(json::record_text(RemoteMember{}),
            R"({"user_id":"","login":"","email":"","full_name":"","role":"","color":null,"display_name":null,)"
            R"("status":"","last_seen_at":null})");
}

// Writing uses actor_user_id and text. The names actor_id and task are understood when reading but
// do not appear in what is written.
TEST(WireWriters, NotificationGoldens) {
  EXPECT_EQ(json::record_text(full_notification()),
            R"({"id":"n1","workspace_id":"w1","actor_user_id":"u2","kind":"fix_resolved","text":"Done",)"
            R"("data":{"tag_ids":["t1"],"task":"Design"},"entry_id":"e1","actor_name":"Bob"})");
  EXPECT_EQ(json::record_text(TaskNotification{}),
            R"({"id":"","workspace_id":"","actor_user_id":"","kind":"","text":"","data":null,"entry_id":null,)"
            R"("actor_name":null})");
}

// The answers that wrap records: their keys in order, the ones said only
// when they hold something left out when they do not.
TEST(WireWriters, WrapperGoldens) {
  PushResponse wrote;
  wrote.applied = {"op2"};
  // The third value is the rejection's code, which the golden text expects after the reason.
  wrote.rejected = {{"op1", "forbidden", "missing_client"}};
  // Once set, the two revisions stand between "applied" and "rejected". In the default answer
  // their keys are missing altogether instead of being null.
  wrote.first_revision = 7;
  wrote.last_revision = 9;
  wrote.kept = PullResponse{};  // read only: never written
  // The revision key is written even when it is null, but visibility_reset appears only when true.
  // The empty page in the table shows both rules at once.
  PullResponse reset;
  reset.revision = 3;
  reset.visibility_reset = true;
  struct Case {
    const char* name;
    // Owns the text, because record_text's result would be gone after the row is built; the
    // expected side can be a view, as literals last.
    std::string text;
    std::string_view expected;
  } cases[] = {
      {"push answer without revisions", json::record_text(PushResponse{}), R"({"applied":[],"rejected":[]})"},
      {"push answer with revisions", json::record_text(wrote),
       R"({"applied":["op2"],"first_revision":7,"last_revision":9,)"
       R"("rejected":[{"id":"op1","reason":"forbidden","code":"missing_client"}]})"},
      {"empty pull page", json::record_text(PullResponse{}),
       R"({"clients":[],"projects":[],"tags":[],"time_entries":[],"user_settings":[],"server_time":null,)"
       R"("revision":null,"has_more":false})"},
      {"pull page with a visibility reset", json::record_text(reset),
       R"({"clients":[],"projects":[],"tags":[],"time_entries":[],"user_settings":[],"server_time":null,)"
       R"("revision":3,"has_more":false,"visibility_reset":true})"},
      {"sign-in answer", json::record_text(OnlineTokenResponse{"at", "rt", {"u1", "ann", "", "", std::nullopt}}),
       R"({"access_token":"at","refresh_token":"rt","user":{"id":"u1","login":"ann","email":"","full_name":"",)"
       R"("timezone":null}})"},
      {"team list", json::record_text(WorkspaceList{}), R"({"workspaces":[]})"},
      {"team list with teams left", json::record_text(WorkspaceList{{}, {"w9"}}),
       R"({"removed_from":["w9"],"workspaces":[]})"},
      {"notification list", json::record_text(NotificationList{}), R"({"notifications":[]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, c.expected);
  }
}

// Unlike the push answer, the status leaves no key out: empty lists are written as [] and absent
// times, error and note as null.
TEST(WireWriters, SyncStatusGoldens) {
  EXPECT_EQ(json::record_text(SyncStatus{}),
            R"({"online":false,"syncing":false,"pending":0,"progress_done":0,"progress_total":0,"last_push":null,)"
            R"("last_pull":null,"last_error":null,"last_applied":0,"last_rejected":0,"pull_merged":0,)"
            R"("needs_login":false,"workspaces_rev":0,"cycles":0,"workspaces_removed":[],"db_corrupt":false,)"
            R"("pull_merged_rev":0,"workspaces_kept":[],"clock_note":null,"workspaces_removed_from":[]})");
  // Twenty positional values. Neighbouring counters differ, such as 4, 1 and 9 for pending, done
  // and total, so exchanged counters show in the text. The removed-team lists hold the same name
  // and would not reveal a swap between themselves.
  SyncStatus s{true,
               true,
               4,
               1,
               9,
               "2025-01-01T00:00:00+00:00",
               "2025-01-01T00:00:01+00:00",
               "timed out",
               2,
               1,
               30,
               true,
               5,
               12,
               {"Old team"},
               true,
               7,
               json::Value::array({json::Value{{"entries", 3}, {"workspace", "Old team"}}}),
               "clock ahead",
               {"Old team"}};
  EXPECT_EQ(
      json::record_text(s),
      R"({"online":true,"syncing":true,"pending":4,"progress_done":1,"progress_total":9,)"
      R"("last_push":"2025-01-01T00:00:00+00:00","last_pull":"2025-01-01T00:00:01+00:00",)"
      R"("last_error":"timed out","last_applied":2,"last_rejected":1,"pull_merged":30,"needs_login":true,)"
      R"("workspaces_rev":5,"cycles":12,"workspaces_removed":["Old team"],"db_corrupt":true,)"
      R"("pull_merged_rev":7,"workspaces_kept":[{"entries":3,"workspace":"Old team"}],"clock_note":"clock ahead",)"
      R"("workspaces_removed_from":["Old team"]})");
}

// A notification as the sync server lists it (its own key names, empty
// columns as null) reads with its task, entry and actor; the desktop's own
// names still read.
TEST(WireReaders, NotificationsReadInTheServersFormAndTheDesktops) {
  const struct Case {
    const char* name;
    // A C string, so that the rows can be joined into a list text further down.
    const char* text;
    // The server's actor_id lands in the third place and its task in the fifth, the text. The kind
    // stays empty, as the server's form does not give one, and a null workspace reads as an empty
    // string.
    TaskNotification expected;
  } cases[] = {
      {"the server's form",
       R"({"id":"n1","workspace_id":"w1","entry_id":"e1","actor_id":"u2","actor_name":"Bob","task":"Design",)"
       R"("created_at":"2024-03-01T10:00:00+00:00"})",
       {"n1", "w1", "u2", "", "Design", nullptr, "e1", "Bob"}},
      {"the server's empty columns",
       R"({"id":"n1","workspace_id":null,"entry_id":null,"actor_id":null,"actor_name":null,"task":null,)"
       R"("created_at":"2024-03-01T10:00:00+00:00"})",
       {"n1"}},
      {"the desktop's names",
       R"({"id":"n1","actor_user_id":"u2","kind":"fix_rejected","text":"Write"})",
       {"n1", "", "u2", "fix_rejected", "Write"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = json::read_json<TaskNotification>(c.text);
    // Leaves the test on failure, since the next line dereferences the result.
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, c.expected);
  }
  // Puts the row with null columns first and the filled one second. The list reader must accept
  // the server's names inside its elements, keep their order and not let one element affect the
  // next.
  auto list = json::read_json<NotificationList>(std::string(R"({"notifications":[)") + cases[1].text + "," +
                                                cases[0].text + "]}");
  ASSERT_TRUE(list) << list.error().text();
  EXPECT_EQ(list->notifications, (std::vector<TaskNotification>{cases[1].expected, cases[0].expected}));
}

// A record's reader straight from text, as a callable to hand around.
template <class T>
constexpr auto text_reader = [](std::string_view text) { return json::read_json<T>(text); };

// Each record written and read back gives the same record, full and empty.
TEST(WireRecords, RoundTrips) {
  // A failed ASSERT inside the lambda returns from the lambda only, so the records after it are
  // still checked. The reader is passed in because the pull page has a function of its own.
  auto check = [](const auto& record, auto reader) {
    auto back = reader(text_of(record));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, record);
  };
  check(full_workspace(), text_reader<RemoteWorkspace>);
  // The default record tests that null comes back as an absent value and not as an empty string;
  // the two would compare unequal.
  check(RemoteWorkspace{}, text_reader<RemoteWorkspace>);
  check(full_ref(), text_reader<RemoteRef>);
  check(RemoteRef{"r1"}, text_reader<RemoteRef>);
  check(full_remote_entry(), text_reader<RemoteEntry>);
  check(bare_entry(), text_reader<RemoteEntry>);
  check(full_remote_settings(), text_reader<RemoteSettings>);
  check(RemoteSettings{}, text_reader<RemoteSettings>);
  // One rejection without a code and one with it, so both the absent and the present form are read
  // back.
  check(Rejection{"op1", "forbidden"}, text_reader<Rejection>);
  check(Rejection{"op1", "client_id_fkey: the project's client is not on the server", "missing_client"},
        text_reader<Rejection>);
  // The kept page is left unset: the writer drops it, so a record holding one could not come back
  // equal.
  check(PushResponse{{"op2", "op3"}, {{"op1", "forbidden"}}}, text_reader<PushResponse>);
  check(PushResponse{}, text_reader<PushResponse>);
  check(OnlineUser{"u1", "ann", "a@x", "Ann A", "Europe/Berlin"}, text_reader<OnlineUser>);
  check(OnlineTokenResponse{"at", "rt", {"u1", "", "", "", std::nullopt}}, text_reader<OnlineTokenResponse>);
  check(RefreshResponse{"at", "rt"}, text_reader<RefreshResponse>);
  check(full_notification(), text_reader<TaskNotification>);
  check(TaskNotification{"n1"}, text_reader<TaskNotification>);
  check(WorkspaceList{{full_workspace(), RemoteWorkspace{}}}, text_reader<WorkspaceList>);
  check(NotificationList{{full_notification()}}, text_reader<NotificationList>);
  // Clients and projects share one record type, so they get one and two elements; a reader that
  // mixed the lists up would fail the comparison.
  check(PullResponse{{full_ref()},
                     {full_ref(), RemoteRef{"p2"}},
                     {},
                     {full_remote_entry()},
                     {full_remote_settings()},
                     "2025-03-09T15:05:00+00:00",
                     42,
                     true},
        pull_response_from_json_text);
  check(PullResponse{}, pull_response_from_json_text);

  // Members are read from an already parsed JSON value, not from text, which covers that way into
  // the readers.
  for (const RemoteMember& member : {full_member(), RemoteMember{}}) {
    auto back = json::read_json<RemoteMember>(parsed(text_of(member)));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, member);
  }
}

TEST(WireReaders, LenientReads) {
  // The unknown key holds nested containers, so the reader has to skip a whole value, not just one
  // token, before it can finish the object.
  auto entry = json::read_json<RemoteEntry>(R"({"id":"e1","start_time":"s","extra":{"deep":[1,{"x":null}]}})");
  ASSERT_TRUE(entry) << entry.error().text();
  EXPECT_EQ(*entry, bare_entry());
  EXPECT_EQ(entry->task, "");
  EXPECT_EQ(entry->version, 0);

  // A settings key given as null and one left out must both read as absent, not as a JSON null
  // held in the field.
  for (std::string_view text : {R"({"id":"w1","settings":null})", R"({"id":"w1"})"}) {
    auto workspace = json::read_json<RemoteWorkspace>(text);
    ASSERT_TRUE(workspace) << workspace.error().text();
    EXPECT_FALSE(workspace->settings.has_value()) << text;
  }

  // An unknown key may even appear twice. Only keys the record knows are subject to the duplicate
  // error tested below.
  auto page = pull_response_from_json_text(R"({"revision":null,"user_settings":[],"unknown":1,"unknown":2})");
  ASSERT_TRUE(page) << page.error().text();
  EXPECT_EQ(*page, PullResponse{});

  // Settings have no required field, so an empty object is a complete record of defaults.
  auto settings = json::read_json<RemoteSettings>("{}");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->week_start, "");

  // The user belongs to the sign-in answer. A refresh answer carrying one still reads, with the
  // user skipped as an unknown key.
  auto refresh = json::read_json<RefreshResponse>(R"({"access_token":"a","refresh_token":"r","user":{"id":"u1"}})");
  ASSERT_TRUE(refresh) << refresh.error().text();
  EXPECT_EQ(*refresh, (RefreshResponse{"a", "r"}));

  // A record may also come as an array, its elements taken in field order: "a" is the access token
  // and "r" the refresh token.
  auto from_array = json::read_json<RefreshResponse>(R"(["a","r"])");
  ASSERT_TRUE(from_array) << from_array.error().text();
  EXPECT_EQ(*from_array, (RefreshResponse{"a", "r"}));

  // An empty array is accepted where all fields have defaults. A Rejection, which needs its id,
  // fails on the same text with length 0.
  auto push = json::read_json<PushResponse>("[]");
  ASSERT_TRUE(push);
  EXPECT_EQ(*push, PushResponse{});

  // With neither task nor text given, the text stays empty; data that is not given is a JSON null.
  auto notification = json::read_json<TaskNotification>(
      R"({"id":"n1","workspace_id":"w1","entry_id":"e1","actor_id":"u2","actor_name":"Bob","created_at":"t"})");
  ASSERT_TRUE(notification) << notification.error().text();
  EXPECT_EQ(*notification, (TaskNotification{"n1", "w1", "u2", "", "", nullptr, "e1", "Bob"}));
  EXPECT_TRUE(notification->data.is_null());

  auto member = json::read_json<RemoteMember>(parsed(R"({"user_id":"u1","avatar":{"url":"x"},"joined":[1]})"));
  ASSERT_TRUE(member) << member.error().text();
  EXPECT_EQ(*member, member_with_id("u1"));

  // The empty object counts as a member too, since user_id is not required, hence two elements.
  auto members = json::reader_for<RemoteMember>().read_list(parsed(R"([{"user_id":"u1"},{}])"));
  ASSERT_TRUE(members) << members.error().text();
  EXPECT_EQ(members->size(), 2u);
}

TEST(WireReaders, ErrorTexts) {
  using Reader = std::function<std::string(std::string_view)>;
  // The readers return results of different types. Wrapping each one into a function from text to
  // error string lets a single table hold them all.
  auto of = [](auto reader) -> Reader { return [reader](std::string_view text) { return error_of(reader(text)); }; };
  const Reader workspace = of(text_reader<RemoteWorkspace>);
  const Reader ref = of(text_reader<RemoteRef>);
  const Reader entry = of(text_reader<RemoteEntry>);
  const Reader settings = of(text_reader<RemoteSettings>);
  const Reader pull = of(pull_response_from_json_text);
  const Reader rejection = of(text_reader<Rejection>);
  const Reader push = of(text_reader<PushResponse>);
  const Reader user = of(text_reader<OnlineUser>);
  const Reader token = of(text_reader<OnlineTokenResponse>);
  const Reader refresh = of(text_reader<RefreshResponse>);
  const Reader notification = of(text_reader<TaskNotification>);
  const Reader workspaces = of(text_reader<WorkspaceList>);
  const Reader notifications = of(text_reader<NotificationList>);
  // Goes through a parsed value, so the member rows test the errors of reading from a value. Their
  // texts must therefore be valid JSON, or parsed itself reports a failure.
  const Reader member = [](std::string_view text) { return error_of(json::read_json<RemoteMember>(parsed(text))); };

  struct Case {
    const char* name;
    // Refers to the readers declared above, which outlive the table, and so avoids copying a
    // std::function into each row.
    const Reader& read;
    // In short arrays the length in the error need not be the number of elements given. The entry
    // ["e1"] reports 6 and not 1, because optional fields are passed over until a required one is
    // missing. In arrays that are too long it is the full count: three elements for a refresh
    // answer report 3.
    std::string_view text;
    // A number of the wrong kind and one out of range differ in wording. 2.5 for a revision is an
    // "invalid type", while 9223372036854775808, one more than the largest signed 64-bit value, is
    // an "invalid value".
    std::string_view error;
  } cases[] = {
      // The texts that name each record.
      {"workspace given null", workspace, "null", "invalid type: null, expected struct RemoteWorkspace"},
      {"member given a number", member, "5", "invalid type: integer `5`, expected struct RemoteMember"},
      {"ref given a string", ref, R"("r")", "invalid type: string \"r\", expected struct RemoteRef"},
      {"entry given a boolean", entry, "true", "invalid type: boolean `true`, expected struct RemoteEntry"},
      {"settings given null", settings, "null", "invalid type: null, expected struct RemoteSettings"},
      {"pull given null", pull, "null", "invalid type: null, expected struct PullResponse"},
      {"push given a number", push, "1.5", "invalid type: floating point `1.5`, expected struct PushResponse"},
      {"rejection given null", rejection, "null", "invalid type: null, expected struct Rejection"},
      {"user given null", user, "null", "invalid type: null, expected struct OnlineUser"},
      {"token given null", token, "null", "invalid type: null, expected struct OnlineTokenResponse"},
      {"refresh given null", refresh, "null", "invalid type: null, expected struct RefreshResponse"},
      {"notification given null", notification, "null", "invalid type: null, expected struct TaskNotification"},
      {"workspace list given null", workspaces, "null", "invalid type: null, expected struct W"},
      {"notification list given null", notifications, "null", "invalid type: null, expected struct R"},
      // Required fields, in table order.
      {"ref without id", ref, R"({"name":"x"})", "missing field `id`"},
      {"entry without either", entry, "{}", "missing field `id`"},
      {"entry without start", entry, R"({"id":"e1"})", "missing field `start_time`"},
      {"rejection without id", rejection, R"({"reason":"x"})", "missing field `id`"},
      {"token from empty object", token, "{}", "missing field `access_token`"},
      {"token without user", token, R"({"access_token":"a","refresh_token":"r"})", "missing field `user`"},
      {"user inside token without id", token, R"({"access_token":"a","refresh_token":"r","user":{}})",
       "missing field `id`"},
      {"refresh without access", refresh, R"({"refresh_token":"r"})", "missing field `access_token`"},
      {"user without id", user, R"({"login":"x"})", "missing field `id`"},
      {"notification without id", notification, "{}", "missing field `id`"},
      // Array forms too short.
      {"ref empty array", ref, "[]", "invalid length 0, expected struct RemoteRef with 12 elements"},
      {"entry one element", entry, R"(["e1"])", "invalid length 6, expected struct RemoteEntry with 25 elements"},
      {"rejection empty array", rejection, "[]", "invalid length 0, expected struct Rejection with 3 elements"},
      {"token two elements", token, R"(["a","r"])",
       "invalid length 2, expected struct OnlineTokenResponse with 3 elements"},
      {"user empty array", user, "[]", "invalid length 0, expected struct OnlineUser with 5 elements"},
      {"refresh one element", refresh, R"(["a"])", "invalid length 1, expected struct RefreshResponse with 2 elements"},
      {"notification empty array", notification, "[]",
       "invalid length 0, expected struct TaskNotification with 10 elements"},
      // Array forms too long, read from text.
      {"refresh three elements", refresh, R"(["a","r","x"])", "invalid length 3, expected fewer elements in array"},
      {"rejection four elements", rejection, R"(["a","r","c","x"])",
       "invalid length 4, expected fewer elements in array"},
      // A known key twice.
      {"rejection id twice", rejection, R"({"id":"a","id":"b"})", "duplicate field `id`"},
      {"workspace name twice", workspace, R"({"name":"a","x":1,"name":"b"})", "duplicate field `name`"},
      {"nested ref id twice", pull, R"({"clients":[{"id":"a","id":"b"}]})", "duplicate field `id`"},
      {"page key twice", pull, R"({"has_more":true,"has_more":false})", "duplicate field `has_more`"},
      {"notification data twice", notification, R"({"id":"n","data":1,"data":2})", "duplicate field `data`"},
      // Wrong kinds of values.
      {"settings list null", pull, R"({"user_settings":null})", "invalid type: null, expected a sequence"},
      {"settings list an object", pull, R"({"user_settings":{}})", "invalid type: map, expected a sequence"},
      {"has_more null", pull, R"({"has_more":null})", "invalid type: null, expected a boolean"},
      {"revision with a fraction", pull, R"({"revision":2.5})", "invalid type: floating point `2.5`, expected i64"},
      {"entry inside a page without id", pull, R"({"time_entries":[{"start_time":"s"}]})", "missing field `id`"},
      {"applied numbers", push, R"({"applied":[1]})", "invalid type: integer `1`, expected a string"},
      {"is_personal a number", workspace, R"({"is_personal":1})", "invalid type: integer `1`, expected a boolean"},
      {"login null", user, R"({"id":"u","login":null})", "invalid type: null, expected a string"},
      {"version with a fraction", entry, R"({"id":"e","start_time":"s","version":2.5})",
       "invalid type: floating point `2.5`, expected i64"},
      {"version too large", entry, R"({"id":"e","start_time":"s","version":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"rate a string", ref, R"({"id":"r","hourly_rate":"5"})", "invalid type: string \"5\", expected f64"},
      // The server's empty columns arrive as null and read (above); another type does not.
      {"notification workspace a number", notifications, R"({"notifications":[{"id":"n","workspace_id":7}]})",
       "invalid type: integer `7`, expected a string"},
      {"member login null", member, R"({"login":null})", "invalid type: null, expected a string"},
      {"member given an array of a number", member, "[1]", "invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the whole message, so changed wording fails here even when the reader still rejects
    // the text.
    EXPECT_EQ(c.read(c.text), c.error);
  }
}

// A single member object is not taken as a list of one. A bad element fails the whole list, and
// the message is the element's own, without its position.
TEST(WireReaders, MembersListMustBeAnArrayOfMembers) {
  EXPECT_EQ(error_of(json::reader_for<RemoteMember>().read_list(parsed(R"({"user_id":"u1"})"))),
            "invalid type: map, expected a sequence");
  EXPECT_EQ(error_of(json::reader_for<RemoteMember>().read_list(parsed(R"([{"user_id":"u1"},{"role":5}])"))),
            "invalid type: integer `5`, expected a string");
}

// Finds the limit from both sides, with the last depth that reads and the first that does not.
TEST(WireReaders, NestingDepth) {
  // The answer's own object is the first level; data's containers add to it.
  auto nested = [](int levels) {
    std::string text = R"({"id":"n","data":)";
    // Builds the brackets as two runs, so that a depth of 2 gives {"id":"n","data":[[]]}, three
    // levels in all.
    text += std::string(static_cast<std::size_t>(levels), '[');
    text += std::string(static_cast<std::size_t>(levels), ']');
    text += "}";
    return text;
  };
  // 126 arrays and the outer object make 127 levels, which still read. One array more makes 128
  // and must give an error, not a deeper recursion.
  EXPECT_EQ(error_of(json::read_json<TaskNotification>(nested(126))), "(read)");
  EXPECT_EQ(error_of(json::read_json<TaskNotification>(nested(127))), "recursion limit exceeded");
}

// Only the fact of failure is checked, not the wording. The texts cover empty input, input cut
// short, trailing commas, a byte that is not UTF-8 and text after a finished object.
TEST(WireReaders, MalformedTextNeverCrashes) {
  for (std::string_view text : {"", " ", "{", R"({"id":)", R"({"id":"a",})", "[1,]", "\xff", R"({"id":"a"} x)"}) {
    SCOPED_TRACE(std::string(text));
    EXPECT_NE(error_of(json::read_json<Rejection>(text)), "(read)");
    // The pull page has no required fields and skips unknown keys, so {"id":"a"} alone would read.
    // In the last text it is the trailing "x" that must make it fail.
    EXPECT_NE(error_of(pull_response_from_json_text(text)), "(read)");
  }
}

}  // namespace
}  // namespace th::records
