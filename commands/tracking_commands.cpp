// Tracking-rule commands: the per-user rules and ignore list, and the active window's match against them.
#include <string>

#include "commands/detail/handlers.hpp"
#include "records/text/text.hpp"
#include "records/tracking_rules.hpp"
#include "store/tracking_rules.hpp"
#include "windows/probes.hpp"

namespace th::commands::detail {
namespace {

// Shared shape of the list commands. The user id is read here, so a missing or unreadable argument
// fails the preparation and no Body is made; the store is reached only when the Body runs. `load`
// names the table to read and its error, if it has one, becomes the answer.
Result<Body> list_for_user(const Call& call, auto load) {
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  // The Body may run after the Call has gone, so the id is moved in and `load` copied. The state
  // is held by reference and has to outlive the Body.
  return Body([&state = call.state, user_id = std::move(user_id), load] {
    return with_store(state, [&](store::Connection& db) { return answer_result(load(db, user_id)); });
  });
}

// The delete counterpart of list_for_user: both ids must read before a Body exists, and `remove`
// gets the user id as well as the record id.
Result<Body> delete_for_user(const Call& call, auto remove) {
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  std::string id = TH_TRY(arg<std::string>(call, "id"));
  return Body([&state = call.state, user_id = std::move(user_id), id = std::move(id), remove] {
    return with_store(state, [&](store::Connection& db) { return answer_result(remove(db, user_id, id)); });
  });
}

}  // namespace

Result<Body> prepare_list_tracking_rules(const Call& call) {
  return list_for_user(
      call, [](store::Connection& db, const std::string& user) { return store::load_tracking_rules(db, user); });
}

Result<Body> prepare_upsert_tracking_rule(const Call& call) {
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  // The whole rule is read by its record reader, so a malformed one fails here, before the Body
  // that checks its content.
  records::TrackingRule rule = TH_TRY(arg(call, "rule", json::reader_for<records::TrackingRule>()));
  return Body([&state = call.state, user_id = std::move(user_id), rule = std::move(rule)] {
    // Checked ahead of with_store, so a blank pattern such as "   " is refused without touching
    // the store.
    if (records::is_unicode_blank(rule.app_pattern)) return failure(state::tr("error.rule_pattern_required"));
    return with_store(
        state, [&](store::Connection& db) { return answer_result(store::store_tracking_rule(db, user_id, rule)); });
  });
}

Result<Body> prepare_delete_tracking_rule(const Call& call) {
  return delete_for_user(call, [](store::Connection& db, const std::string& user, const std::string& id) {
    return store::remove_tracking_rule(db, user, id);
  });
}

Result<Body> prepare_list_tracking_ignored(const Call& call) {
  return list_for_user(
      call, [](store::Connection& db, const std::string& user) { return store::load_tracking_ignored(db, user); });
}

Result<Body> prepare_upsert_tracking_ignored(const Call& call) {
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  records::TrackingIgnored item = TH_TRY(arg(call, "item", json::reader_for<records::TrackingIgnored>()));
  return Body([&state = call.state, user_id = std::move(user_id), item = std::move(item)] {
    // An ignore entry with a blank value is refused in the same words as a rule without a pattern.
    if (records::is_unicode_blank(item.value)) return failure(state::tr("error.rule_pattern_required"));
    return with_store(
        state, [&](store::Connection& db) { return answer_result(store::store_tracking_ignored(db, user_id, item)); });
  });
}

Result<Body> prepare_delete_tracking_ignored(const Call& call) {
  return delete_for_user(call, [](store::Connection& db, const std::string& user, const std::string& id) {
    return store::remove_tracking_ignored(db, user, id);
  });
}

Result<Body> prepare_match_active_rule(const Call& call) {
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  return Body([&state = call.state, user_id = std::move(user_id)]() -> Answer {
    // The probe runs before the lock is taken; a build without one sees no
    // window, so nothing matches and the store is not touched.
    const std::optional<windows::ActiveWindow> window = windows::active_window_probe();
    if (!window) return answer_null();
    return with_store(state, [&](store::Connection& db) -> Answer {
      // Both lists load inside one with_store call, and an error in either ends the command.
      // Matching with a list absent could give a wrong result, such as a rule match for a window
      // the user chose to ignore.
      auto ignored = store::load_tracking_ignored(db, user_id);
      if (!ignored) return failure(ignored.error());
      auto rules = store::load_tracking_rules(db, user_id);
      if (!rules) return failure(rules.error());
      return answer(windows::match_window(*window, *ignored, *rules));
    });
  });
}

}  // namespace th::commands::detail
