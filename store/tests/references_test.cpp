// Clients, projects and tags: trimming, scoped look-ups, writes, other users' rows and queued payloads.
#include "store/references.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "store/sql.hpp"
#include "store/sync_queue.hpp"
#include "store/tests/queue_reader.hpp"
#include "store/tests/test_support.hpp"

namespace th::store {
namespace {

using records::Client;
using records::Project;
using records::Tag;
using testing::must_run;

// The fixture's clock stands at this moment, so a row or payload written during a test carries
// exactly this text until the test advances the clock or swaps it.
constexpr const char* kNow = "2025-03-09T14:05:00+00:00";
// The stamp of the seeded rows. The SQL in seed() spells the same text out, so the two have to
// change together; a row that still shows this value was not written since seeding.
constexpr const char* kOld = "2025-01-01T00:00:00+00:00";

// Adds seeding and read-back helpers to the shared store fixture. Tests write through the
// functions of references.hpp, then check both sides of a write: the table through row() and the
// pending sync work through queue().
class StoreReferences : public testing::StoreFixture {
 protected:
  // u1 and u2 share the team workspace; u1 also has rows without a workspace,
  // an archived client, a deleted one and one named with a non-ASCII capital.
  void seed() {
    // The ids below are fixed and the workspaces are cached again here, so a loop that seeds for
    // each case first empties the workspaces table as well as the three reference tables.
    testing::cache_two_workspaces(db);
    // The rows are built in contrasting pairs. Clients start with is_synced = 1, so a write that
    // marks them unsynced shows. Two projects are called 'Website' and differ in having a client
    // or none. The rate 50 is written as an integer although the records hand it out as a
    // floating-point number.
    must_run(db,
             "INSERT INTO clients (id, user_id, workspace_id, name, color, archived, updated_at, deleted_at, "
             "is_synced) VALUES "
             "('c-acme', 'u1', 'w-team', 'Acme', 'red', 0, '2025-01-01T00:00:00+00:00', NULL, 1),"
             "('c-bare', 'u1', NULL, 'Bare', NULL, 0, '2025-01-01T00:00:00+00:00', NULL, 1),"
             "('c-old', 'u1', 'w-team', 'Old', NULL, 1, '2025-01-01T00:00:00+00:00', NULL, 1),"
             "('c-gone', 'u1', 'w-team', 'Gone', NULL, 0, '2025-01-01T00:00:00+00:00', '2025-02-01T00:00:00+00:00', "
             "1),"
             "('c-unit', 'u1', 'w-team', 'Ünit', NULL, 0, '2025-01-01T00:00:00+00:00', NULL, 1),"
             "('c-theirs', 'u2', 'w-team', 'Globex', 'blue', 0, '2025-01-01T00:00:00+00:00', NULL, 1);"
             "INSERT INTO tags (id, user_id, workspace_id, name, archived, updated_at) VALUES "
             "('t-a', 'u1', NULL, 'alpha', 0, '2025-01-01T00:00:00+00:00'),"
             "('t-z', 'u1', NULL, 'Zeta', 0, '2025-01-01T00:00:00+00:00'),"
             "('t-arch', 'u1', NULL, 'beta', 1, '2025-01-01T00:00:00+00:00'),"
             "('t-theirs', 'u2', NULL, 'gamma', 0, '2025-01-01T00:00:00+00:00');"
             "INSERT INTO projects (id, user_id, workspace_id, client_id, name, archived, billable_default, "
             "hourly_rate, updated_at) VALUES "
             "('p-site', 'u1', 'w-team', 'c-acme', 'Website', 0, 1, 50, '2025-01-01T00:00:00+00:00'),"
             "('p-solo', 'u1', 'w-team', NULL, 'Website', 0, 0, NULL, '2025-01-01T00:00:00+00:00'),"
             "('p-arch', 'u1', 'w-team', NULL, 'Archive', 1, 0, NULL, '2025-01-01T00:00:00+00:00'),"
             "('p-eclair', 'u1', 'w-team', NULL, 'Éclair', 0, 0, NULL, '2025-01-01T00:00:00+00:00'),"
             "('p-theirs', 'u2', 'w-team', NULL, 'Theirs', 0, 0, NULL, '2025-01-01T00:00:00+00:00');");
  }

  // Reading leaves the items in place, so a later call returns the earlier ones too, oldest first.
  // A failed read throws, because gtest's ASSERT macros cannot be used in a function that returns
  // a value; the exception then fails the test.
  std::vector<testing::QueueItem> queue(const char* user = "u1") {
    auto items = testing::next_queue_batch(db, user, 1000);
    if (!items) throw std::runtime_error(items.error().text());
    return *items;
  }

  // The columns that clients, tags and projects have in common, which lets one reader serve the
  // three tables. The fields stand in the order of the SELECT in row(), which fills them by
  // position; the nullable columns are optionals.
  struct Row {
    std::string user_id;
    std::optional<std::string> workspace_id;
    std::string name;
    std::optional<std::string> color;
    std::int64_t archived = 0;
    std::string updated_at;
    std::optional<std::string> deleted_at;
    std::int64_t is_synced = 0;
  };
  // An empty result means that no row has this id, while a failed query throws, so the two cannot
  // be confused. Soft-deleted rows are returned as well, since the query has no condition on
  // deleted_at. SQL cannot bind a table name, so it is joined into the text; the id is bound.
  std::optional<Row> row(const std::string& table, const std::string& id) {
    auto found = query_first(
        db,
        "SELECT user_id, workspace_id, name, color, archived, updated_at, deleted_at, is_synced FROM " + table +
            " WHERE id = ?1",
        [](const Statement& s) -> Result<Row> {
          return Row{TH_TRY(s.text(0)),          TH_TRY(s.optional_text(1)), TH_TRY(s.text(2)),
                     TH_TRY(s.optional_text(3)), TH_TRY(s.integer(4)),       TH_TRY(s.text(5)),
                     TH_TRY(s.optional_text(6)), TH_TRY(s.integer(7))};
        },
        id);
    if (!found) throw std::runtime_error(found.error().text());
    return *found;
  }
};

// Names are trimmed for the three kinds, but colours follow different rules: a client keeps even
// an empty colour, while a tag or project turns a blank one into none. A colour that is not blank
// is stored as given, so " #fff " keeps its spaces. No workspace is active here, so the new rows
// have none.
TEST_F(StoreReferences, CreateTrimsTheNameKeepsOrDropsTheColourAndQueuesTheRecord) {
  struct Case {
    const char* name;
    // The three create functions return different record types; reducing each to its id lets one
    // table of cases drive them.
    std::function<Result<std::string>(Connection&)> create;  // the new id
    const char* table;
    const char* stored_name;
    std::optional<std::string> stored_color;
  } cases[] = {
      {"client with blanks and a no-break space",
       [](Connection& db) -> Result<std::string> {
         // Trimming has to know more than ASCII blanks: the name ends in a no-break space followed
         // by a tab, and both must go.
         return TH_TRY(create_client_record(db, "u1", "  Acme\u00A0\t", std::string("red"))).id;
       },
       "clients", "Acme", "red"},
      {"client keeps the empty colour",
       [](Connection& db) -> Result<std::string> {
         return TH_TRY(create_client_record(db, "u1", "Bare", std::string(""))).id;
       },
       "clients", "Bare", ""},
      {"tag with a blank colour gets none",
       [](Connection& db) -> Result<std::string> {
         // U+3000 is the ideographic space, three bytes in UTF-8, and has to be removed whole from
         // the front of the name.
         return TH_TRY(create_tag_record(db, "u1", "\u3000urgent", std::string("  "))).id;
       },
       "tags", "urgent", std::nullopt},
      {"tag keeps a colour untrimmed",
       [](Connection& db) -> Result<std::string> {
         return TH_TRY(create_tag_record(db, "u1", "later", std::string(" #fff "))).id;
       },
       "tags", "later", " #fff "},
      {"project with blank optional texts",
       [](Connection& db) -> Result<std::string> {
         return TH_TRY(create_project_record(db, "u1", " Site ", std::string(" "), std::string("\t"), std::string(""),
                                             true, 40.0, std::nullopt))
             .id;
       },
       "projects", "Site", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The queue is emptied along with the tables, because the check below expects exactly one
    // item, the one this case's create has queued.
    must_run(db, "DELETE FROM clients; DELETE FROM tags; DELETE FROM projects; DELETE FROM sync_queue;");
    auto id = c.create(db);
    ASSERT_TRUE(id) << id.error().text();
    EXPECT_EQ(id->size(), 36u);
    const auto stored = row(c.table, *id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->user_id, "u1");
    EXPECT_EQ(stored->name, c.stored_name);
    EXPECT_EQ(stored->color, c.stored_color);
    EXPECT_EQ(stored->workspace_id, std::nullopt);
    EXPECT_EQ(stored->archived, 0);
    EXPECT_EQ(stored->updated_at, kNow);
    EXPECT_EQ(stored->is_synced, 0);
    const auto items = queue();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].action, "create");
    auto payload = json::parse(items[0].payload);
    ASSERT_TRUE(payload);
    EXPECT_EQ((*payload)["id"], *id);
    EXPECT_EQ((*payload)["name"], c.stored_name);
    EXPECT_TRUE((*payload)["deleted_at"].is_null());
  }
}

// Comparing the payload as text, not as parsed JSON, pins what parsing would hide: the order of
// the keys, nulls that are written out instead of left out, and whole amounts that keep their
// fraction, as in 50.0.
TEST_F(StoreReferences, PayloadsHoldTheirKeysInByteOrder) {
  testing::set_active(db, "w-team");
  auto client = create_client_record(db, "u1", "Acme", std::nullopt);
  ASSERT_TRUE(client);
  auto project =
      create_project_record(db, "u1", "Site", std::string("green"), client->id, std::string("EUR"), true, 50.0, 1000.5);
  ASSERT_TRUE(project);
  // Items come back in the order of the writes, so the client precedes the project that refers to
  // it by client_id.
  const auto items = queue();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].entity_type, "client");
  EXPECT_EQ(items[0].payload, "{\"archived\":false,\"color\":null,\"deleted_at\":null,\"id\":\"" + client->id +
                                  "\",\"name\":\"Acme\",\"updated_at\":\"" + kNow +
                                  "\",\"user_id\":\"u1\",\"workspace_id\":\"w-team\"}");
  EXPECT_EQ(items[1].entity_type, "project");
  EXPECT_EQ(items[1].payload,
            "{\"archived\":false,\"billable_default\":true,\"budget\":1000.5,\"client_id\":\"" + client->id +
                "\",\"color\":\"green\",\"currency\":\"EUR\",\"deleted_at\":null,\"hourly_rate\":50.0,\"id\":\"" +
                project->id + "\",\"name\":\"Site\",\"updated_at\":\"" + kNow +
                "\",\"user_id\":\"u1\",\"workspace_id\":\"w-team\"}");
}

TEST_F(StoreReferences, FindByNameIgnoresAsciiCaseOnlyAndStaysInScopeAndInTheUsersRows) {
  seed();
  struct Case {
    const char* name;
    // None means no restriction by workspace. A shared workspace admits its own rows only; the
    // personal one also takes rows without a workspace, but not those of the team.
    std::optional<std::string> active;
    const char* wanted;
    std::optional<std::string> found;  // client id
  } cases[] = {
      {"ASCII case differs", std::nullopt, "ACME", "c-acme"},
      {"archived rows match", std::nullopt, "old", "c-old"},
      {"surrounding blanks are not trimmed here", std::nullopt, " Acme", std::nullopt},
      {"deleted rows do not match", std::nullopt, "gone", std::nullopt},
      {"another user's row does not match", std::nullopt, "Globex", std::nullopt},
      {"non-ASCII case must be exact", std::nullopt, "ünit", std::nullopt},
      {"ASCII letters folded around a non-ASCII one", std::nullopt, "ÜNIT", "c-unit"},
      {"exact non-ASCII name", std::nullopt, "Ünit", "c-unit"},
      {"shared scope leaves out rows without workspace", "w-team", "bare", std::nullopt},
      {"personal scope takes rows without workspace", "w-me", "bare", "c-bare"},
      {"personal scope leaves out the team's rows", "w-me", "acme", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The active workspace is stored in the database and would carry over from the case before, so
    // it is set for each case, also when the case wants none.
    testing::set_active(db, c.active);
    auto found = find_client_by_name(db, "u1", c.wanted);
    // Two layers are checked: the outer result says whether the query ran, the inner optional
    // whether a row matched. Finding nothing is a success with an empty optional.
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(found->has_value() ? std::optional<std::string>((*found)->id) : std::nullopt, c.found);
  }
}

// A missing client is a condition of its own, not a wildcard: it matches projects whose client_id
// is null. Of the two projects named 'Website', "c-acme" therefore selects p-site and no client
// selects p-solo, and an unknown client does not fall back to either.
TEST_F(StoreReferences, FindProjectMatchesTheClientExactly) {
  seed();
  struct Case {
    const char* name;
    const char* wanted;
    std::optional<std::string> client;
    std::optional<std::string> found;
  } cases[] = {
      {"with its client", "WEBSITE", "c-acme", "p-site"},
      {"without client finds the one without", "website", std::nullopt, "p-solo"},
      {"another client finds nothing", "Website", "c-other", std::nullopt},
      {"archived project matches", "archive", std::nullopt, "p-arch"},
      {"another user's project does not", "Theirs", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = find_project_by_name(db, "u1", c.wanted, c.client);
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(found->has_value() ? std::optional<std::string>((*found)->id) : std::nullopt, c.found);
  }
  auto site = find_project_by_name(db, "u1", "Website", std::string("c-acme"));
  ASSERT_TRUE(site && *site);
  EXPECT_TRUE((*site)->billable_default);
  EXPECT_EQ((*site)->hourly_rate, 50.0);  // an INTEGER rate reads as a number
}

// Names sort by their bytes, not by alphabet or locale: 'Z' (5A) comes before 'a' (61), and 'Ü'
// and 'É' start with C3, which puts them after every ASCII letter. Archived rows appear only on
// request; deleted rows and those of other users are left out even then.
TEST_F(StoreReferences, ListsAreInByteOrderWithoutDeletedOrOtherUsersRows) {
  seed();
  auto names = [](const auto& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.name);
    return out;
  };
  auto live = load_tags(db, "u1", Archived::leave_out);
  ASSERT_TRUE(live);
  EXPECT_EQ(names(*live), (std::vector<std::string>{"Zeta", "alpha"}));
  auto all = load_tags(db, "u1", Archived::include);
  ASSERT_TRUE(all);
  EXPECT_EQ(names(*all), (std::vector<std::string>{"Zeta", "alpha", "beta"}));
  auto clients = load_clients(db, "u1", Archived::include);
  ASSERT_TRUE(clients);
  EXPECT_EQ(names(*clients), (std::vector<std::string>{"Acme", "Bare", "Old", "Ünit"}));
  // The seeded projects all belong to the team workspace. The two named 'Website' have equal
  // names, so the comparison holds whichever of them comes first.
  testing::set_active(db, "w-team");
  auto projects = load_projects(db, "u1", Archived::leave_out);
  ASSERT_TRUE(projects);
  EXPECT_EQ(names(*projects), (std::vector<std::string>{"Website", "Website", "Éclair"}));

  // A value of another storage class fails the whole list.
  testing::set_active(db, std::nullopt);
  // SQLite stores 'yes' as text even in an integer column, since it does not look like a number;
  // reading it as an integer then fails.
  must_run(db, "UPDATE tags SET archived = 'yes' WHERE id = 't-z'");
  EXPECT_FALSE(load_tags(db, "u1", Archived::include));
}

// For projects, create means find or create. After trimming the name and the client, it looks for
// the user's project of that name and client, archived ones included, and hands back a match as
// stored. For example "  WEBSITE" plus a no-break space with client c-acme becomes "WEBSITE" and
// finds p-site.
TEST_F(StoreReferences, CreatingAProjectOfAnExistingNameReturnsItAndWritesNothing) {
  seed();
  testing::set_active(db, "w-team");
  struct Case {
    const char* name;
    const char* wanted;
    std::optional<std::string> client;
    std::optional<std::string> existing;  // none: a new project is made
  } cases[] = {
      {"ASCII case and blanks differ", "  WEBSITE\u00A0", "c-acme", "p-site"},
      {"both without client", "website", std::nullopt, "p-solo"},
      {"blank client counts as none", "website", "  ", "p-solo"},
      {"archived project is returned", "Archive", std::nullopt, "p-arch"},
      {"another client makes a new one", "Website", "c-bare", std::nullopt},
      {"non-ASCII case makes a new one", "éclair", std::nullopt, std::nullopt},
      {"non-ASCII name with ASCII case folded", "ÉCLAIR", std::nullopt, "p-eclair"},
      {"another user's name makes a new one", "Theirs", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what an earlier case has created and keeps the seeded projects, whose ids all begin
    // with "p-". The check on the id prefix below depends on the same convention.
    must_run(db, "DELETE FROM sync_queue; DELETE FROM projects WHERE id NOT LIKE 'p-%'");
    // No seeded project is pink, so this colour in the returned record would mean that the
    // arguments had been laid over an existing project.
    auto project = create_project_record(db, "u1", c.wanted, std::string("pink"), c.client, std::nullopt, false, 99.0,
                                         std::nullopt);
    ASSERT_TRUE(project) << project.error().text();
    if (c.existing) {
      EXPECT_EQ(project->id, *c.existing);
      EXPECT_NE(project->color, std::optional<std::string>("pink"));
      EXPECT_TRUE(queue().empty());
      // The old stamp shows that the row was not even rewritten with equal values; a write would
      // have moved it to kNow.
      EXPECT_EQ(row("projects", *c.existing)->updated_at, kOld);
    } else {
      EXPECT_FALSE(project->id.starts_with("p-"));
      EXPECT_EQ(queue().size(), 1u);
      // A new project takes the active workspace, even when its client, like c-bare, belongs to
      // none.
      EXPECT_EQ(row("projects", project->id)->workspace_id, "w-team");
    }
  }
}

// The stored workspace and the one in the payload can differ. An update fills the column only when
// it is null, but queues the active workspace: with w-me active, c-acme stays in w-team while its
// payload says w-me. With none active, the payload holds null even for a row that has a workspace.
TEST_F(StoreReferences, UpdatesWriteTheUsersRowsAndLeaveAnotherUsersRowAlone) {
  struct Case {
    const char* name;
    // Filled by position: id, name, colour, archived. The initialisers give no workspace and no
    // deletion stamp, so the values expected for those have to come from the active workspace or
    // the stored row.
    Client client;
    std::optional<std::string> active;
    bool written;
    std::optional<std::string> stored_workspace;
    std::optional<std::string> stored_deleted_at;
    std::optional<std::string> payload_workspace;
  } cases[] = {
      {"own row keeps its workspace, payload carries the active one",
       {"c-acme", " Acme Corp ", "green", true},
       "w-me",
       true,
       "w-team",
       std::nullopt,
       "w-me"},
      {"row without workspace takes the active one",
       {"c-bare", "Bare", std::nullopt, false},
       "w-team",
       true,
       "w-team",
       std::nullopt,
       "w-team"},
      {"unknown id is inserted",
       {"c-new", "New", std::nullopt, false},
       std::nullopt,
       true,
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"deleted row stays deleted and says so",
       {"c-gone", "Gone 2", std::nullopt, false},
       std::nullopt,
       true,
       "w-team",
       "2025-02-01T00:00:00+00:00",
       std::nullopt},
      {"another user's row is left alone",
       {"c-theirs", "Mine", std::nullopt, false},
       std::nullopt,
       false,
       "w-team",
       std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    must_run(db,
             "DELETE FROM clients; DELETE FROM tags; DELETE FROM projects; DELETE FROM workspaces; DELETE FROM "
             "sync_queue;");
    seed();
    testing::set_active(db, c.active);
    Status status = update_client_record(db, "u1", c.client);
    // An update aimed at another user's row also reports success. The status alone does not tell
    // whether anything was written, which is why the row and the queue are examined.
    ASSERT_TRUE(status) << status.error().text();
    const auto stored = row("clients", c.client.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->workspace_id, c.stored_workspace);
    EXPECT_EQ(stored->deleted_at, c.stored_deleted_at);
    if (!c.written) {
      EXPECT_EQ(stored->name, "Globex");
      EXPECT_EQ(stored->user_id, "u2");
      EXPECT_EQ(stored->is_synced, 1);
      EXPECT_TRUE(queue().empty());
      // Both queues are checked: nothing may be queued for the caller, nor for the owner of the
      // row.
      EXPECT_TRUE(queue("u2").empty());
      continue;
    }
    EXPECT_EQ(stored->name, c.client.name);  // updates are not trimmed
    EXPECT_EQ(stored->updated_at, kNow);
    EXPECT_EQ(stored->is_synced, 0);
    const auto items = queue();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].action, "update");
    auto payload = json::parse(items[0].payload);
    ASSERT_TRUE(payload);
    EXPECT_EQ((*payload)["name"], c.client.name);
    EXPECT_EQ((*payload)["workspace_id"], c.payload_workspace ? json::Value(*c.payload_workspace) : json::Value());
    // An update does not revive a deleted row. The stamp in the payload is the one already stored,
    // so whoever receives the change learns that the record is still deleted.
    EXPECT_EQ((*payload)["deleted_at"], c.stored_deleted_at ? json::Value(*c.stored_deleted_at) : json::Value());
  }
}

// Every reading of this clock is one second later than the one before.
class TickingClock final : public records::Clock {
 public:
  explicit TickingClock(records::Instant start) : next_(start) {}
  // Returns the stored instant and only then moves on, so the first reading is the start itself. A
  // write that read the clock once for the row and again for its payload would give them stamps a
  // second apart, which a standing clock would hide.
  records::Instant now() const override {
    const records::Instant at = next_;
    next_ += std::chrono::seconds(1);
    return at;
  }

 private:
  // Mutable because now() is const in the interface, yet each reading has to change the next one.
  mutable records::Instant next_;
};

// Drops the value and keeps success or error, so that the creates, which return records, fit the
// same Status callback as updates and deletes.
template <class T>
Status only_status(const Result<T>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

// The stamp in the queued payload must be the very one written to the row, for creates, updates
// and a delete alike. The exact time does not matter here, only that the two agree and that the
// row has really been stamped anew.
TEST_F(StoreReferences, QueuedChangesCarryTheRowsOwnStamp) {
  struct Case {
    const char* name;
    const char* table;
    std::function<Status()> write;
  } cases[] = {
      {"client create", "clients",
       [&] { return only_status(create_client_record(db, "u1", "Initech", std::nullopt)); }},
      {"client update", "clients",
       [&] {
         return update_client_record(db, "u1", {"c-acme", "Acme 2", "red", false});
       }},
      {"tag create", "tags", [&] { return only_status(create_tag_record(db, "u1", "urgent", std::nullopt)); }},
      {"tag update", "tags",
       [&] {
         return update_tag_record(db, "u1", {"t-a", "alpha 2", std::nullopt, false});
       }},
      {"project create", "projects",
       [&] {
         return only_status(create_project_record(db, "u1", "Launch", std::nullopt, std::nullopt, std::nullopt, false,
                                                  std::nullopt, std::nullopt));
       }},
      {"project update", "projects",
       [&] {
         Project project;
         project.id = "p-site";
         project.name = "Website 2";
         return update_project_record(db, "u1", project);
       }},
      {"client delete", "clients", [&] { return soft_delete_reference(db, "u1", "clients", "client", "c-acme"); }},
  };
  TickingClock ticking(testing::instant_of(kNow));
  db.set_clock(ticking);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    must_run(db,
             "DELETE FROM clients; DELETE FROM tags; DELETE FROM projects; DELETE FROM workspaces; DELETE FROM "
             "sync_queue;");
    seed();
    Status status = c.write();
    ASSERT_TRUE(status) << status.error().text();
    const auto items = queue();
    ASSERT_EQ(items.size(), 1u);
    auto payload = json::parse(items[0].payload);
    ASSERT_TRUE(payload);
    // A created record gets its id inside the call, and the callback passes on only a status, so
    // the payload is where the id is picked up.
    const std::string id = (*payload)["id"].get<std::string>();
    const auto stored = row(c.table, id);
    ASSERT_TRUE(stored);
    // Without this check, a write that left the old stamp in both places would pass the comparison
    // below.
    EXPECT_NE(stored->updated_at, kOld);
    EXPECT_EQ((*payload)["updated_at"], json::Value(stored->updated_at));
  }
  // The fixture's database outlives the local clock, so the fixture's own clock is put back before
  // `ticking` goes out of scope.
  db.set_clock(clock);
}

TEST_F(StoreReferences, TagAndProjectUpdatesLeaveAnotherUsersRowAloneToo) {
  seed();
  // The two levels report a refused write differently: the record function simply succeeds, while
  // the row function returns false in its result, which tells its caller that nothing was written.
  EXPECT_TRUE(update_tag_record(db, "u1", Tag{"t-theirs", "mine", std::nullopt, false}));
  EXPECT_FALSE(upsert_tag_row(db, "u1", Tag{"t-theirs", "mine", std::nullopt, false}).value());
  Project p;
  p.id = "p-theirs";
  p.name = "Mine";
  EXPECT_TRUE(update_project_record(db, "u1", p));
  EXPECT_FALSE(upsert_project_row(db, "u1", p).value());
  EXPECT_EQ(row("tags", "t-theirs")->name, "gamma");
  EXPECT_EQ(row("projects", "p-theirs")->name, "Theirs");
  EXPECT_TRUE(queue().empty());
  // Reuses the record with the name "Mine" and no client. An update replaces the fields instead of
  // merging them, so p-site loses c-acme and is then found by its new name without a client.
  p.id = "p-site";
  p.hourly_rate = 75.0;
  ASSERT_TRUE(update_project_record(db, "u1", p));
  auto site = find_project_by_name(db, "u1", "Mine", std::nullopt);
  ASSERT_TRUE(site && *site);
  EXPECT_EQ((*site)->hourly_rate, 75.0);
  EXPECT_EQ((*site)->client_ref_id, std::nullopt);
}

// Unlike an update, whose payload carries the active workspace, a delete is queued with the values
// of the stored row. The personal workspace is made active so that the two sources differ and the
// payload shows which one was used.
TEST_F(StoreReferences, QueuedDeleteCarriesTheWholeRecordAndItsDeletion) {
  seed();
  must_run(db,
           "INSERT INTO entity_usage (user_id, entity_type, entity_id, score) VALUES ('u1', 'client', 'c-acme', 3), "
           "('u2', 'client', 'c-acme', 1), ('u1', 'project', 'c-acme', 2)");
  testing::set_active(db, "w-me");
  ASSERT_TRUE(soft_delete_reference(db, "u1", "clients", "client", "c-acme"));
  const auto stored = row("clients", "c-acme");
  EXPECT_EQ(stored->deleted_at, kNow);
  EXPECT_EQ(stored->updated_at, kNow);
  EXPECT_EQ(stored->is_synced, 0);
  auto items = queue();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].entity_type, "client");
  EXPECT_EQ(items[0].action, "delete");
  // The row's own workspace, not the active one; the name travels with it.
  EXPECT_EQ(items[0].payload, std::string("{\"archived\":false,\"color\":\"red\",\"deleted_at\":\"") + kNow +
                                  "\",\"id\":\"c-acme\",\"name\":\"Acme\",\"updated_at\":\"" + kNow +
                                  "\",\"user_id\":\"u1\",\"workspace_id\":\"w-team\"}");
  // Its scores go for every user; another kind's row of the same id stays.
  EXPECT_EQ(count("SELECT COUNT(*) FROM entity_usage WHERE entity_type = 'client'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM entity_usage"), 1);
  // Its projects keep pointing at it.
  EXPECT_EQ(text("SELECT client_id FROM projects WHERE id = 'p-site'"), "c-acme");
  auto found = find_client_by_name(db, "u1", "Acme");
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found);

  // Deleting again moves the stamp and queues a second delete.
  clock.advance(std::chrono::seconds(90));
  ASSERT_TRUE(soft_delete_reference(db, "u1", "clients", "client", "c-acme"));
  EXPECT_EQ(row("clients", "c-acme")->deleted_at, "2025-03-09T14:06:30+00:00");
  // The first delete is still queued and not merged with the second, so there are two items and
  // the newer one is last. Its stamp is 14:05:00 plus 90 seconds, 14:06:30.
  items = queue();
  ASSERT_EQ(items.size(), 2u);
  auto second = json::parse(items[1].payload);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["deleted_at"], "2025-03-09T14:06:30+00:00");
  EXPECT_EQ((*second)["name"], "Acme");
}

TEST_F(StoreReferences, DeleteOfEveryKindCarriesItsFields) {
  seed();
  struct Case {
    const char* table;
    const char* type;
    const char* id;
    // The number of keys in the payload. A project has 13: the eight it shares with clients and
    // tags, plus billable_default, budget, client_id, currency and hourly_rate.
    std::size_t keys;
    const char* name;
  } cases[] = {
      {"tags", "tag", "t-a", 8, "alpha"},
      {"projects", "project", "p-site", 13, "Website"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    must_run(db, "DELETE FROM sync_queue");
    ASSERT_TRUE(soft_delete_reference(db, "u1", c.table, c.type, c.id));
    const auto items = queue();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].entity_type, c.type);
    auto payload = json::parse(items[0].payload);
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->size(), c.keys);
    EXPECT_EQ((*payload)["name"], c.name);
    EXPECT_EQ((*payload)["deleted_at"], kNow);
  }
  // Each case empties the queue first, so after the loop it holds only the project's delete. The 1
  // stored for billable_default has become a JSON true.
  auto project = json::parse(queue().back().payload);
  EXPECT_EQ((*project)["client_id"], "c-acme");
  EXPECT_EQ((*project)["hourly_rate"], 50.0);
  EXPECT_EQ((*project)["billable_default"], true);
}

// Both cases succeed without effect. A delete does not insert an unknown id, as an update would,
// and the usage scores of another user's client stay as well.
TEST_F(StoreReferences, DeleteOfAnotherUsersRowOrOfNoRowChangesAndQueuesNothing) {
  seed();
  must_run(db,
           "INSERT INTO entity_usage (user_id, entity_type, entity_id, score) VALUES ('u2', 'client', "
           "'c-theirs', 4)");
  struct Case {
    const char* name;
    const char* id;
  } cases[] = {{"another user's", "c-theirs"}, {"no such row", "c-none"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(soft_delete_reference(db, "u1", "clients", "client", c.id));
    EXPECT_TRUE(queue().empty());
  }
  const auto theirs = row("clients", "c-theirs");
  EXPECT_EQ(theirs->deleted_at, std::nullopt);
  EXPECT_EQ(theirs->is_synced, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM entity_usage WHERE entity_id = 'c-theirs'"), 1);
  EXPECT_FALSE(row("clients", "c-none"));
}

// Table and type are accepted only as a matching pair: "clients" with "tag" is refused although
// each is valid by itself. The id exists and belongs to the user, so the refusal comes from the
// pair. The four seeded tags must still be there afterwards.
TEST_F(StoreReferences, DeleteTakesOnlyTheFixedTablePairs) {
  seed();
  for (auto [table, type] : {std::pair{"clients", "tag"}, std::pair{"time_entries", "time_entry"},
                             std::pair{"clients; DROP TABLE tags", "client"}}) {
    SCOPED_TRACE(table);
    EXPECT_FALSE(soft_delete_reference(db, "u1", table, type, "c-acme"));
  }
  EXPECT_EQ(row("clients", "c-acme")->deleted_at, std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tags"), 4);
}

// The creates must work inside a transaction that the caller has already opened, and SQLite does
// not allow a second BEGIN there. Rows and queue entries share its fate, so a rollback leaves no
// queued change for a record that does not exist.
TEST_F(StoreReferences, WritesJoinTheCallersTransaction) {
  {
    auto transaction = Transaction::begin(db);
    ASSERT_TRUE(transaction);
    ASSERT_TRUE(create_client_record(db, "u1", "Acme", std::nullopt));
    ASSERT_TRUE(create_tag_record(db, "u1", "urgent", std::nullopt));
    // Dropped without commit: the importer's failure path.
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM clients"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tags"), 0);
  EXPECT_TRUE(queue().empty());
}

TEST_F(StoreReferences, WithQueuingOffWritesStillSucceed) {
  // This switch affects the queue alone: the row is still created and the later delete still
  // stamps it.
  db.set_sync_queuing(SyncQueuing::off);
  auto client = create_client_record(db, "u1", "Acme", std::nullopt);
  ASSERT_TRUE(client);
  ASSERT_TRUE(soft_delete_reference(db, "u1", "clients", "client", client->id));
  EXPECT_TRUE(row("clients", client->id)->deleted_at);
  EXPECT_TRUE(queue().empty());
}

}  // namespace
}  // namespace th::store
