// What every command family uses: the call as a body sees it, argument readers, answers and the store lock.
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "commands/commands.hpp"
#include "records/encoding.hpp"
#include "records/json/json.hpp"
#include "records/json/json_reader.hpp"
#include "records/task_progress.hpp"
#include "state/app_shell.hpp"
#include "state/app_state.hpp"
#include "state/messages.hpp"
#include "store/database.hpp"

namespace th::commands::detail {

// One call as its handler sees it while decoding.
struct Call {
  std::string_view name;
  const json::Value& args;
  state::AppState& state;
  state::AppShell* shell;  // null when headless
  ProgressSink progress;   // never empty: drops messages when the caller gave none
  // When set, every argument read appends its key here and answers a stand-in
  // value instead of the call's argument, so a handler reads all its keys:
  // the table's test holds them to the row's list this way.
  std::vector<std::string>* keys_read = nullptr;
};

// The decoded command, ready to run where its kind says.
using Body = std::function<Answer()>;
// Decodes the arguments in the table's key order; the error's text is the
// argument-error text of the first key that did not read.
using Prepare = Result<Body> (*)(const Call& call);

// --- arguments ---

// Each reader's stand-in under a recording call: an empty value of its type
// (an object for a raw JSON value), which every handler takes.
template <json::Readable F>
Result<F> arg(const Call& call, std::string_view key) {
  if (call.keys_read != nullptr) {
    call.keys_read->emplace_back(key);
    if constexpr (std::is_same_v<F, json::Value>) return json::Value::object();
    return F{};
  }
  return json::argument<F>(call.args, call.name, key);
}

template <class R>
Result<R> arg(const Call& call, std::string_view key, const json::RecordReader<R>& reader) {
  if (call.keys_read != nullptr) {
    call.keys_read->emplace_back(key);
    return R{};
  }
  return json::argument<R>(call.args, call.name, key, reader);
}

// A progress channel argument: the key must be there; its messages go to the
// call's sink.
Status channel_arg(const Call& call, std::string_view key);

// --- answers ---

// Appends a result value: null, texts, booleans, numbers, optional values,
// lists, JSON values and records with write_json.
template <class T>
void write_answer(json::Writer& writer, const T& value) {
  records::write_result(writer, value);
}

template <class T>
Answer answer(const T& value) {
  return records::encode_result(value);
}

inline Answer answer_null() { return std::string("null"); }
inline Answer failure(std::string text) { return std::unexpected(std::move(text)); }
// A store or other error value as the user's text, made from its kind (see state::error_text).
inline Answer failure(const Error& error) { return std::unexpected(state::error_text(error)); }
inline Answer poisoned() { return std::unexpected(state::poisoned_lock_text()); }

// Sends one progress message; a sink that fails is ignored.
template <class T>
void send_progress(const ProgressSink& sink, const T& message) {
  json::Writer writer;
  write_answer(writer, message);
  sink(writer.take());
}

// The call's progress channel (the onProgress key) as a reporter of
// TaskProgress messages, for the long commands whose channel is optional. A
// new step always goes out; within a step at most one message per
// kTaskProgressInterval, and the last of it.
records::ProgressReporter task_progress(const Call& call);
inline constexpr int kTaskProgressIntervalMs = 100;

// --- the locks ---
//
// The one place a body's locks are taken. Where two are held the store lock
// comes first, then the configuration's, then the session's; a poisoned lock
// answers the poisoned-lock text and `work` does not run. A body below the
// command layer is handed what these give, never the shared state.

// The configuration as it stands, copied and released at once.
inline Result<records::Config> config_snapshot(state::AppState& state) {
  auto config = state.config.lock();
  if (config.poisoned()) return fail_text(state::poisoned_lock_text());
  return *config;
}

// What a body that could not run answers for a poisoned lock: the
// poisoned-lock text as an Answer, or as the error of a Result.
template <class R>
R poisoned_as() {
  if constexpr (std::is_same_v<R, Answer>) {
    return poisoned();
  } else {
    return fail_text(state::poisoned_lock_text());
  }
}

// Runs `work` under the store lock and answers what it answers. It is called
// as the first of these it takes:
//   work(connection)
//   work(connection, config)  with a copy of the configuration, taken under the store lock
template <class Work>
auto with_store(state::AppState& state, Work&& work) {
  using Config = const records::Config&;
  if constexpr (std::invocable<Work, store::Connection&>) {
    using R = std::invoke_result_t<Work, store::Connection&>;
    auto guard = state.db.lock();
    if (guard.poisoned()) return poisoned_as<R>();
    return R(work(*guard));
  } else {
    static_assert(std::invocable<Work, store::Connection&, Config>, "work takes the connection, or it and a config");
    using R = std::invoke_result_t<Work, store::Connection&, Config>;
    auto guard = state.db.lock();
    if (guard.poisoned()) return poisoned_as<R>();
    Result<records::Config> config = config_snapshot(state);
    if (!config) return poisoned_as<R>();
    return R(work(*guard, *config));
  }
}

// Runs `work(config)` with the configuration lock held, for a body that
// changes it; the store lock is not taken.
template <class Work>
auto with_config(state::AppState& state, Work&& work) {
  using R = std::invoke_result_t<Work, records::Config&>;
  auto config = state.config.lock();
  if (config.poisoned()) return poisoned_as<R>();
  return R(work(*config));
}

// Runs `work(session)` with the session lock held, for a body that changes
// it; neither the store lock nor the configuration's is taken.
template <class Work>
auto with_session(state::AppState& state, Work&& work) {
  using R = std::invoke_result_t<Work, std::optional<state::OnlineSession>&>;
  auto session = state.session->lock();
  if (session.poisoned()) return poisoned_as<R>();
  return R(work(*session));
}

// A body's JSON text as the answer, its error as the user's text.
inline Answer text_answer(Result<std::string> text) {
  if (!text) return failure(text.error());
  return std::move(*text);
}

// Answers `value` of a result, or its error through failure().
template <class T>
Answer answer_result(const Result<T>& result) {
  if (!result) return failure(result.error());
  if constexpr (std::is_void_v<T>) {
    return answer_null();
  } else {
    return answer(*result);
  }
}

// --- texts ---

// The translated warning for the data folder's storage kind, none without one.
std::optional<std::string> storage_warning_text(const state::AppState& state);
// A path as text, invalid UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);

// None for an absent or blank text; the text unchanged otherwise.
std::optional<std::string> unless_blank(const std::optional<std::string>& text);

}  // namespace th::commands::detail
