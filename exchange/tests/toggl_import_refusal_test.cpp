// What the Toggl CSV import refuses before it writes anything, and a store failure halfway that leaves nothing.
#include <gtest/gtest.h>

#include "exchange/export.hpp"
#include "exchange/import/import.hpp"
#include "exchange/tests/toggl_import_fixture.hpp"

namespace th::exchange::testing {
namespace {

// Runs imports that must end in an error and checks that the six tables counted by written() are
// still empty afterwards. The first test gives import() bad mappings, unusable files, wrong
// headers and a role that may not import, which have to be caught before the first write. The
// second breaks an insert midway, so what was already written has to be rolled back. Messages are
// compared in full, so a changed wording in English or Russian fails here.
TEST_F(TogglImportTest, RefusesBeforeWritingAnything) {
  // The removed member still has a row in the workspace, so a target check that looked up the id
  // without its status would let "gone" through.
  team_workspace("team", {{.user_id = "member-1", .role = "member", .status = "active"},
                          {.user_id = "gone", .role = "member", .status = "removed"}});
  const std::string good_rows = std::string(kTogglHeader) + "\nBob,,Acme,Site,Work,,No,2025-03-10,09:00,,,,x\n";
  const fs::path good = file("good.csv", good_rows);
  const fs::path huge = dir_ / "huge.csv";
  write_file(huge, good_rows);
  // One byte over the limit is the smallest size that has to be refused, so a limit compared the
  // wrong way round by one would show.
  fs::resize_file(huge, kMaxImportFileBytes + 1);  // sparse: nothing is really written
  // The file() calls run while this array is built, so the files exist before the loop starts. The
  // Russian checks further down reuse nodesc.csv by name and depend on its case staying here.
  struct Case {
    const char* name;
    fs::path path;
    // Goes from a person's key to a member id. In the second case "x" points to a valid member but
    // "bob" does not: one bad target refuses the whole import.
    ImportMapping mapping;
    std::string error;
  } cases[] = {
      {"a removed member as target",
       good,
       {{"bob", "gone"}},
       "The user mapping names gone, who is neither you nor a member of this workspace. Open the import again and "
       "choose from the current members."},
      {"someone of no workspace as target",
       good,
       {{"bob", "stranger"}, {"x", "member-1"}},
       "The user mapping names stranger, who is neither you nor a member of this workspace. Open the import again "
       "and choose from the current members."},
      {"no such file",
       dir_ / "missing.csv",
       {},
       "Could not open the file " + (dir_ / "missing.csv").string() + ". The file or folder was not found."},
      {"a folder",
       dir_,
       {},
       "Could not open the file " + dir_.string() + ". The path names a folder, not a file. Choose a file name."},
      {"larger than an import can hold",
       huge,
       {},
       "The file is larger than 256 MB, more than one import can hold. Split it into smaller files and import them "
       "one by one."},
      {"Windows-1251 text",
       file("cp1251.csv", std::string(kTogglHeader) + "\n,,,,\xC7\xE0\xE4\xE0\xF7\xE0,,No,"
                                                      "2025-03-10,09:00,,,,\n"),
       {},
       "Line 2 of the file is not UTF-8 text. Save the CSV in UTF-8 encoding and import it again."},
      {"a bad record after good ones",
       file("late.csv", good_rows + ",,,,Late,,No,2025-03-11,09:00,,,,\"x\"y\n"),
       {},
       "Line 3 of the file has text after a closing quote; only a comma or the end of the line may follow it."},
      {"no header it knows",
       file("notes.csv", "Date,Hours,Comment\n2025-03-10,2,Work\n"),
       {},
       "required CSV columns not found: Client, Project, Task, Description, Start date, Start time. The file's "
       "header has: Date, Hours, Comment"},
      {"the Description column missing",
       file("nodesc.csv", "Client,Project,Task,Start date,Start time\n"),
       {},
       "required CSV columns not found: Description. The file's header has: Client, Project, Task, Start date, Start "
       "time"},
      {"semicolons between the cells",
       file("semicolons.csv",
            "User;Client;Project;Task;Description;Start date;Start time\n"
            "Anna;Acme;Site;Work;;2025-03-10;09:00\n"),
       {},
       "required CSV columns not found: Client, Project, Task, Description, Start date, Start time. The file "
       "separates its cells with “;”; save it with commas as the separator and import it again. The file's header "
       "has: User;Client;Project;Task;Description;Start date;Start time"},
      {"semicolons between quoted cells",
       file("quoted-semicolons.csv",
            "\xEF\xBB\xBF\"User\";\"Client\";\"Project\";\"Task\";\"Description\";\"Start date\";\"Start time\"\r\n"
            "\"Anna\";\"Acme\";\"Site\";\"Work\";\"\";\"2025-03-10\";\"09:00\"\r\n"),
       {},
       "required CSV columns not found: Client, Project, Task, Description, Start date, Start time. The file "
       "separates its cells with “;”; save it with commas as the separator and import it again. The file's header "
       "has: \"User\";\"Client\";\"Project\";\"Task\";\"Description\";\"Start date\";\"Start time\""},
      {"an empty file",
       file("empty.csv", ""),
       {},
       "The file is empty: it has no header row with column names, so nothing was imported."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(import(kUser, c.path, c.mapping), std::unexpected(c.error));
    // The store is shared by the cases, so rows leaked by one of them would also fail those after
    // it. sync_queue is among the six counts, which shows that a refusal queues nothing for sync
    // either.
    EXPECT_EQ(written(), (std::vector<std::int64_t>(6, 0)));
  }

  // The file is the good one and the mapping is empty, so only the role can be the cause of the
  // next two refusals.
  sql("UPDATE workspaces SET role = 'observer' WHERE workspace_id = 'team'");
  EXPECT_EQ(import(kUser, good),
            std::unexpected(std::string("An observer cannot import entries into this workspace.")));
  // From here on the expected messages are Russian; the first check repeats the observer refusal
  // to show that the text is chosen at the time of the call.
  state::set_message_language(state::Language::russian);
  EXPECT_EQ(import(kUser, good),
            std::unexpected(std::string("Наблюдатель не может импортировать записи в это пространство.")));
  // Back to a role that may import, so that the next two refusals come from the file and not from
  // the role.
  sql("UPDATE workspaces SET role = 'member' WHERE workspace_id = 'team'");
  // The column names stay as the file format spells them; only the sentence around them is
  // translated.
  EXPECT_EQ(import(kUser, dir_ / "nodesc.csv"),
            std::unexpected(std::string("Не найдены обязательные колонки CSV: Description. В заголовке файла: Client, "
                                        "Project, Task, Start date, Start time")));
  EXPECT_EQ(
      import(kUser, dir_ / "missing.csv"),
      std::unexpected("Не удалось открыть файл " + (dir_ / "missing.csv").string() + ". Файл или папка не найдены."));
  EXPECT_EQ(written(), (std::vector<std::int64_t>(6, 0)));
  // import() clears progress_ before it starts, so this speaks for the last call only: a file that
  // cannot be opened reports no progress, not even the opening zero.
  EXPECT_TRUE(progress_.empty());
}

TEST_F(TogglImportTest, AStoreFailureHalfWayLeavesNothing) {
  std::string csv = std::string(kTogglHeader) + "\n";
  // 120 rows give 7 clients and 5 project names; 7 and 5 share no factor, so all 35 client and
  // project pairs occur. The tags are "tag 0" to "tag 2" and "shared", 4 in all.
  for (int i = 1; i <= 120; ++i) {
    const std::string minute = (i % 60 < 10 ? "0" : "") + std::to_string(i % 60);
    // i / 60 moves the day on when the minutes start again: row 59 is 2025-03-10 09:59, row 60 is
    // 2025-03-11 09:00. The tag cell is quoted because it holds a comma.
    csv += "Anna,,Client " + std::to_string(i % 7) + ",Project " + std::to_string(i % 5) + ",Row " + std::to_string(i) +
           ",,No,2025-03-1" + std::to_string(i / 60) + ",09:" + minute + ",,,00:01:00,\"tag " + std::to_string(i % 3) +
           ", shared\"\n";
  }
  // A real store error on the 70th row's insert, after clients, projects, tags and 69 entries were written.
  sql("CREATE TRIGGER fail_row_70 BEFORE INSERT ON time_entries WHEN NEW.task = 'Row 70' BEGIN SELECT "
      "RAISE(ABORT, 'injected failure on row 70'); END");
  // SQLite's words go to the log; the person reads the generic sentence.
  EXPECT_EQ(import(kUser, file("rows.csv", csv)), std::unexpected(state::tr("error.unexpected")));
  EXPECT_EQ(written(), (std::vector<std::int64_t>(6, 0)));
  // The call at 50 reports 50 imported although none of them stays: progress counts work inside
  // the open import, not what is kept. Row 70 fails before the call due at 100, and no closing
  // call follows an error.
  EXPECT_EQ(progress_, (std::vector<std::string>{R"({"processed":0,"total":120,"imported":0,"skipped":0})",
                                                 R"({"processed":50,"total":120,"imported":50,"skipped":0})"}));

  // The connection is usable again and the same file lands whole once the fault is gone.
  sql("DROP TRIGGER fail_row_70");
  // Zero skipped also proves the rollback: an entry left by the failed run would come back as a
  // duplicate.
  EXPECT_EQ(import(kUser, dir_ / "rows.csv"),
            R"({"imported":120,"skipped":0,"mapped":0,"clients_created":7,"projects_created":35,"tags_created":4})");
  EXPECT_EQ(count("time_entry_tags"), 240);
  // One queue row for each entry, client, project and tag, 166 in all. The 240 tag links add none
  // of their own.
  EXPECT_EQ(count("sync_queue"), 120 + 7 + 35 + 4);
}

}  // namespace
}  // namespace th::exchange::testing
