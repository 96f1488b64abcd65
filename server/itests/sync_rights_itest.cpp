// Who wins and who may on the real server: last write wins on time and
// version, the rights of every role, and a change request merged apart from
// the entry's content.
#include <cstdint>
#include <string>
#include <vector>

#include "server/itests/team_fixtures.hpp"

namespace th::server::itest {
namespace {

// Pushes single operations at a running server as accounts in different roles and compares both
// the verdict and the rows left in its database. The Team fixture gives each test a fresh server
// holding rows stamped 2024-03-01T10:00, and next_stamp hands out later times, so a test decides
// whether a push counts as newer. Inside a test the pushes share one server and build on each
// other: a table's cases run top to bottom, and a later one may rely on what an earlier one
// stored. Direct SQL reads show what a refused or partly merged push really left behind.
TEST_F(Team, LastWriteWinsOnTimeAndVersion) {
  // The first stamp of a test is 2024-03-02T10:00:01+00:00, a day after the fixture's rows, so the
  // push below wins on time alone and leaves version 2 as the starting point.
  const std::string t = next_stamp();
  ASSERT_EQ(
      push_one(server_, member_, operation("1", "time_entry", "update", entry_payload("member-entry", team_, t, 2))),
      "applied");
  // The cases depend on their order. The first raises the stored version from 2 to 3, which is
  // what makes the second, also version 3, an exact tie; the refused ones leave 3 in place until
  // version 4 wins at the end.
  struct Case {
    const char* name;
    std::string updated_at;
    std::int64_t version;
    const char* expected;
  } cases[] = {
      {"equal time, higher version wins", t, 3, "applied"},
      {"equal time, equal version is stale", t, 3, "last-write-wins"},
      {"equal time, lower version is stale", t, 1, "last-write-wins"},
      {"older time loses whatever its version", "2024-03-01T11:00:00+00:00", 99, "last-write-wins"},
      {"no time against a stored one is stale", "", 50, "last-write-wins"},
      {"the same instant written with Z is equal, a lower version is stale", t.substr(0, 19) + "Z", 1,
       "last-write-wins"},
      {"the same instant written with Z is equal, a higher version wins", t.substr(0, 19) + "Z", 4, "applied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value payload = entry_payload("member-entry", team_, c.updated_at, c.version);
    // Dropping the key tests a payload with no time at all, which is not the same as one carrying
    // an empty text. Even version 50 cannot win without a time.
    if (c.updated_at.empty()) payload.erase("updated_at");
    EXPECT_EQ(push_one(server_, member_, operation("1", "time_entry", "update", payload)), c.expected);
  }
  DatabaseFile db(server_.database());
  // The winning push was the one written with Z, and its text is kept as sent: the row reads
  // 2024-03-02T10:00:01Z v4, not the +00:00 form. Equal instants are therefore recognised by
  // comparing times, not by comparing the stored text.
  EXPECT_EQ(db.value("SELECT updated_at || ' v' || version FROM time_entries WHERE id = 'member-entry'"),
            t.substr(0, 19) + "Z v4");
}

TEST_F(Team, RightsOfEveryRole) {
  // Reads the server's own database, so a write that was refused in the reply but stored all the
  // same would still be noticed.
  DatabaseFile db(server_.database());
  struct Case {
    const char* name;
    const Account* actor;
    std::string type;
    std::string action;
    std::string id;
    std::string workspace;  // the payload's workspace_id
    const char* expected;
    std::string check;  // SQL whose first value must equal `stored`
    std::string stored;
  };
  // Ends right after "id = " so that a case can append its quoted id. COALESCE is needed because
  // joining a NULL with || makes the whole result NULL, and the comparison would then say nothing
  // about the other columns.
  const std::string entry_of =
      "SELECT workspace_id || '|' || created_by || '|' || COALESCE(fix_requested, 0) "
      "FROM time_entries WHERE id = ";
  // Reads the task next to the request fields, so one comparison shows both that the request was
  // stored and that the entry's content was left alone. A dash stands for NULL.
  const std::string fix_of =
      "SELECT task || '|' || COALESCE(fix_requested, 0) || '|' || COALESCE(fix_request_text, "
      "'-') || '|' || COALESCE(fix_requested_by, '-') FROM time_entries WHERE id = ";
  // The change request cases form a sequence on owner-entry: a cancel with nothing open, the
  // member's request, the observer's refused one that must leave the member's in place, then the
  // member's cancel. Moving one of them changes what the next expects to find.
  std::vector<Case> cases = {
      // Team owner: every row of the team.
      {"owner edits a member's entry", &owner_, "time_entry", "update", "member-entry", team_, "applied",
       entry_of + "'member-entry'", team_ + "|" + member_.id + "|0"},
      {"owner creates a client for the team", &owner_, "client", "create", "team-client", team_, "applied",
       "SELECT workspace_id FROM clients WHERE id = 'team-client'", team_},
      {"owner's own client pushed without a workspace stays in the team", &owner_, "client", "update", "owner-client",
       "", "applied", "SELECT workspace_id FROM clients WHERE id = 'owner-client'", team_},
      // Member: only rows they created.
      {"member edits their own entry", &member_, "time_entry", "update", "member-entry", team_, "applied",
       entry_of + "'member-entry'", team_ + "|" + member_.id + "|0"},
      {"member creates a project in the team", &member_, "project", "create", "member-project", team_, "applied",
       "SELECT workspace_id || '|' || created_by FROM projects WHERE id = 'member-project'", team_ + "|" + member_.id},
      {"member edits the owner's entry", &member_, "time_entry", "update", "owner-entry", team_, "forbidden", "", ""},
      {"member deletes the owner's client", &member_, "client", "delete", "owner-client", team_, "forbidden",
       "SELECT name || '|' || COALESCE(deleted_at, 'live') FROM clients WHERE id = 'owner-client'", "Acme|live"},
      {"member edits the owner's personal entry", &member_, "time_entry", "update", "personal-entry", team_,
       "forbidden", entry_of + "'personal-entry'", owner_.personal + "|" + owner_.id + "|0"},
      {"member edits the owner's personal entry (unchanged)", &member_, "time_entry", "update", "personal-entry",
       owner_.personal, "forbidden", "", ""},
      // A member's change request of another's entry: the request fields alone, and back by the asker only.
      {"member takes back a request nobody made: nothing to do", &member_, "time_entry", "fix_cancel", "owner-entry",
       team_, "applied", fix_of + "'owner-entry'", "Task owner-entry|0|-|-"},
      {"member asks for a change of the owner's entry", &member_, "time_entry", "fix_request", "owner-entry", team_,
       "applied", fix_of + "'owner-entry'", "Task owner-entry|1|please fix|" + member_.id},
      {"observer asks for a change of the owner's entry", &observer_, "time_entry", "fix_request", "owner-entry", team_,
       "forbidden", fix_of + "'owner-entry'", "Task owner-entry|1|please fix|" + member_.id},
      {"member takes back their request", &member_, "time_entry", "fix_cancel", "owner-entry", team_, "applied",
       fix_of + "'owner-entry'", "Task owner-entry|0|-|-"},
      // Observer: nothing.
      {"observer creates an entry in the team", &observer_, "time_entry", "create", "observer-entry", team_,
       "forbidden", "SELECT COUNT(*) FROM time_entries WHERE id = 'observer-entry'", "0"},
      {"observer creates a tag in the team", &observer_, "tag", "create", "observer-tag", team_, "forbidden",
       "SELECT COUNT(*) FROM tags WHERE id = 'observer-tag'", "0"},
      {"observer edits a member's entry", &observer_, "time_entry", "update", "member-entry", team_, "forbidden", "",
       ""},
      // Removed member and outsider: nothing in the team.
      {"removed member edits their old entry", &removed_, "time_entry", "update", "removed-entry", team_, "forbidden",
       "", ""},
      {"removed member's new entry lands in their own workspace", &removed_, "time_entry", "create", "removed-new",
       team_, "applied", "SELECT workspace_id FROM time_entries WHERE id = 'removed-new'", removed_.personal},
      {"outsider edits the owner's entry", &outsider_, "time_entry", "update", "owner-entry", team_, "forbidden", "",
       ""},
      {"outsider edits the owner's client", &outsider_, "client", "update", "owner-client", "", "forbidden",
       "SELECT workspace_id || '|' || name FROM clients WHERE id = 'owner-client'", team_ + "|Acme"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh stamp makes each push newer than the row it aims at, so a refusal comes from the
    // actor's rights and not from last write wins. It also marks the push, which the search for
    // traces below relies on.
    const std::string stamp = next_stamp();
    json::Value payload = c.type == "time_entry" ? entry_payload(c.id, c.workspace, stamp)
                                                 : reference_payload(c.id, c.workspace, "Renamed", stamp);
    // Updates of reference rows keep the name Acme. The owner's update of owner-client is applied,
    // and with the name Renamed the later check for "Acme|live" would fail.
    if (c.type != "time_entry" && c.action == "update") payload["name"] = "Acme";
    if (c.action == "delete") payload = json::Value{{"id", c.id}, {"updated_at", stamp}};
    // An empty workspace in the table means the key is missing from the payload, so the server has
    // to place the row without being told where.
    if (c.workspace.empty()) payload.erase("workspace_id");
    // The fields the owner sees the member changing.
    if (c.type == "time_entry" && c.id == "member-entry") payload["task"] = "Task member-entry";
    // A request carries the whole entry as the asker holds it: only its request fields may count.
    if (c.action == "fix_request" || c.action == "fix_cancel") {
      // Both request actions share the payload built here; only the three request fields differ
      // between asking and taking back.
      const bool asking = c.action == "fix_request";
      // Differs from the stored "Task owner-entry", so any content that slipped in with the
      // request would show up in the fix_of check.
      payload["task"] = "Taken over";
      payload["fix_requested"] = asking;
      payload["fix_request_text"] = asking ? json::Value("please fix") : json::Value(nullptr);
      // A false name on purpose: the stored asker must be the account that pushed, so the checks
      // expect member_.id even though the payload says someone else.
      payload["fix_requested_by"] = asking ? json::Value("someone else") : json::Value(nullptr);
    }
    EXPECT_EQ(push_one(server_, *c.actor, operation("op", c.type, c.action, payload)), c.expected);
    // Only refused cases leave the check empty. They need no query of their own, because the
    // unique stamp is enough to find out whether the push was stored.
    if (c.check.empty()) {
      // A refused write leaves no trace of its stamp anywhere.
      std::string table = c.type == "time_entry" ? "time_entries" : c.type + "s";
      // Counts over the whole table and not just the pushed id, so a row written under another id
      // or workspace would be found too.
      EXPECT_EQ(db.value("SELECT COUNT(*) FROM " + table + " WHERE updated_at = '" + stamp + "'"), "0");
    } else {
      EXPECT_EQ(db.value(c.check), c.stored);
    }
  }
}

TEST_F(Team, FixRequestFlow) {
  // The member asks on their own entry; the owner resolves it.
  json::Value ask = entry_payload("member-entry", team_, next_stamp());
  // The three request fields travel in an ordinary entry payload; it is the action fix_request
  // that makes this push a request.
  ask["fix_requested"] = true;
  ask["fix_request_text"] = "wrong day";
  ask["fix_requested_by"] = member_.id;
  ASSERT_EQ(push_one(server_, member_, operation("1", "time_entry", "fix_request", ask)), "applied");
  json::Value page = pull(server_, owner_, 0, team_);
  // Without this flag the loop would pass silently if the entry were missing from the owner's
  // page.
  bool seen = false;
  for (const json::Value& entry : page["time_entries"]) {
    if (entry["id"] != "member-entry") continue;
    seen = true;
    EXPECT_EQ(entry["fix_requested"], true);
    EXPECT_EQ(entry["fix_request_text"], "wrong day");
  }
  EXPECT_TRUE(seen);

  // One payload serves two pushes: the update moves the times, then fix_resolve closes the request
  // with the same stamp. An update repeated at an equal time and version would be stale, but the
  // resolve is still applied.
  json::Value resolve = entry_payload("member-entry", team_, next_stamp());
  resolve["start_time"] = "2024-03-02T09:00:00+00:00";
  resolve["end_time"] = "2024-03-02T10:00:00+00:00";
  ASSERT_EQ(push_one(server_, owner_, operation("2", "time_entry", "update", resolve)), "applied");
  ASSERT_EQ(push_one(server_, owner_, operation("3", "time_entry", "fix_resolve", resolve)), "applied");
  DatabaseFile db(server_.database());
  // The new start time shows that the update landed and the 0 that the request is closed. The
  // creator is still the member, although the owner pushed last.
  EXPECT_EQ(db.value("SELECT start_time || '|' || fix_requested || '|' || created_by FROM time_entries "
                     "WHERE id = 'member-entry'"),
            "2024-03-02T09:00:00+00:00|0|" + member_.id);
}

// A change request moves the three request fields alone: the entry's stamp
// and version stay the content's, whatever the asker sends, and a request
// already open is changed by its asker (or resolved by the owner) only.
TEST_F(Team, AChangeRequestIsMergedApartFromTheEntrysContent) {
  DatabaseFile db(server_.database());
  // The fixture has just one active member besides the owner. A second one with the same role is
  // needed so that a refusal below can only come from not being the asker.
  const Account second = register_account(server_, "second");
  join_team(server_, owner_, second, team_, "member");
  // Content and request are read by separate queries, so each step can show which half moved and
  // which stayed.
  const std::string content =
      "SELECT task || '|' || COALESCE(description, '-') || '|' || updated_at || '|' || "
      "version FROM time_entries WHERE id = 'owner-entry'";
  const std::string request =
      "SELECT COALESCE(fix_requested, 0) || '|' || COALESCE(fix_request_text, '-') || '|' || "
      "COALESCE(fix_requested_by, '-') FROM time_entries WHERE id = 'owner-entry'";
  // Builds a request that also tries to change the task and to name another asker; neither may
  // reach the row, whatever stamp and version come with it.
  auto asking = [&](const std::string& text, const std::string& stamp, std::int64_t version) {
    json::Value payload = entry_payload("owner-entry", team_, stamp, version);
    payload["task"] = "Taken over";
    payload["fix_requested"] = true;
    payload["fix_request_text"] = text;
    payload["fix_requested_by"] = "someone else";
    return payload;
  };
  const std::string stored = db.value(content);

  // Far past the stored stamp and with the largest version: neither moves.
  ASSERT_EQ(push_one(server_, member_,
                     operation("1", "time_entry", "fix_request",
                               asking("please fix", "2024-03-02T09:00:00+00:00", INT64_MAX))),
            "applied");
  // Had INT64_MAX been stored as the version, or the next day as the time, the owner's own edits
  // at earlier times would have been stale from then on.
  EXPECT_EQ(db.value(content), stored);
  EXPECT_EQ(db.value(request), "1|please fix|" + member_.id);

  // The owner's correction, stamped before the request was made, still lands and keeps the request.
  json::Value correction = entry_payload("owner-entry", team_, "2024-03-01T11:00:00+00:00", 2);
  correction["description"] = "corrected";
  // Its time, 11:00 on 1 March, lies after the stored 10:00 but before the request's 09:00 on 2
  // March. It is applied only because the request did not move the entry's stamp.
  ASSERT_EQ(push_one(server_, owner_, operation("2", "time_entry", "update", correction)), "applied");
  EXPECT_EQ(db.value(content), "Task owner-entry|corrected|2024-03-01T11:00:00+00:00|2");
  EXPECT_EQ(db.value(request), "1|please fix|" + member_.id);

  // Another member cannot overwrite or take back the open request.
  struct Case {
    const char* name;
    const Account* actor;
    std::string action;
    const char* expected;
  } cases[] = {
      {"a second member asks over the first", &second, "fix_request", "forbidden"},
      {"a second member takes the request back", &second, "fix_cancel", "forbidden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Later and higher than the first request, so being out of date cannot be the reason for the
    // refusal.
    json::Value payload = asking("mine instead", "2024-03-02T10:00:00+00:00", 9);
    if (c.action == "fix_cancel") payload["fix_requested"] = false;
    EXPECT_EQ(push_one(server_, *c.actor, operation("3", "time_entry", c.action, payload)), c.expected);
    // Checked after each case, since a refused push must not even replace the text of the open
    // request.
    EXPECT_EQ(db.value(request), "1|please fix|" + member_.id);
  }

  // The owner resolves it: the request goes, the content stays.
  json::Value resolved = correction;
  // Apart from this flag the payload equals the stored row, time and version included. An update
  // like that would be stale, so the resolve must be judged apart from last write wins.
  resolved["fix_requested"] = false;
  ASSERT_EQ(push_one(server_, owner_, operation("4", "time_entry", "fix_resolve", resolved)), "applied");
  EXPECT_EQ(db.value(request), "0|-|-");
  EXPECT_EQ(db.value(content), "Task owner-entry|corrected|2024-03-01T11:00:00+00:00|2");

  // A member's offline request made before the owner's later correction reached the server.
  json::Value later = entry_payload("owner-entry", team_, "2024-03-01T12:00:00+00:00", 3);
  later["description"] = "corrected again";
  ASSERT_EQ(push_one(server_, owner_, operation("5", "time_entry", "update", later)), "applied");
  // At 11:30 and version 2 this is older than the stored 12:00 and version 3, yet it is applied: a
  // request is not measured against the content's stamp. The second member may ask now because the
  // owner's resolve left no request open.
  ASSERT_EQ(push_one(server_, second,
                     operation("6", "time_entry", "fix_request", asking("too long", "2024-03-01T11:30:00+00:00", 2))),
            "applied");
  EXPECT_EQ(db.value(content), "Task owner-entry|corrected again|2024-03-01T12:00:00+00:00|3");
  EXPECT_EQ(db.value(request), "1|too long|" + second.id);
}

}  // namespace
}  // namespace th::server::itest
