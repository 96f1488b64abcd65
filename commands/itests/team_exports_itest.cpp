// What the owner's reports and exports say of others' entries, through dispatch with the real tallyhour_server on
// 127.0.0.1: a removed member's name, and entries priced at the viewer's own rate.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "commands/itests/team_rights_fixture.hpp"

namespace th::commands::team_rights {
namespace {

// Standard output of a shell command (the readers of the written files).
std::string tool_output(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  ::pclose(pipe);
  return output;
}

// Bob leaves the team, his entries stay: on the owner's desktop they keep his
// name and e-mail in the member list, the CSV, both PDFs and the workbook.
TEST_F(TeamRights, ARemovedMembersEntriesKeepHisNameInTheOwnersListAndExports) {
  ASSERT_EQ(bob_->ok("update_profile", bob_->mine(json::Value{{"login", "bob"},
                                                              {"fullName", "Boris Ivanov"},
                                                              {"email", "boris@example.org"},
                                                              {"timezone", "Europe/Berlin"}})),
            nullptr);
  const std::string work = bob_->add_entry("Boris's work");
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());
  ann_->ok("list_workspace_members", json::Value{{"workspaceId", team_}});
  ann_->ok("remove_member", json::Value{{"workspaceId", team_}, {"userId", bob_->id}});
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());

  // The list the interface names every entry's maker from.
  const json::Value members = ann_->ok("list_workspace_members", json::Value{{"workspaceId", team_}});
  json::Value former = nullptr;
  for (const json::Value& member : members) {
    if (member["user_id"] == bob_->id) former = member;
  }
  ASSERT_TRUE(former.is_object()) << members;
  EXPECT_EQ(former["status"], "removed");
  EXPECT_EQ(former["full_name"], "Boris Ivanov");
  EXPECT_EQ(former["email"], "boris@example.org");
  ASSERT_TRUE(ann_->entry(work).is_object()) << "the entry stays in the team";

  const fs::path out = ann_->dir / "out";
  fs::create_directory(out);
  const auto exported = [&](const char* command, json::Value args, const fs::path& file) {
    args["path"] = file.string();
    ann_->ok(command, with_progress(today(ann_->mine(std::move(args)))));
    return fs::exists(file);
  };
  ASSERT_TRUE(exported("export_toggl_csv", json::Value::object(), out / "toggl.csv"));
  ASSERT_TRUE(exported("export_report", json::Value{{"format", "pdf"}}, out / "entries.pdf"));
  json::Value dashboard{{"grouping", "day"}, {"metric", "time"}};
  dashboard["format"] = "pdf";
  ASSERT_TRUE(exported("export_dashboard", dashboard, out / "dashboard.pdf"));
  dashboard["format"] = "xlsx";
  ASSERT_TRUE(exported("export_dashboard", dashboard, out / "dashboard.xlsx"));

  struct Case {
    const char* name;
    std::string text;
    std::string wanted;
  } cases[] = {
      {"Toggl CSV: User and Email", tool_output("cat '" + (out / "toggl.csv").string() + "'"),
       "\"Boris Ivanov\",\"boris@example.org\""},
      {"entries PDF", tool_output("pdftotext '" + (out / "entries.pdf").string() + "' -"), "Boris Ivanov"},
      {"dashboard PDF", tool_output("pdftotext '" + (out / "dashboard.pdf").string() + "' -"), "Boris Ivanov"},
      {"dashboard workbook", tool_output("unzip -p '" + (out / "dashboard.xlsx").string() + "' 'xl/*'"),
       "Boris Ivanov"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(c.text.find(c.wanted), std::string::npos) << c.text;
    EXPECT_EQ(c.text.find(bob_->id.substr(0, 8)), std::string::npos) << "no raw id in place of the name";
  }
}


// Bob's billable entry has no rate of its own and no project's: each viewer
// prices it at their own default rate, so Ann's total and Bob's differ, and
// Ann's report says so beside it.
TEST_F(TeamRights, AReportSaysWhenOthersEntriesArePricedAtTheViewersOwnRate) {
  json::Value settings = ann_->ok("get_settings", ann_->mine());
  settings["default_hourly_rate"] = 1500;
  ann_->ok("save_settings", ann_->mine(json::Value{{"settings", settings}}));
  bob_->ok("start_timer",
           bob_->mine(json::Value{{"task", "Billed"}, {"tagIds", json::Value::array()}, {"billable", true}}));
  bob_->ok("stop_timer", bob_->mine());
  json::Value billed = bob_->entry_with("task", "Billed");
  billed["start_time"] = "2025-03-03T09:00:00Z";
  billed["end_time"] = "2025-03-03T10:00:00Z";
  ASSERT_TRUE(dispatch(*bob_->state, "update_time_entry", json::Value{{"entry", billed}}));
  ASSERT_NO_FATAL_FAILURE(bob_->cycle());
  ASSERT_NO_FATAL_FAILURE(ann_->cycle());

  const auto totals = [](Device& device) {
    return device.ok("report_data", device.mine(json::Value{{"preset", "all"}, {"grouping", "day"}}))["totals"];
  };
  const json::Value anns = totals(*ann_);
  EXPECT_EQ(anns["payment"], 1500.0);
  EXPECT_EQ(anns["viewer_rate_entries"], 1) << anns;
  const json::Value bobs = totals(*bob_);
  EXPECT_EQ(bobs["payment"], 0.0) << "Bob has no default rate";
  EXPECT_FALSE(bobs.contains("viewer_rate_entries")) << "his own entry, priced by his own rule";

  // The dashboard says it beside the payment too.
  const fs::path pdf = ann_->dir / "dashboard.pdf";
  ann_->ok(
      "export_dashboard",
      with_progress(ann_->mine(json::Value{
          {"preset", "all"}, {"grouping", "day"}, {"metric", "payment"}, {"format", "pdf"}, {"path", pdf.string()}})));
  const std::string text = tool_output("pdftotext '" + pdf.string() + "' -");
  EXPECT_NE(text.find("1 entry of another member is priced at your default rate"), std::string::npos) << text;
}

}  // namespace
}  // namespace th::commands::team_rights
