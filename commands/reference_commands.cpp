// Project, client and tag commands: lists, creation, updates (archiving included), deletion and usage scores.
#include <optional>
#include <string>

#include "commands/detail/handlers.hpp"
#include "records/references.hpp"
#include "records/text/text.hpp"
#include "store/entry_rights.hpp"
#include "store/references.hpp"
#include "store/usage_scores.hpp"

namespace th::commands::detail {
namespace {

// Serves the project, client and tag commands in two stages: a prepare function reads its
// arguments from the call, and the Body it returns does the work when run. An argument that cannot
// be read ends the call before a Body exists. Bodies reach the database through `with_store`;
// changes to the records also pass `guarded`, which asks for the user's right first, while lists
// and usage scores do not. The templates hold the steps the three kinds share, and the prepare
// functions supply the table, the message key and the store function.
struct ListArgs {
  std::string user_id;
  bool include_archived = false;
};

// An `includeArchived` that reads as none counts as false, so archived records stay out of a list
// unless the caller asks for them.
Result<ListArgs> list_args(const Call& call) {
  ListArgs a;
  a.user_id = TH_TRY(arg<std::string>(call, "userId"));
  a.include_archived = TH_TRY(arg<std::optional<bool>>(call, "includeArchived")).value_or(false);
  return a;
}

// Behind the three list commands, which differ in `load` alone. The Body owns its arguments
// because it runs after this function has returned; the state is captured by reference and has to
// outlive it.
template <class Load>
Result<Body> list_body(const Call& call, Load load) {
  ListArgs a = TH_TRY(list_args(call));
  return Body([&state = call.state, a = std::move(a), load] {
    return with_store(state, [&](store::Connection& db) {
      return answer_result(
          load(db, a.user_id, a.include_archived ? store::Archived::include : store::Archived::leave_out));
    });
  });
}

// Runs `write` under the lock once the user's role lets them change the
// record (`id`) or, with none, create one in the active workspace; a refusal
// writes and queues nothing, so nothing shows that the server would refuse.
template <class Write>
Answer guarded(store::Connection& db, std::string_view user_id, std::string_view table,
               std::optional<std::string_view> id, Write write) {
  // Two answers are unpacked here: an error means the right could not be settled and is passed on
  // as it came, while false is a refusal with its own translated text. `write` is called past
  // both, so its result is the answer in the remaining case.
  auto allowed = store::may_change_reference(db, user_id, table, id);
  if (!allowed) return failure(allowed.error());
  if (!*allowed) return failure(state::tr("error.reference_forbidden"));
  return answer_result(write());
}

struct NamedArgs {
  std::string user_id;
  std::string name;
  std::optional<std::string> color;
};

Result<NamedArgs> named_args(const Call& call) {
  NamedArgs a;
  a.user_id = TH_TRY(arg<std::string>(call, "userId"));
  a.name = TH_TRY(arg<std::string>(call, "name"));
  a.color = TH_TRY(arg<std::optional<std::string>>(call, "color"));
  // Cleaned while the arguments are read, so the blank check and the store later see the same
  // name.
  records::drop_nul_characters(a.name);
  return a;
}

// create_client and create_tag: the name is checked before the lock; a
// colour of blanks only is no colour.
template <class Create>
Result<Body> create_named(const Call& call, std::string_view table, std::string_view name_required_key, Create create) {
  NamedArgs a = TH_TRY(named_args(call));
  // `key` is copied into a string of its own, but `table` stays a view into the caller's text. The
  // callers here pass literals, which last as long as the program; a name built at run time would
  // dangle by the time the Body runs.
  return Body([&state = call.state, a = std::move(a), table, key = std::string(name_required_key), create] {
    if (records::is_unicode_blank(a.name)) return failure(state::tr(key));
    return with_store(state, [&](store::Connection& db) {
      return guarded(db, a.user_id, table, std::nullopt,
                     [&] { return create(db, a.user_id, a.name, unless_blank(a.color)); });
    });
  });
}

// update_client, update_tag and update_project: the record as sent, its name
// checked (not trimmed) before the lock.
template <class Record, class Update>
Result<Body> update_record(const Call& call, std::string_view table, std::string_view record_key,
                           std::string_view name_required_key, Update update) {
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  Record record = TH_TRY(arg(call, record_key, json::reader_for<Record>()));
  records::drop_nul_characters(record.name);
  return Body([&state = call.state, table, user_id = std::move(user_id), record = std::move(record),
               key = std::string(name_required_key), update] {
    // A name such as " Design " passes and reaches `update` with its spaces, while "   " is
    // refused before the store is taken.
    if (records::is_unicode_blank(record.name)) return failure(state::tr(key));
    return with_store(state, [&](store::Connection& db) {
      // The right is asked for the id inside the record, the same record `update` then gets, so
      // the check and the write cannot name different rows.
      return guarded(db, user_id, table, record.id, [&] { return update(db, user_id, record); });
    });
  });
}

// `table` and `entity_type` name one kind of record in two forms, as in "projects" and "project",
// and must be passed as a matching pair. Both are captured as views, so they have to outlive the
// Body as the literals below do.
Result<Body> delete_reference(const Call& call, std::string_view table, std::string_view entity_type) {
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  std::string id = TH_TRY(arg<std::string>(call, "id"));
  return Body([&state = call.state, user_id = std::move(user_id), id = std::move(id), table, entity_type] {
    return with_store(state, [&](store::Connection& db) {
      return guarded(db, user_id, table, id,
                     [&] { return store::soft_delete_reference(db, user_id, table, entity_type, id); });
    });
  });
}

}  // namespace

Result<Body> prepare_list_projects(const Call& call) {
  return list_body(call, [](store::Connection& db, const std::string& user, store::Archived archived) {
    return store::load_projects(db, user, archived);
  });
}

Result<Body> prepare_list_clients(const Call& call) {
  return list_body(call, [](store::Connection& db, const std::string& user, store::Archived archived) {
    return store::load_clients(db, user, archived);
  });
}

Result<Body> prepare_list_tags(const Call& call) {
  return list_body(call, [](store::Connection& db, const std::string& user, store::Archived archived) {
    return store::load_tags(db, user, archived);
  });
}

Result<Body> prepare_reference_usage(const Call& call) {
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  return Body([&state = call.state, user_id = std::move(user_id)] {
    return with_store(state,
                      [&](store::Connection& db) { return answer_result(store::load_usage_scores(db, user_id)); });
  });
}

Result<Body> prepare_bump_usage(const Call& call) {
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  std::string entity_type = TH_TRY(arg<std::string>(call, "entityType"));
  std::string entity_id = TH_TRY(arg<std::string>(call, "entityId"));
  return Body([&state = call.state, user_id = std::move(user_id), entity_type = std::move(entity_type),
               entity_id = std::move(entity_id)] {
    return with_store(state, [&](store::Connection& db) {
      return answer_result(store::bump_usage_score(db, user_id, entity_type, entity_id));
    });
  });
}

Result<Body> prepare_create_client(const Call& call) {
  return create_named(
      call, "clients", "error.client_name_required",
      [](store::Connection& db, const std::string& user, const std::string& name,
         const std::optional<std::string>& color) { return store::create_client_record(db, user, name, color); });
}

Result<Body> prepare_create_tag(const Call& call) {
  return create_named(
      call, "tags", "error.tag_name_required",
      [](store::Connection& db, const std::string& user, const std::string& name,
         const std::optional<std::string>& color) { return store::create_tag_record(db, user, name, color); });
}

// Has more fields than `create_named` carries, so it repeats that function's order by hand: clean
// the name, refuse a blank one, ask for the right, write. A change to that order there is needed
// here as well.
Result<Body> prepare_create_project(const Call& call) {
  struct ProjectArgs {
    std::string user_id;
    std::string name;
    std::optional<std::string> color;
    std::optional<std::string> client_ref_id;
    bool billable_default = false;
    std::optional<double> hourly_rate;
    std::optional<double> budget;
    std::optional<std::string> currency;
  } a;
  a.user_id = TH_TRY(arg<std::string>(call, "userId"));
  a.name = TH_TRY(arg<std::string>(call, "name"));
  records::drop_nul_characters(a.name);
  a.color = TH_TRY(arg<std::optional<std::string>>(call, "color"));
  a.client_ref_id = TH_TRY(arg<std::optional<std::string>>(call, "clientId"));
  a.billable_default = TH_TRY(arg<std::optional<bool>>(call, "billableDefault")).value_or(false);
  // An amount that was not sent stays none, which keeps it apart from a sent 0.
  a.hourly_rate = TH_TRY(arg<std::optional<double>>(call, "hourlyRate"));
  a.budget = TH_TRY(arg<std::optional<double>>(call, "budget"));
  a.currency = TH_TRY(arg<std::optional<std::string>>(call, "currency"));
  return Body([&state = call.state, a = std::move(a)] {
    if (records::is_unicode_blank(a.name)) return failure(state::tr("error.project_name_required"));
    return with_store(state, [&](store::Connection& db) {
      return guarded(db, a.user_id, "projects", std::nullopt, [&] {
        // Colour, client id and currency share one type, and so do rate and budget, so a swapped
        // pair would still compile. Blank texts become none here; the amounts go on as read.
        return store::create_project_record(db, a.user_id, a.name, unless_blank(a.color), unless_blank(a.client_ref_id),
                                            unless_blank(a.currency), a.billable_default, a.hourly_rate, a.budget);
      });
    });
  });
}

// The record type is spelled out because no parameter of `update_record` reveals it; the type of
// the lambda is deduced.
Result<Body> prepare_update_client(const Call& call) {
  return update_record<records::Client>(call, "clients", "client", "error.client_name_required",
                                        [](store::Connection& db, const std::string& user, const records::Client& c) {
                                          return store::update_client_record(db, user, c);
                                        });
}

Result<Body> prepare_update_tag(const Call& call) {
  return update_record<records::Tag>(call, "tags", "tag", "error.tag_name_required",
                                     [](store::Connection& db, const std::string& user, const records::Tag& t) {
                                       return store::update_tag_record(db, user, t);
                                     });
}

Result<Body> prepare_update_project(const Call& call) {
  return update_record<records::Project>(call, "projects", "project", "error.project_name_required",
                                         [](store::Connection& db, const std::string& user, const records::Project& p) {
                                           return store::update_project_record(db, user, p);
                                         });
}

Result<Body> prepare_delete_project(const Call& call) { return delete_reference(call, "projects", "project"); }

Result<Body> prepare_delete_client(const Call& call) { return delete_reference(call, "clients", "client"); }

Result<Body> prepare_delete_tag(const Call& call) { return delete_reference(call, "tags", "tag"); }

}  // namespace th::commands::detail
