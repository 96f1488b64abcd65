// The pull-merge tests' fixture: pages applied whole to a store of its own, and pulled records made with few fields.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "records/wire.hpp"
#include "store/pull_merge.hpp"
#include "store/tests/test_support.hpp"

namespace th::store::testing {

using records::PullResponse;
using records::RemoteEntry;
using records::RemoteRef;
using records::RemoteSettings;

using Stamp = std::optional<std::string>;

// The stamps run kEarlier, kLocal, kLater, kNow. A row stored with kLocal therefore loses to a
// pulled kLater and beats a pulled kEarlier, while both stay older than kNow. All four share the
// offset +00:00, so comparing bytes and comparing instants give the same order.
inline constexpr const char* kNow = "2025-03-09T14:05:00+00:00";
inline constexpr const char* kLocal = "2025-02-01T10:00:00+00:00";
inline constexpr const char* kEarlier = "2025-01-15T10:00:00+00:00";
inline constexpr const char* kLater = "2025-02-20T10:00:00+00:00";

class StorePullMerge : public StoreFixture {
 protected:
  // Merges the page for user u1 and returns how many records were applied. A failed merge is
  // thrown, so a test that expects the error has to call apply_pull_page itself.
  std::int64_t apply(const PullResponse& page) {
    auto applied = apply_pull_page(db, "u1", page);
    if (!applied) throw std::runtime_error(applied.error().text());
    return *applied;
  }

  // Fields not set here keep RemoteRef's defaults; a test adds the ones it is about. Pass
  // std::nullopt for a record without a stamp.
  static RemoteRef ref(std::string id, std::string name, Stamp updated_at) {
    RemoteRef r;
    r.id = std::move(id);
    r.name = std::move(name);
    r.updated_at = std::move(updated_at);
    return r;
  }

  // The span is fixed at one hour, since the tests vary the id, task, stamp and version.
  static RemoteEntry entry(std::string id, std::string task, Stamp updated_at, std::int64_t version) {
    RemoteEntry e;
    e.id = std::move(id);
    e.task = std::move(task);
    e.start_time = "2025-02-01T09:00:00+00:00";
    e.end_time = "2025-02-01T10:00:00+00:00";
    e.updated_at = std::move(updated_at);
    e.version = version;
    return e;
  }

  // Leaves absent, default_tag_ids, custom_theme and default_project_id at their defaults, so a
  // test about kept or cleared values must set them. The week start is "sunday" so that it differs
  // from the "monday" the tests store locally.
  static RemoteSettings settings(Stamp updated_at) {
    RemoteSettings s;
    s.week_start = "sunday";
    s.time_format = "12h";
    s.date_format = "DD.MM.YYYY";
    s.idle_detection_enabled = false;
    s.idle_threshold_min = 25;
    s.idle_action = "stop";
    s.autotracking_enabled = true;
    s.autotracking_action = "start";
    s.billing_mode = "fixed";
    s.default_hourly_rate = 42.5;
    s.currency = "EUR";
    s.theme = "dark";
    s.filter_list_limit = 30;
    s.language = "en";
    s.updated_at = std::move(updated_at);
    return s;
  }

  // The text goes into the statement as it is, so the caller supplies the parentheses and quotes,
  // with twelve values in the column order below.
  void seed_entry(const std::string& values) {
    must_run(db,
             "INSERT INTO time_entries (id, user_id, workspace_id, created_by, task, start_time, continued_from_id, "
             "split_from_id, version, created_at, updated_at, is_synced) VALUES " +
                 values);
  }
};

}  // namespace th::store::testing
