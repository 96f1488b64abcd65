// The benchmarks' stores: a year of entries over a few groups, and nine years over many groups, as a real store grows.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_support.hpp"
#include "records/time/time.hpp"
#include "store/database.hpp"
#include "store/sql.hpp"

namespace th::bench {

inline constexpr const char* kReportUser = "bench-user";

namespace detail {

inline std::string two_digits(long long value) {
  return std::string(1, static_cast<char>('0' + value / 10 % 10)) + static_cast<char>('0' + value % 10);
}

template <class... Args>
inline void run(th::store::Connection& db, std::string_view sql, const Args&... args) {
  auto done = th::store::execute(db, sql, args...);
  if (!done) die(std::string(sql) + ": " + done.error().text());
}

}  // namespace detail

// Fills a fresh store; the user's zone is UTC.
inline void fill_report_year(th::store::Connection& db, long long rows) {
  using namespace detail;
  constexpr const char* kUser = kReportUser;
  must(th::store::execute_batch(db, "BEGIN"), "begin");
  run(db,
      "INSERT INTO local_users (id, login, email, full_name, timezone) VALUES (?1, 'bench', "
      "'bench@example.com', 'Bench User', 'UTC')",
      kUser);
  for (int i = 0; i < 12; ++i) {
    run(db, "INSERT INTO clients (id, user_id, name, updated_at) VALUES (?1, ?2, ?3, '2024-01-01')",
        "client-" + integer(i), kUser, "Client " + integer(i));
    run(db,
        "INSERT INTO projects (id, user_id, client_id, name, hourly_rate, updated_at) VALUES (?1, ?2, ?3, ?4, 50.0, "
        "'2024-01-01')",
        "project-" + integer(i), kUser, "client-" + integer(i), "Project " + integer(i));
    run(db, "INSERT INTO tags (id, user_id, name, updated_at) VALUES (?1, ?2, ?3, '2024-01-01')", "tag-" + integer(i),
        kUser, "Tag " + integer(i));
  }
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* link = nullptr;
  sqlite3_prepare_v2(db.handle(),
                     "INSERT INTO time_entries (id, user_id, project_id, client_ref_id, task, description, "
                     "start_time, end_time, is_billable, billable_rate, currency, updated_at) VALUES (?1, ?2, ?3, ?4, "
                     "?5, ?6, ?7, ?8, ?9, 42.5, 'EUR', ?7)",
                     -1, &insert, nullptr);
  sqlite3_prepare_v2(db.handle(), "INSERT INTO time_entry_tags (time_entry_id, tag_id) VALUES (?1, ?2)", -1, &link,
                     nullptr);
  for (long long i = 0; i < rows; ++i) {
    const long long day_of_year = i % 366;
    const auto day = std::chrono::sys_days{std::chrono::year{2024} / 1 / 1} + std::chrono::days{day_of_year};
    const std::string date = th::records::date_text(std::chrono::year_month_day{day});
    const long long minute = (i / 366) % 1380;
    const std::string start = date + "T" + two_digits(minute / 60) + ":" + two_digits(minute % 60) + ":00+00:00";
    const std::string end = date + "T" + two_digits(minute / 60) + ":" + two_digits(minute % 60) + ":45+00:00";
    const std::string id = "entry-" + integer(i);
    const std::string project = "project-" + integer(i % 12);
    const std::string client = "client-" + integer(i % 12);
    const std::string task = "Task \"" + integer(i % 500) + "\", part";
    const std::string description = "A description, of moderate length, for entry " + integer(i);
    const std::string* texts[] = {&id, nullptr, &project, &client, &task, &description, &start, &end};
    sqlite3_bind_text(insert, 2, kUser, -1, SQLITE_STATIC);
    for (int k = 0; k < 8; ++k) {
      if (texts[k]) sqlite3_bind_text(insert, k + 1, texts[k]->c_str(), -1, SQLITE_TRANSIENT);
    }
    sqlite3_bind_int(insert, 9, i % 3 == 0 ? 1 : 0);
    if (sqlite3_step(insert) != SQLITE_DONE) die(std::string("insert: ") + sqlite3_errmsg(db.handle()));
    sqlite3_reset(insert);
    for (long long t = 0; t < i % 3; ++t) {
      const std::string tag = "tag-" + integer((i + t) % 12);
      sqlite3_bind_text(link, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(link, 2, tag.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(link) != SQLITE_DONE) die(std::string("link: ") + sqlite3_errmsg(db.handle()));
      sqlite3_reset(link);
    }
  }
  sqlite3_finalize(insert);
  sqlite3_finalize(link);
  must(th::store::execute_batch(db, "COMMIT"), "commit");
}

// The range of the many-group store, for the period "all" at a now past its last day.
inline constexpr const char* kGroupsNow = "2024-12-31T23:59:00Z";

// How many tasks, clients and projects the nine-year store spreads its entries over.
struct GroupShape {
  int tasks = 5000;
  int clients = 40;
  int projects = 60;
  bool usage = false;  // an entity_usage row for every client and project, as the pickers leave them
};

// A store used for years by someone with a client list of hundreds: a
// distinct task for every twenty entries, a client for every 500 and a
// project for every 100, never fewer than the report store's.
inline GroupShape many_groups(long long rows) {
  GroupShape shape;
  shape.tasks = static_cast<int>(std::max<long long>(shape.tasks, rows / 20));
  shape.clients = static_cast<int>(std::max<long long>(shape.clients, rows / 500));
  shape.projects = static_cast<int>(std::max<long long>(shape.projects, rows / 100));
  shape.usage = true;
  return shape;
}

// Fills a fresh store with N finished entries over 2016 to 2024 the way a
// store used for years looks: by default 5,000 tasks, 40 clients, 60
// projects (each under a client, with its own hourly rate) and 4 tag sets of
// 12 tags, so a report of it has thousands of groups. The user's zone is UTC.
inline void fill_report_groups(th::store::Connection& db, long long rows, const GroupShape& shape = {}) {
  using namespace detail;
  constexpr const char* kUser = kReportUser;
  const int kClients = shape.clients, kProjects = shape.projects, kTasks = shape.tasks;
  constexpr int kTags = 12;
  must(th::store::execute_batch(db, "BEGIN"), "begin");
  run(db,
      "INSERT INTO local_users (id, login, email, full_name, timezone) VALUES (?1, 'bench', "
      "'bench@example.com', 'Bench User', 'UTC')",
      kUser);
  for (int i = 0; i < kClients; ++i) {
    run(db, "INSERT INTO clients (id, user_id, name, updated_at) VALUES (?1, ?2, ?3, '2016-01-01')",
        "client-" + integer(i), kUser, "Client " + integer(i) + " Holding Ltd");
  }
  for (int i = 0; i < kProjects; ++i) {
    run(db,
        "INSERT INTO projects (id, user_id, client_id, name, hourly_rate, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, "
        "'2016-01-01')",
        "project-" + integer(i), kUser, "client-" + integer(i % kClients), "Project " + integer(i) + " — rollout",
        40.0 + i % 100);
  }
  if (shape.usage) {
    for (int i = 0; i < kClients; ++i) {
      run(db,
          "INSERT INTO entity_usage (user_id, entity_type, entity_id, score, updated_at) VALUES (?1, 'client', ?2, "
          "?3, '2024-12-01T00:00:00+00:00')",
          kUser, "client-" + integer(i), 1.0 + i % 17);
    }
    for (int i = 0; i < kProjects; ++i) {
      run(db,
          "INSERT INTO entity_usage (user_id, entity_type, entity_id, score, updated_at) VALUES (?1, 'project', ?2, "
          "?3, '2024-12-01T00:00:00+00:00')",
          kUser, "project-" + integer(i), 1.0 + i % 23);
    }
  }
  for (int i = 0; i < kTags; ++i) {
    run(db, "INSERT INTO tags (id, user_id, name, color, updated_at) VALUES (?1, ?2, ?3, '#3b82f6', '2016-01-01')",
        "tag-" + integer(i), kUser, "Tag " + integer(i));
  }
  // The four sets an entry carries one of: none, one tag, two, three.
  const std::vector<std::vector<int>> tag_sets = {{}, {0}, {1, 5}, {2, 7, 11}};
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* link = nullptr;
  sqlite3_prepare_v2(db.handle(),
                     "INSERT INTO time_entries (id, user_id, project_id, client_ref_id, task, description, "
                     "start_time, end_time, is_billable, currency, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
                     "?8, ?9, 'EUR', ?7)",
                     -1, &insert, nullptr);
  sqlite3_prepare_v2(db.handle(), "INSERT INTO time_entry_tags (time_entry_id, tag_id) VALUES (?1, ?2)", -1, &link,
                     nullptr);
  const auto first_day = std::chrono::sys_days{std::chrono::year{2016} / 1 / 1};
  const long long days = (std::chrono::sys_days{std::chrono::year{2025} / 1 / 1} - first_day).count();
  for (long long i = 0; i < rows; ++i) {
    const auto day = first_day + std::chrono::days{i % days};
    const std::string date = th::records::date_text(std::chrono::year_month_day{day});
    const long long minute = (i / days) % 1380;
    const long long end_minute = minute + 5 + i % 50;
    const std::string start = date + "T" + two_digits(minute / 60) + ":" + two_digits(minute % 60) + ":00+00:00";
    const std::string end = date + "T" + two_digits(end_minute / 60) + ":" + two_digits(end_minute % 60) + ":30+00:00";
    const std::string id = "entry-" + integer(i);
    const long long project_index = i % kProjects;
    const std::string project = "project-" + integer(project_index);
    const std::string client = "client-" + integer(project_index % kClients);
    const std::string task = "Task " + integer(i % kTasks) + ": review, fix and ship";
    const std::string description = "Worked on item " + integer(i) + " with the team, notes in the tracker";
    const std::string* texts[] = {&id, nullptr, &project, &client, &task, &description, &start, &end};
    sqlite3_bind_text(insert, 2, kUser, -1, SQLITE_STATIC);
    for (int k = 0; k < 8; ++k) {
      if (texts[k]) sqlite3_bind_text(insert, k + 1, texts[k]->c_str(), -1, SQLITE_TRANSIENT);
    }
    sqlite3_bind_int(insert, 9, i % 4 != 0 ? 1 : 0);
    if (sqlite3_step(insert) != SQLITE_DONE) die(std::string("insert: ") + sqlite3_errmsg(db.handle()));
    sqlite3_reset(insert);
    for (const int t : tag_sets[static_cast<std::size_t>(i % 4)]) {
      const std::string tag = "tag-" + integer(t);
      sqlite3_bind_text(link, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(link, 2, tag.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(link) != SQLITE_DONE) die(std::string("link: ") + sqlite3_errmsg(db.handle()));
      sqlite3_reset(link);
    }
  }
  sqlite3_finalize(insert);
  sqlite3_finalize(link);
  must(th::store::execute_batch(db, "COMMIT"), "commit");
}

}  // namespace th::bench
