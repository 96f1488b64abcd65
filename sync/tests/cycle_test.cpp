// The cycle's steps against a real store file and a scripted server: dropped failures, paging, workspaces, notifications.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "state/messages.hpp"
#include "store/database.hpp"
#include "store/sql.hpp"
#include "store/sync_bookkeeping.hpp"
#include "store/sync_queue.hpp"
#include "store/time_entries.hpp"
#include "store/workspaces.hpp"
#include "sync/cycle.hpp"
#include "sync/detail/page_fetcher.hpp"
#include "test_support/temp_folder.hpp"

namespace th::sync {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBase = "http://127.0.0.1:9/api/v1";

HttpResponse answer(int status, const json::Value& body) {
  HttpResponse response;
  response.status = status;
  response.body = json::write(body);
  return response;
}

// A pull page as the server writes it: keys in byte order, the cursor at the end.
HttpResponse server_page(const std::string& entries, std::int64_t revision, bool more) {
  HttpResponse response;
  response.status = 200;
  response.body = R"({"clients":[],"projects":[],"tags":[],"time_entries":[)" + entries +
                  R"(],"user_settings":[],"server_time":"2024-05-01T12:00:00+00:00","revision":)" +
                  std::to_string(revision) + (more ? R"(,"has_more":true})" : R"(,"has_more":false})");
  return response;
}

std::string server_entry(const std::string& id, const std::string& task = "Fine") {
  return R"({"id":")" + id + R"(","task":")" + task +
         R"(","start_time":"2024-03-01T09:00:00+00:00","updated_at":"2024-03-01T10:00:00+00:00",)"
         R"("version":1})";
}

// The since_revision of a pull request's address.
std::int64_t asked_cursor(const HttpRequest& request) {
  const std::string_view key = "since_revision=";
  const std::size_t at = request.url.find(key) + key.size();
  return std::stoll(request.url.substr(at, request.url.find('&', at) - at));
}

// Answers by "METHOD /route" (the query cut off); keeps every request line with its query.
class ScriptedServer final : public Transport {
 public:
  using Handler = std::function<Result<HttpResponse>(const HttpRequest& request)>;
  Result<HttpResponse> send(const HttpRequest& request) override {
    std::lock_guard lock(mutex_);
    std::string path = request.url.substr(kBase.size());
    static const char* names[] = {"GET", "POST", "PUT", "PATCH", "DELETE"};
    const std::string method = names[static_cast<int>(request.method)];
    lines.push_back(method + " " + path);
    std::string route = method + " " + path.substr(0, path.find('?'));
    auto found = handlers.find(route);
    if (found == handlers.end()) return answer(404, json::Value{{"error", "not_found"}});
    return found->second(request);
  }
  int count(const std::string& prefix) {
    int n = 0;
    for (const std::string& line : lines) n += line.starts_with(prefix) ? 1 : 0;
    return n;
  }

  std::map<std::string, Handler> handlers;
  std::vector<std::string> lines;

 private:
  std::mutex mutex_;
};

records::RemoteWorkspace workspace(const std::string& id, const std::string& name, bool personal) {
  records::RemoteWorkspace w;
  w.id = id;
  w.name = name;
  w.is_personal = personal;
  w.is_default = personal;
  w.role = "owner";
  return w;
}

json::Value workspace_json(const std::string& id, const std::string& name, bool personal) {
  return json::Value{
      {"id", id}, {"name", name}, {"is_personal", personal}, {"is_default", personal}, {"role", "owner"}};
}

class Cycle : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = th::test_support::make_private_folder("th_cycle");
    db_ = std::move(*store::open_database(folder_ / "tallyhour.db"));
    db_.set_sync_queuing(store::SyncQueuing::on);
    context_.db_path = folder_ / "tallyhour.db";
    context_.sync_settings = std::make_shared<store::Guarded<state::SyncSettings>>();
    context_.sync_settings->lock()->api_base = std::string(kBase);
    context_.sync_settings->lock()->calm = false;
    context_.session = std::make_shared<store::Guarded<std::optional<state::OnlineSession>>>();
    *context_.session->lock() = state::OnlineSession{"u1", "token"};
    server_ = std::make_shared<ScriptedServer>();
    use_http_agents(server_, server_);
    server_->handlers["GET /workspaces"] = [](const HttpRequest&) {
      return answer(200, json::Value{{"workspaces", {workspace_json("ws-personal", "Mine", true)}}});
    };
    server_->handlers["POST /sync/push"] = [](const HttpRequest& request) {
      json::Value body = *json::parse(*request.json_body);
      json::Value applied = json::Value::array();
      for (const json::Value& entry : body["entries"]) applied.push_back(entry["id"]);
      return answer(200, json::Value{{"applied", applied}});
    };
    server_->handlers["GET /sync/pull"] = [](const HttpRequest&) {
      return answer(200,
                    json::Value{{"revision", 0}, {"has_more", false}, {"server_time", "2024-05-01T12:00:00+00:00"}});
    };
    server_->handlers["GET /notifications"] = [](const HttpRequest&) {
      return answer(200, json::Value{{"notifications", json::Value::array()}});
    };
  }
  void TearDown() override {
    use_http_agents(nullptr, nullptr);
    db_ = store::Connection();
    th::test_support::remove_folder(folder_);
  }

  Status cycle() { return run_sync_cycle(context_, status_, context_.db_path, "u1", notifications_); }
  records::SyncStatus status() { return *status_.lock(); }

  fs::path folder_;
  store::Connection db_;
  WorkerContext context_;
  std::shared_ptr<ScriptedServer> server_;
  store::Guarded<records::SyncStatus> status_;
  store::Guarded<std::vector<records::TaskNotification>> notifications_;
};

TEST_F(Cycle, FailedWorkspaceListSendsNoRenameButPushesAndPulls) {
  ASSERT_TRUE(store::replace_workspaces_cache(db_, "u1", {workspace("ws-personal", "Mine", true)}));
  ASSERT_TRUE(store::store_workspace_meta(db_, "u1", "ws-personal", "Renamed", ""));
  ASSERT_TRUE(store::enqueue_sync_op(db_, "u1", "tag", "create", R"({"id":"t1"})"));
  server_->handlers["GET /workspaces"] = [](const HttpRequest&) { return answer(500, json::Value::object()); };
  server_->handlers["PATCH /workspaces/ws-personal"] = [](const HttpRequest&) { return answer(200, {}); };

  ASSERT_TRUE(cycle());
  EXPECT_EQ(server_->count("PATCH"), 0);
  EXPECT_EQ(server_->count("POST /sync/push"), 1);
  EXPECT_EQ(server_->count("GET /sync/pull"), 1);
  records::SyncStatus after = status();
  EXPECT_EQ(after.workspaces_rev, 0);
  EXPECT_EQ(after.last_applied, 1);
  EXPECT_EQ(after.last_pull, "2024-05-01T12:00:00+00:00");
  EXPECT_EQ(store::load_workspace_updates(db_, "u1")->size(), 1u) << "the rename waits";
}

TEST_F(Cycle, RenameIsSentOnlyForListedWorkspacesAndDroppedOnceAccepted) {
  server_->handlers["GET /workspaces"] = [](const HttpRequest&) {
    return answer(
        200, json::Value{{"workspaces",
                          {workspace_json("ws-personal", "Mine", true), workspace_json("ws-team", "Team", false)}}});
  };
  std::vector<json::Value> bodies;
  server_->handlers["PATCH /workspaces/ws-team"] = [&](const HttpRequest& request) {
    bodies.push_back(*json::parse(*request.json_body));
    return answer(200, {});
  };
  ASSERT_TRUE(store::replace_workspaces_cache(
      db_, "u1", {workspace("ws-personal", "Mine", true), workspace("ws-team", "Team", false)}));
  ASSERT_TRUE(store::store_workspace_meta(db_, "u1", "ws-team", "Crew", ""));
  ASSERT_TRUE(store::store_workspace_meta(db_, "u1", "ws-unknown", "Nobody", "#fff"));
  ASSERT_TRUE(cycle());
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0], (json::Value{{"name", "Crew"}})) << "no colour when it is empty";
  auto left = store::load_workspace_updates(db_, "u1");
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].workspace_id, "ws-unknown");
}

TEST_F(Cycle, GoneTeamWorkspaceIsRemovedAndListed) {
  ASSERT_TRUE(store::replace_workspaces_cache(
      db_, "u1", {workspace("ws-personal", "Mine", true), workspace("ws-old", "Old team", false)}));
  records::TimeEntry entry;
  // Another member's entry, with a change of it queued here: it goes with the team.
  entry.id = "in-old";
  entry.user_id = "u1";
  entry.created_by = "u2";
  entry.workspace_id = "ws-old";
  entry.task = "Gone";
  entry.start_time = "2024-03-01T09:00:00+00:00";
  entry.updated_at = "2024-03-01T09:00:00+00:00";
  ASSERT_TRUE(store::insert_entry_row(db_, entry));

  ASSERT_TRUE(cycle());
  records::SyncStatus after = status();
  EXPECT_EQ(after.workspaces_removed, std::vector<std::string>{"Old team"});
  EXPECT_EQ(after.workspaces_rev, 1);
  EXPECT_FALSE(store::load_entry(db_, "u1", "in-old").value().has_value());
  EXPECT_EQ(server_->count("POST /sync/push"), 0) << "its queued create went with it";
}

// What the server says of its database and run decides whether the rows the
// user may change go again and the pull starts over. The stored cursor is 15.
TEST_F(Cycle, AServerThatWentBackGetsTheUsersOwnRowsAgain) {
  const json::Value no_run = nullptr;
  struct Case {
    const char* name;
    std::optional<store::SyncOrigin> stored;
    int status;  // of the origin answer
    json::Value answer;
    bool went_back;
  } cases[] = {
      {"a server without the route", std::nullopt, 404, json::Value::object(), false},
      {"an answer without an id", std::nullopt, 200, json::Value{{"revision", 3}}, false},
      {"first sight of an id, the counter past the cursor", std::nullopt, 200,
       json::Value{{"database_id", "d1"}, {"kept_revision", no_run}, {"revision", 20}, {"run", "r1"}}, false},
      {"first sight of an id, the counter below the cursor", std::nullopt, 200,
       json::Value{{"database_id", "d1"}, {"kept_revision", no_run}, {"revision", 9}, {"run", "r1"}}, true},
      {"the same run", store::SyncOrigin{"d1", "r1", 15}, 200,
       json::Value{{"database_id", "d1"}, {"kept_revision", 15}, {"revision", 15}, {"run", "r1"}}, false},
      {"a restart after all that was seen", store::SyncOrigin{"d1", "r1", 15}, 200,
       json::Value{{"database_id", "d1"}, {"kept_revision", 15}, {"revision", 40}, {"run", "r2"}}, false},
      {"a copy from before the last change seen", store::SyncOrigin{"d1", "r1", 15}, 200,
       json::Value{{"database_id", "d1"}, {"kept_revision", 12}, {"revision", 40}, {"run", "r3"}}, true},
      {"a copy that never knew the run", store::SyncOrigin{"d1", "r1", 15}, 200,
       json::Value{{"database_id", "d1"}, {"kept_revision", no_run}, {"revision", 40}, {"run", "r3"}}, true},
      {"another database", store::SyncOrigin{"d1", "r1", 15}, 200,
       json::Value{{"database_id", "d2"}, {"kept_revision", no_run}, {"revision", 40}, {"run", "r9"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* sql : {"DELETE FROM sync_origins", "DELETE FROM sync_queue", "DELETE FROM time_entries",
                            "DELETE FROM sync_revisions"}) {
      ASSERT_TRUE(store::execute(db_, sql));
    }
    records::RemoteWorkspace member_of = workspace("ws-member", "Member of", false);
    member_of.role = "member";
    ASSERT_TRUE(store::replace_workspaces_cache(
        db_, "u1", {workspace("ws-personal", "Mine", true), workspace("ws-owned", "Owned", false), member_of}));
    ASSERT_TRUE(store::execute(
        db_,
        "INSERT INTO time_entries (id, user_id, workspace_id, created_by, task, start_time, updated_at, is_synced) "
        "VALUES ('mine', 'u1', 'ws-personal', 'u1', 'Mine', 's', 'u', 1), ('theirs', 'u1', 'ws-member', 'u2', "
        "'Theirs', 's', 'u', 1), ('members', 'u1', 'ws-owned', 'u2', 'A member''s', 's', 'u', 1)"));
    ASSERT_TRUE(store::store_last_revision(db_, "u1", "ws-personal", 15));
    if (c.stored) {
      ASSERT_TRUE(store::store_sync_origin(db_, "u1", *c.stored));
    }
    server_->handlers["GET /workspaces"] = [](const HttpRequest&) {
      json::Value member_of = workspace_json("ws-member", "Member of", false);
      member_of["role"] = "member";
      return answer(200, json::Value{{"workspaces",
                                      {workspace_json("ws-personal", "Mine", true),
                                       workspace_json("ws-owned", "Owned", false), member_of}}});
    };
    std::string asked;
    server_->handlers["GET /sync/origin"] = [&](const HttpRequest& request) {
      asked = request.url;
      return answer(c.status, c.answer);
    };
    std::string pushed;
    server_->handlers["POST /sync/push"] = [&](const HttpRequest& request) {
      json::Value body = *json::parse(*request.json_body);
      json::Value applied = json::Value::array();
      for (const json::Value& entry : body["entries"]) applied.push_back(entry["id"]);
      pushed += json::write(body);
      return answer(200, json::Value{{"applied", applied}});
    };
    server_->lines.clear();

    ASSERT_TRUE(cycle());
    EXPECT_EQ(asked.ends_with("?since_run=r1"), c.stored.has_value()) << asked;
    // What the user may change goes again, a member's entry of a team the
    // user owns too, and the settings; another's entry of a team where the
    // user is a member does not.
    EXPECT_EQ(pushed.find("\"mine\"") != std::string::npos, c.went_back) << pushed;
    EXPECT_EQ(pushed.find("\"members\"") != std::string::npos, c.went_back) << pushed;
    EXPECT_EQ(pushed.find("\"theirs\""), std::string::npos) << pushed;
    EXPECT_EQ(pushed.find("\"settings\"") != std::string::npos, c.went_back) << pushed;
    const auto pull = std::find_if(server_->lines.begin(), server_->lines.end(),
                                   [](const std::string& line) { return line.starts_with("GET /sync/pull"); });
    ASSERT_NE(pull, server_->lines.end());
    EXPECT_EQ(pull->find("since_revision=0") != std::string::npos, c.went_back) << *pull;
    const auto origin = store::load_sync_origin(db_, "u1").value();
    if (c.answer.contains("run")) {
      ASSERT_TRUE(origin.has_value());
      EXPECT_EQ(origin->run_id, c.answer["run"].get<std::string>());
    } else {
      EXPECT_EQ(origin, c.stored);
    }
  }
}

TEST_F(Cycle, RemovedNamesOutliveALaterCycleThatChangesNothing) {
  ASSERT_TRUE(store::replace_workspaces_cache(
      db_, "u1", {workspace("ws-personal", "Mine", true), workspace("ws-old", "Old team", false)}));
  ASSERT_TRUE(cycle());
  ASSERT_TRUE(cycle()) << "a wake or sync now before the interface polls";
  EXPECT_EQ(status().workspaces_removed, std::vector<std::string>{"Old team"});
  EXPECT_EQ(status().workspaces_rev, 1);
}

TEST_F(Cycle, ChangedWorkspaceRaisesTheRevisionOnce) {
  records::RemoteWorkspace team = workspace("ws-team", "Team", false);
  team.role = "member";
  ASSERT_TRUE(store::replace_workspaces_cache(db_, "u1", {workspace("ws-personal", "Mine", true), team}));
  struct Case {
    const char* name;
    json::Value team;
    std::int64_t rev;
  } cases[] = {
      {"the same list changes nothing", workspace_json("ws-team", "Team", false), 0},
      {"a new role", workspace_json("ws-team", "Team", false), 1},
      {"the same again", workspace_json("ws-team", "Team", false), 1},
      {"only the stamp moved", workspace_json("ws-team", "Team", false), 1},
      {"a new name", workspace_json("ws-team", "Crew", false), 2},
      {"archived", workspace_json("ws-team", "Crew", false), 3},
  };
  cases[0].team["role"] = "member";
  for (std::size_t i = 1; i < std::size(cases); ++i) cases[i].team["role"] = "observer";
  cases[3].team["updated_at"] = "2024-05-01T12:00:00+00:00";
  cases[5].team["archived_at"] = "2024-05-02T12:00:00+00:00";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->handlers["GET /workspaces"] =
        [list = json::Value{{"workspaces", {workspace_json("ws-personal", "Mine", true), c.team}}}](
            const HttpRequest&) { return answer(200, list); };
    ASSERT_TRUE(cycle());
    EXPECT_EQ(status().workspaces_rev, c.rev);
    EXPECT_TRUE(status().workspaces_removed.empty());
  }
}

TEST_F(Cycle, MergingPullsAreCountedPastAQuietCycle) {
  const json::Value tag_page{
      {"revision", 4},
      {"has_more", false},
      {"server_time", "2024-05-01T12:00:00+00:00"},
      {"tags", {{{"id", "t-far"}, {"name", "From afar"}, {"updated_at", "2024-05-01T11:00:00+00:00"}}}}};
  const json::Value quiet_page{{"revision", 4}, {"has_more", false}, {"server_time", "2024-05-01T12:01:00+00:00"}};
  const json::Value renamed_page{
      {"revision", 5},
      {"has_more", false},
      {"server_time", "2024-05-01T12:02:00+00:00"},
      {"tags", {{{"id", "t-far"}, {"name", "Renamed"}, {"updated_at", "2024-05-01T12:02:00+00:00"}}}}};
  struct Step {
    const char* name;
    const json::Value* page;
    std::int64_t merged;
    std::int64_t rev;
  } steps[] = {
      {"a pull that merged a row", &tag_page, 1, 1},
      {"a quiet cycle before the interface polls", &quiet_page, 0, 1},
      {"the same page again merges nothing", &tag_page, 0, 1},
      {"the next merge", &renamed_page, 1, 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    server_->handlers["GET /sync/pull"] = [&](const HttpRequest&) { return answer(200, *step.page); };
    ASSERT_TRUE(cycle());
    EXPECT_EQ(status().pull_merged, step.merged);
    EXPECT_EQ(status().pull_merged_rev, step.rev);
  }
}

TEST_F(Cycle, PagingStopsWhenTheRevisionStopsMoving) {
  struct Case {
    const char* name;
    std::vector<json::Value> pages;
    std::vector<std::string> requests;
    std::int64_t stored;
    std::string last_pull;
  } cases[] = {
      {"pages until has_more is false",
       {json::Value{{"revision", 5}, {"has_more", true}, {"server_time", "2024-05-01T12:00:00+00:00"}},
        json::Value{{"revision", 9}, {"has_more", false}}},
       {"GET /sync/pull?since_revision=0&workspace_id=ws-personal",
        "GET /sync/pull?since_revision=5&workspace_id=ws-personal"},
       9,
       "2024-05-01T12:00:00+00:00"},
      {"a revision that does not grow ends the paging",
       {json::Value{{"revision", 9}, {"has_more", true}, {"server_time", "2024-05-02T12:00:00+00:00"}}},
       {"GET /sync/pull?since_revision=9&workspace_id=ws-personal"},
       9,
       "2024-05-02T12:00:00+00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t next = 0;
    server_->lines.clear();
    server_->handlers["GET /sync/pull"] = [&](const HttpRequest&) { return answer(200, c.pages[next++]); };
    ASSERT_TRUE(cycle());
    std::vector<std::string> pulls;
    for (const std::string& line : server_->lines) {
      if (line.starts_with("GET /sync/pull")) pulls.push_back(line);
    }
    EXPECT_EQ(pulls, c.requests);
    EXPECT_EQ(store::load_last_revision(db_, "u1", "ws-personal").value(), c.stored);
    EXPECT_EQ(status().last_pull, c.last_pull);
  }
}

TEST(NextPullCursor, ReadsOnlyThePagesOwnMembers) {
  struct Case {
    const char* name;
    std::string_view text;
    std::int64_t since;
    std::optional<std::int64_t> cursor;
  } cases[] = {
      {"the server's own order",
       R"({"clients":[],"has_more":true,"projects":[],"revision":42,"server_time":"x","tags":[]})", 3, 42},
      {"a cursor of several digits",
       R"({"clients":[],"has_more":true,"projects":[],"revision":4217,"server_time":"x","tags":[]})", 3, 4217},
      {"trailing white space", "{\"revision\":42,\"has_more\":true}\r\n", 3, 42},
      {"the last page asks for nothing more", R"({"revision":42,"has_more":false})", 3, std::nullopt},
      {"a cursor that does not move", R"({"revision":42,"has_more":true})", 42, std::nullopt},
      {"the look-alikes inside rows",
       R"({"clients":[{"has_more":true,"name":"\"revision\":9","revision":9}],"has_more":false})", 3, std::nullopt},
      {"a row's text that looks like the members",
       R"({"clients":[{"name":"x\",\"has_more\":true,\"revision\":9"}],"has_more":false,"revision":5})", 3,
       std::nullopt},
      {"spaces between the tokens", R"({"revision": 42, "has_more": true})", 3, std::nullopt},
      {"no digits", R"({"revision":"42","has_more":true})", 3, std::nullopt},
      {"a negative cursor", R"({"revision":-42,"has_more":true})", -100, std::nullopt},
      {"too large for a cursor", R"({"revision":99999999999999999999,"has_more":true})", 3, std::nullopt},
      {"a key that only ends in revision", R"({"xrevision":42,"has_more":true})", 3, std::nullopt},
      {"empty", "", 3, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(next_pull_cursor(c.text, c.since), c.cursor);
    // Told in two pieces cut anywhere, the reader never guesses from a
    // member cut off (a number's first digits) and ends where the whole text does.
    for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      PullCursorReader reader(c.since);
      reader.add(c.text.substr(0, cut));
      if (reader.cursor()) {
        EXPECT_EQ(reader.cursor(), c.cursor);
      }
      reader.add(c.text.substr(cut));
      EXPECT_EQ(reader.cursor(), c.cursor);
    }
  }
}

// Within a minute nothing is said; beyond it, how far and which way, in the
// largest unit, rounded to the nearest one, and in both languages.
TEST(ClockNote, SaysHowFarTheDevicesClockIsFromTheServersBeyondAMinute) {
  using namespace std::chrono;
  struct Case {
    const char* name;
    std::optional<records::Duration> offset;
    state::Language language;
    std::optional<std::string> note;
  } cases[] = {
      {"no server time seen", std::nullopt, state::Language::english, std::nullopt},
      {"a minute ahead", minutes(1), state::Language::english, std::nullopt},
      {"a minute behind", -minutes(1), state::Language::english, std::nullopt},
      {"seventy seconds ahead", seconds(70), state::Language::english,
       "This computer's clock is 1 minute ahead of the server's: set the right time, or changes may be refused."},
      {"three hours behind", -hours(3) - minutes(20), state::Language::english,
       "This computer's clock is 3 hours behind the server's: set the right time, or changes may be refused."},
      {"two days and a half ahead", hours(60), state::Language::english,
       "This computer's clock is 3 days ahead of the server's: set the right time, or changes may be refused."},
      {"three days behind but for a few seconds", -(days(3) - seconds(5)), state::Language::english,
       "This computer's clock is 3 days behind the server's: set the right time, or changes may be refused."},
      {"two days and eleven hours ahead", hours(59), state::Language::english,
       "This computer's clock is 2 days ahead of the server's: set the right time, or changes may be refused."},
      {"nearly a day ahead", hours(23) + minutes(40), state::Language::english,
       "This computer's clock is 1 day ahead of the server's: set the right time, or changes may be refused."},
      {"nearly an hour behind", -minutes(59) - seconds(40), state::Language::english,
       "This computer's clock is 1 hour behind the server's: set the right time, or changes may be refused."},
      {"ninety seconds ahead", seconds(90), state::Language::english,
       "This computer's clock is 2 minutes ahead of the server's: set the right time, or changes may be refused."},
      {"five minutes ahead, in Russian", minutes(5), state::Language::russian,
       "Часы этого компьютера спешат на 5 минут относительно часов сервера: установите точное время, иначе "
       "изменения могут быть отклонены."},
      {"a day behind, in Russian", -hours(25), state::Language::russian,
       "Часы этого компьютера отстают на 1 день от часов сервера: установите точное время, иначе изменения могут "
       "быть отклонены."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state::set_message_language(c.language);
    EXPECT_EQ(clock_note(c.offset), c.note);
  }
  state::set_message_language(state::Language::russian);
}

// Pages written as the server writes them, the cursor at the end, so the
// next page is asked for before this one is read.
// Pages after an unreadable one may already be on the wire when the pull
// stops; whether one is, the scheduler decides, so only the bound is held.
TEST_F(Cycle, PagesInTheServersOwnOrderAreAskedForOnceEachAndInOrder) {
  struct Case {
    const char* name;
    std::vector<HttpResponse> pages;
    std::vector<std::string> requests;  // every request that may come, in order
    std::size_t least_requests;         // how many of them must come
    bool fails;
    std::int64_t entries;
    std::int64_t stored;
  } cases[] = {
      {"three pages, each asked for once with the cursor the one before gave",
       {server_page(server_entry("c1"), 5, true), server_page(server_entry("c2"), 7, true),
        server_page(server_entry("c3"), 9, false)},
       {"GET /sync/pull?since_revision=3&workspace_id=ws-personal",
        "GET /sync/pull?since_revision=5&workspace_id=ws-personal",
        "GET /sync/pull?since_revision=7&workspace_id=ws-personal"},
       3,
       false,
       3,
       9},
      {"a page that cannot be read although its end asks for more: a page asked for early is not merged",
       {server_page(server_entry("d1"), 5, true), server_page(R"({"task":"no id"})", 7, true),
        server_page(server_entry("d3"), 9, false)},
       {"GET /sync/pull?since_revision=3&workspace_id=ws-personal",
        "GET /sync/pull?since_revision=5&workspace_id=ws-personal",
        "GET /sync/pull?since_revision=7&workspace_id=ws-personal"},
       2,
       true,
       1,
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store::execute(db_, "DELETE FROM time_entries"));
    ASSERT_TRUE(store::store_last_revision(db_, "u1", "ws-personal", 3));
    std::size_t next = 0;
    server_->lines.clear();
    server_->handlers["GET /sync/pull"] = [&](const HttpRequest&) -> Result<HttpResponse> {
      return c.pages[std::min(next++, c.pages.size() - 1)];
    };
    Status done = cycle();
    EXPECT_EQ(done.has_value(), !c.fails);
    if (!done) {
      EXPECT_TRUE(done.error().text().starts_with("Failed to read JSON: missing field `id`")) << done.error().text();
    }
    std::vector<std::string> pulls;
    for (const std::string& line : server_->lines) {
      if (line.starts_with("GET /sync/pull")) pulls.push_back(line);
    }
    ASSERT_GE(pulls.size(), c.least_requests);
    ASSERT_LE(pulls.size(), c.requests.size());
    EXPECT_EQ(pulls, std::vector<std::string>(c.requests.begin(),
                                              c.requests.begin() + static_cast<std::ptrdiff_t>(pulls.size())))
        << "in order, each once";
    EXPECT_EQ(store::query_one_integer(db_, "SELECT COUNT(*) FROM time_entries").value(), c.entries);
    EXPECT_EQ(store::load_last_revision(db_, "u1", "ws-personal").value(), c.stored);
  }
}

// Pages after the failing one may already have been asked for; none of them is merged.
TEST_F(Cycle, AFailureEndsThePullAndNoPageFetchedAheadIsMerged) {
  struct Case {
    const char* name;
    std::vector<Result<HttpResponse>> pages;
    std::size_t least_requests;
    std::string error;  // the start of the cycle's error text
  } cases[] = {
      {"the store refuses the second page while the pages after it are fetched",
       {server_page(server_entry("e1"), 5, true), server_page(server_entry("e2", "   "), 7, true),
        server_page(server_entry("e3"), 9, true), server_page(server_entry("e4"), 11, false)},
       2,
       ""},
      {"the second request fails: nothing after it is asked",
       {server_page(server_entry("f1"), 5, true), answer(500, json::Value::object()),
        server_page(server_entry("f3"), 9, false)},
       2,
       state::tr("sync.server_error")},
      {"the second answer breaks off",
       {server_page(server_entry("g1"), 5, true),
        [] {
          HttpResponse broken = server_page(server_entry("g2"), 7, true);
          broken.body_fault = BodyFault::broken;
          broken.body_error = "transfer closed";
          return broken;
        }(),
        server_page(server_entry("g3"), 9, false)},
       2,
       "Failed to read JSON: transfer closed"},
  };
  const std::vector<std::string> asked = {"GET /sync/pull?since_revision=3&workspace_id=ws-personal",
                                          "GET /sync/pull?since_revision=5&workspace_id=ws-personal",
                                          "GET /sync/pull?since_revision=7&workspace_id=ws-personal",
                                          "GET /sync/pull?since_revision=9&workspace_id=ws-personal"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store::execute(db_, "DELETE FROM time_entries"));
    ASSERT_TRUE(store::store_last_revision(db_, "u1", "ws-personal", 3));
    server_->lines.clear();
    server_->handlers["GET /sync/pull"] = [&](const HttpRequest& request) -> Result<HttpResponse> {
      const std::int64_t since = asked_cursor(request);
      return c.pages[std::min(static_cast<std::size_t>(since - 3) / 2, c.pages.size() - 1)];
    };
    Status failed = cycle();
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().text().starts_with(c.error)) << failed.error().text();
    std::vector<std::string> pulls;
    for (const std::string& line : server_->lines) {
      if (line.starts_with("GET /sync/pull")) pulls.push_back(line);
    }
    ASSERT_GE(pulls.size(), c.least_requests);
    ASSERT_LE(pulls.size(), asked.size());
    EXPECT_EQ(pulls, std::vector<std::string>(asked.begin(), asked.begin() + static_cast<std::ptrdiff_t>(pulls.size())))
        << "in order, each once";
    EXPECT_EQ(store::query_one_integer(db_, "SELECT COUNT(*) FROM time_entries").value(), 1) << "only the first page";
    EXPECT_EQ(store::load_last_revision(db_, "u1", "ws-personal").value(), 3);
  }
}

// The fetcher on its own: what it asks for ahead, and how far.
class Fetcher : public Cycle {
 protected:
  std::vector<std::int64_t> asked() {
    std::lock_guard lock(asked_mutex_);
    return asked_;
  }
  // Every page asked with N ends asking for N + step; the pages up to `last` say there is more.
  void serve_pages(std::int64_t step, std::int64_t last) {
    server_->handlers["GET /sync/pull"] = [this, step, last](const HttpRequest& request) -> Result<HttpResponse> {
      const std::int64_t since = asked_cursor(request);
      {
        std::lock_guard lock(asked_mutex_);
        asked_.push_back(since);
      }
      return server_page(server_entry("p" + std::to_string(since)), since + step, since < last);
    };
  }
  // Waits until `count` pages have been asked for; false after ten seconds.
  bool wait_for_asked(std::size_t count) {
    for (int i = 0; i < 1000; ++i) {
      if (asked().size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::mutex asked_mutex_;
  std::vector<std::int64_t> asked_;
};

TEST_F(Fetcher, AGuessThePageContradictsIsDroppedAndTheRightPageAsked) {
  serve_pages(2, 100);
  detail::PageFetcher fetcher(context_, std::string(kBase), "", 3);
  detail::FetchedPage first = fetcher.take();
  EXPECT_EQ(first.from, 3);
  ASSERT_TRUE(wait_for_asked(2)) << "page 5 is asked for as soon as page 3's text is in";
  fetcher.follow(4);
  detail::FetchedPage second = fetcher.take();
  EXPECT_EQ(second.from, 4);
  ASSERT_TRUE(second.page);
  ASSERT_EQ(second.page->time_entries.size(), 1u);
  EXPECT_EQ(second.page->time_entries[0].id, "p4");
  fetcher.follow(6);
  EXPECT_EQ(fetcher.take().from, 6) << "the guess that page 4 gave holds";
  const std::vector<std::int64_t> cursors = asked();
  ASSERT_GE(cursors.size(), 4u);
  EXPECT_EQ(cursors[0], 3);
  EXPECT_EQ(cursors[1], 5);
  const auto four = std::find(cursors.begin(), cursors.end(), 4);
  ASSERT_NE(four, cursors.end());
  EXPECT_EQ(std::count(cursors.begin(), cursors.end(), 4), 1);
  EXPECT_TRUE(std::all_of(cursors.begin() + 2, four, [](std::int64_t c) { return c == 7; }))
      << "only the guessed pages before it";
  EXPECT_EQ(*(four + 1), 6);
}

TEST_F(Fetcher, AtMostTwoPagesWaitToBeTaken) {
  // Each request notes how far it runs ahead of the pages taken; a take is
  // counted before it is made, so a fetcher that keeps to its limit never
  // shows more than it.
  std::atomic<std::size_t> taken{0};
  std::size_t most_ahead = 0;  // under asked_mutex_
  server_->handlers["GET /sync/pull"] = [&](const HttpRequest& request) -> Result<HttpResponse> {
    const std::int64_t since = asked_cursor(request);
    {
      std::lock_guard lock(asked_mutex_);
      asked_.push_back(since);
      most_ahead = std::max(most_ahead, asked_.size() - std::min(asked_.size(), taken.load()));
    }
    return server_page(server_entry("p" + std::to_string(since)), since + 1, since < 1000);
  };
  {
    detail::PageFetcher fetcher(context_, std::string(kBase), "", 1);
    for (std::int64_t page = 1; page <= 4; ++page) {
      ASSERT_TRUE(wait_for_asked(taken.load() + detail::kPagesAhead));
      taken.fetch_add(1);
      EXPECT_EQ(fetcher.take().from, page);
    }
  }  // the fetcher's end joins its thread: no request comes after this
  std::lock_guard lock(asked_mutex_);
  EXPECT_EQ(most_ahead, detail::kPagesAhead);
}

// As a throwing cycle is one failed cycle for the worker, so is a request that throws on the fetcher's thread.
TEST_F(Cycle, ARequestThatThrowsOnTheFetchingThreadIsThrownByTheCycle) {
  ASSERT_TRUE(store::store_last_revision(db_, "u1", "ws-personal", 3));
  server_->handlers["GET /sync/pull"] = [](const HttpRequest& request) -> Result<HttpResponse> {
    if (asked_cursor(request) == 5) throw std::runtime_error("out of memory");
    return server_page(server_entry("t" + std::to_string(asked_cursor(request))), asked_cursor(request) + 2, true);
  };
  EXPECT_THROW((void)cycle(), std::runtime_error);
  EXPECT_EQ(store::query_one_integer(db_, "SELECT COUNT(*) FROM time_entries").value(), 1);
  EXPECT_EQ(store::load_last_revision(db_, "u1", "ws-personal").value(), 3);
}

TEST_F(Fetcher, WithoutACursorInATextNothingIsAskedAhead) {
  server_->handlers["GET /sync/pull"] = [this](const HttpRequest& request) -> Result<HttpResponse> {
    {
      std::lock_guard lock(asked_mutex_);
      asked_.push_back(asked_cursor(request));
    }
    // The page says more follows only in a form the one-pass look does not read.
    return answer(200, json::Value{{"revision", asked_cursor(request) + 1}, {"has_more", json::Value::array({true})}});
  };
  {
    detail::PageFetcher fetcher(context_, std::string(kBase), "", 1);
    EXPECT_EQ(fetcher.take().from, 1);
    fetcher.follow(2);
    EXPECT_EQ(fetcher.take().from, 2);
  }  // joined: every request it made is counted
  EXPECT_EQ(asked(), (std::vector<std::int64_t>{1, 2}));
}

// A page in the server's own order, keys in byte order: the cursor ahead of the rows.
std::string ordered_page(const std::string& entries, std::int64_t revision, bool more) {
  return R"({"clients":[],"has_more":)" + std::string(more ? "true" : "false") + R"(,"projects":[],"revision":)" +
         std::to_string(revision) + R"(,"server_time":"2024-05-01T12:00:00+00:00","tags":[],"time_entries":[)" +
         entries + R"(],"user_settings":[]})";
}

// Pull pages told to the client in pieces, as a long answer arrives: the
// piece that names the cursor first, and the rest only once the page after
// it has been asked for (or after ten seconds). Everything else goes to the
// scripted server.
class PiecewisePages final : public Transport {
 public:
  explicit PiecewisePages(std::shared_ptr<ScriptedServer> others) : others_(std::move(others)) {}

  Result<HttpResponse> send(const HttpRequest& request) override {
    if (request.url.find("/sync/pull") == std::string::npos) return others_->send(request);
    const std::int64_t since = asked_cursor(request);
    const bool more = since < 7;
    HttpResponse page;
    page.status = 200;
    page.body = ordered_page(server_entry("p" + std::to_string(since)), since + 2, more);
    std::unique_lock lock(mutex_);
    asked.push_back(since);
    changed_.notify_all();
    lock.unlock();
    const std::size_t cut = page.body.find("\"server_time\"");
    if (request.on_body_piece) request.on_body_piece(std::string_view(page.body).substr(0, cut));
    lock.lock();
    if (more && changed_.wait_for(lock, std::chrono::seconds(10),
                                  [&] { return std::find(asked.begin(), asked.end(), since + 2) != asked.end(); })) {
      asked_while_arriving.push_back(since + 2);
    }
    lock.unlock();
    if (request.on_body_piece) request.on_body_piece(std::string_view(page.body).substr(cut));
    return page;
  }

  std::vector<std::int64_t> asked;                 // under the mutex
  std::vector<std::int64_t> asked_while_arriving;  // pages asked before the text ahead of them was in

 private:
  std::shared_ptr<ScriptedServer> others_;
  std::mutex mutex_;
  std::condition_variable changed_;
};

TEST_F(Cycle, TheNextPageIsAskedWhileTheTextAheadOfItIsStillArriving) {
  ASSERT_TRUE(store::store_last_revision(db_, "u1", "ws-personal", 3));
  auto pages = std::make_shared<PiecewisePages>(server_);
  use_http_agents(pages, pages);
  ASSERT_TRUE(cycle());
  EXPECT_EQ(pages->asked, (std::vector<std::int64_t>{3, 5, 7})) << "each page once, in order";
  EXPECT_EQ(pages->asked_while_arriving, (std::vector<std::int64_t>{5, 7}));
  EXPECT_EQ(store::query_one_integer(db_, "SELECT COUNT(*) FROM time_entries").value(), 3);
  EXPECT_EQ(store::load_last_revision(db_, "u1", "ws-personal").value(), 9);
}

TEST_F(Cycle, UnreadablePageFailsTheCycleAndKeepsTheCursor) {
  ASSERT_TRUE(store::store_last_revision(db_, "u1", "ws-personal", 3));
  server_->handlers["GET /sync/pull"] = [](const HttpRequest&) {
    return answer(200, json::Value{{"time_entries", {{{"task", "no id"}}}}, {"revision", 8}});
  };
  Status failed = cycle();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text().starts_with("Failed to read JSON: missing field `id`")) << failed.error().text();
  EXPECT_EQ(store::load_last_revision(db_, "u1", "ws-personal").value(), 3);
  EXPECT_TRUE(status().syncing) << "the worker clears it when it records the failure";
}

TEST_F(Cycle, AFailedPageEndsThePullAndLaterPagesAreNotMerged) {
  auto entry = [](const std::string& id, const std::string& task) {
    return json::Value{{"id", id},
                       {"task", task},
                       {"start_time", "2024-03-01T09:00:00+00:00"},
                       {"updated_at", "2024-03-01T10:00:00+00:00"},
                       {"version", 1}};
  };
  struct Case {
    const char* name;
    std::vector<json::Value> pages;
    std::string error_start;
    std::int64_t entries;
  } cases[] = {
      {"a page the store refuses rolls back and the next one is never merged",
       {json::Value{{"time_entries", {entry("a1", "   ")}}, {"revision", 5}, {"has_more", true}},
        json::Value{{"time_entries", {entry("a2", "Fine")}}, {"revision", 9}, {"has_more", false}}},
       "",
       0},
      {"a page that cannot be read after one was merged keeps the merged one",
       {json::Value{{"time_entries", {entry("b1", "Fine")}}, {"revision", 5}, {"has_more", true}},
        json::Value{{"time_entries", {{{"task", "no id"}}}}, {"revision", 9}}},
       "Failed to read JSON: missing field `id`",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store::execute(db_, "DELETE FROM time_entries"));
    ASSERT_TRUE(store::store_last_revision(db_, "u1", "ws-personal", 3));
    std::size_t next = 0;
    server_->handlers["GET /sync/pull"] = [&](const HttpRequest&) {
      return answer(200, c.pages[std::min(next++, c.pages.size() - 1)]);
    };
    Status failed = cycle();
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().text().starts_with(c.error_start)) << failed.error().text();
    EXPECT_EQ(store::query_one_integer(db_, "SELECT COUNT(*) FROM time_entries").value(), c.entries);
    EXPECT_EQ(store::load_last_revision(db_, "u1", "ws-personal").value(), 3);
  }
}

TEST_F(Cycle, NotificationsAreBufferedEvenWhenTheirAcknowledgementFails) {
  server_->handlers["GET /notifications"] = [](const HttpRequest&) {
    return answer(200, json::Value{{"notifications",
                                    {{{"id", "n1"}, {"workspace_id", "ws"}}, {{"id", "n2"}, {"workspace_id", "ws"}}}}});
  };
  server_->handlers["POST /notifications/ack"] = [](const HttpRequest&) { return answer(500, {}); };
  ASSERT_TRUE(cycle());
  auto buffered = notifications_.lock();
  ASSERT_EQ(buffered->size(), 2u);
  EXPECT_EQ((*buffered)[0].id, "n1");
  EXPECT_EQ((*buffered)[1].id, "n2");
  EXPECT_EQ(server_->count("POST /notifications/ack"), 1);
}

TEST_F(Cycle, EmptyQueueStillStampsTheStatus) {
  ASSERT_TRUE(cycle());
  records::SyncStatus after = status();
  EXPECT_TRUE(after.online);
  EXPECT_FALSE(after.syncing);
  EXPECT_EQ(after.cycles, 1);
  EXPECT_TRUE(after.last_push.has_value());
  EXPECT_EQ(after.last_applied, 0);
  EXPECT_EQ(after.pending, 0);
  EXPECT_EQ(server_->count("POST /sync/push"), 0);
}

}  // namespace
}  // namespace th::sync
