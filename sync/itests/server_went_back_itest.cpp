// Two desktops and a server that went back: put back from a copy of its files, or replaced by an empty one.
#include <filesystem>

#include "store/sql.hpp"
#include "store/workspaces.hpp"
#include "sync/itests/two_desktops.hpp"

namespace th::sync::itest {
namespace {

// A server put back from a copy of its files has forgotten what was pushed
// after the copy, and hands the same change numbers out again. Both
// desktops notice, send what is theirs again and pull from the start; a
// plain restart is not taken for that.
TEST_F(TwoDesktops, AServerPutBackFromACopyIsRefilledByTheDesktops) {
  ann_->add_entry("before", team_, "Before the copy");
  ASSERT_NO_FATAL_FAILURE(converge());
  const auto restart = [&] {
    server_.stop();
    ASSERT_TRUE(server_.start()) << server_.banner();
    proxy_->set_upstream(server_.port());
  };
  ASSERT_NO_FATAL_FAILURE(restart());
  proxy_->clear_log();
  ASSERT_NO_FATAL_FAILURE(converge());
  EXPECT_EQ(proxy_->count("POST", "/api/v1/sync/push"), 0) << "a restart changes nothing";
  EXPECT_EQ(proxy_->count("GET", "/api/v1/sync/pull?since_revision=0"), 0);

  // The copy, taken with the server stopped as a backup would be.
  server_.stop();
  const fs::path copy = th::test_support::make_private_folder("th_server_copy");
  server_.copy_database_files(copy);
  ASSERT_TRUE(server_.start()) << server_.banner();
  proxy_->set_upstream(server_.port());

  std::vector<std::string> ids = {"before"};
  for (int i = 1; i <= 5; ++i) ids.push_back(ann_->add_entry("ann-" + std::to_string(i), team_, "After the copy"));
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
  EXPECT_EQ(server_entries().size(), 6u);

  // The copy goes back in place of the files.
  server_.stop();
  server_.put_back_database_files(copy);
  th::test_support::remove_folder(copy);
  ASSERT_TRUE(server_.start()) << server_.banner();
  proxy_->set_upstream(server_.port());
  ASSERT_EQ(server_entries().size(), 1u) << "Ann's five are gone from the server";

  for (int i = 1; i <= 5; ++i) ids.push_back(bob_->add_entry("bob-" + std::to_string(i), team_, "After the restore"));
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
  proxy_->clear_log();
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
  EXPECT_EQ(proxy_->count("GET", "/api/v1/sync/pull?since_revision=0"), 1) << "Ann pulled from the start";
  EXPECT_EQ(ann_->status().last_error, std::nullopt);
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
  expect_same_rows(ids);
  EXPECT_EQ(server_value("SELECT COUNT(*) FROM time_entries"), "11") << "no entry twice";
  EXPECT_EQ(server_value("SELECT COUNT(DISTINCT created_by) FROM time_entries WHERE id LIKE 'ann-%'"), "1");
  EXPECT_EQ(server_value("SELECT created_by FROM time_entries WHERE id = 'ann-1'"), ann_->user_id());

  // Settled: the next cycles send nothing again.
  proxy_->clear_log();
  ASSERT_NO_FATAL_FAILURE(converge());
  EXPECT_EQ(proxy_->count("POST", "/api/v1/sync/push"), 0);
}


// A server replaced by one with an empty database is another database: each
// desktop signs up again with its stored password and sends what is its own.
// The team went with the old server, so each one's entries of it are kept in
// their personal workspace.
TEST_F(TwoDesktops, AReplacedServerGetsEachUsersOwnWork) {
  ann_->add_entry("ann-old", team_, "Ann's");
  bob_->add_entry("bob-old", team_, "Bob's");
  ASSERT_NO_FATAL_FAILURE(converge());
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
  // As a pull leaves them, or another device of the same account had made them.
  for (Desktop* desktop : {ann_.get(), bob_.get()}) {
    ASSERT_TRUE(store::execute(desktop->db(), "UPDATE time_entries SET is_synced = 1"));
  }
  server_.stop();
  server_.remove_database_files();
  ASSERT_TRUE(server_.start()) << server_.banner();
  proxy_->set_upstream(server_.port());

  ASSERT_NO_FATAL_FAILURE(expect_cycle(*ann_));
  ASSERT_NO_FATAL_FAILURE(expect_cycle(*bob_));
  for (Desktop* desktop : {ann_.get(), bob_.get()}) {
    SCOPED_TRACE(desktop->login());
    EXPECT_EQ(desktop->status().workspaces_removed, std::vector<std::string>{"Team"});
    EXPECT_EQ(desktop->queued(), 0);
    const std::string personal = store::load_personal_workspace_id(desktop->db(), desktop->user_id()).value().value();
    const std::string mine = "SELECT task || '|' || created_by FROM time_entries WHERE workspace_id = '" + personal +
                             "' AND deleted_at IS NULL ORDER BY task";
    const std::vector<std::string> expected = {(desktop == ann_.get() ? "Ann's|" : "Bob's|") + desktop->user_id()};
    EXPECT_EQ(test_support::DatabaseFile(desktop->db_path()).column(mine), expected);
    EXPECT_EQ(test_support::DatabaseFile(server_.database()).column(mine), expected);
  }
  EXPECT_EQ(server_value("SELECT COUNT(*) FROM time_entries"), "2");
}

}  // namespace
}  // namespace th::sync::itest
