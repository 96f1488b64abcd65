// Lookup, placeholder filling, plural forms and the user's text of an error by its kind.
#include "state/messages.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iterator>
#include <vector>

#include "state/detail/message_table.hpp"

namespace th::state {
namespace {

// One byte, read once per lookup: no lock and no torn language mid-text.
std::atomic<std::uint8_t> g_language{static_cast<std::uint8_t>(Language::russian)};

const Message* find_message(std::string_view key) {
  if (key.size() < kMinKeyLength || key.size() > kMaxKeyLength) return nullptr;
  const auto table = message_table();
  const auto it =
      std::lower_bound(table.begin(), table.end(), key, [](const Message& m, std::string_view k) { return m.key < k; });
  if (it == table.end() || it->key != key) return nullptr;
  return &*it;
}

// The message of each kind that has one; the kinds not listed show their text.
struct KindMessage {
  ErrorKind kind;
  std::string_view key;
  // A cause says why by itself; the other kinds say what failed, and a known
  // cause underneath takes their place (after `lead`, when there is one).
  bool names_cause = true;
  std::string_view lead = {};
};

constexpr KindMessage kKindMessages[] = {
    {ErrorKind::db_busy, "error.db_busy"},
    {ErrorKind::disk_full, "error.disk_full"},
    {ErrorKind::no_permission, "error.permission_denied"},
    {ErrorKind::cant_open_db, "error.db_cant_open", false},
    {ErrorKind::file_busy, "error.file_busy"},
    {ErrorKind::cant_connect, "error.cant_connect_server"},
    {ErrorKind::bad_address, "conn.bad_url"},
    {ErrorKind::bad_certificate, "conn.bad_certificate"},
    {ErrorKind::timed_out, "conn.timeout"},
    {ErrorKind::credential_store, "error.keychain_down", false},
    {ErrorKind::export_task_required, "error.export_task_required"},
    {ErrorKind::export_bad_time, "error.export_bad_time"},
    {ErrorKind::export_font, "error.pdf_font", false},
    {ErrorKind::save_failed, "error.file_not_saved", false, "error.file_not_saved"},
    {ErrorKind::not_found, "error.not_found"},
    {ErrorKind::not_a_folder, "error.not_a_folder"},
    {ErrorKind::is_a_folder, "error.is_a_folder"},
    {ErrorKind::is_a_pipe, "error.is_a_pipe"},
    {ErrorKind::is_a_device, "error.is_a_device"},
    {ErrorKind::is_a_socket, "error.is_a_socket"},
    {ErrorKind::not_a_file, "error.not_a_file"},
    {ErrorKind::too_large, "error.file_too_large"},
    {ErrorKind::damaged, "error.damaged"},
    {ErrorKind::unknown_preset, "error.unknown_preset"},
    {ErrorKind::period_needs_dates, "error.period_needs_dates"},
    {ErrorKind::bad_period_date, "error.bad_period_date"},
    {ErrorKind::need_login, "sync.need_login"},
    {ErrorKind::no_server, "conn.not_configured"},
    {ErrorKind::not_allowed, "sync.forbidden"},
    {ErrorKind::stand_in, "error.stand_in_refused"},
    {ErrorKind::other_users_record, "error.other_users_record"},
    {ErrorKind::store_is_folder, "error.store_is_folder"},
    {ErrorKind::entry_bad_start, "error.entry_bad_start"},
    {ErrorKind::entry_bad_end, "error.entry_bad_end"},
    {ErrorKind::entry_end_before_start, "error.entry_end_before_start"},
};

const KindMessage* find_kind(ErrorKind kind) {
  const auto it = std::ranges::find(kKindMessages, kind, &KindMessage::kind);
  return it == std::end(kKindMessages) ? nullptr : &*it;
}

}  // namespace

void set_message_language(Language language) {
  g_language.store(static_cast<std::uint8_t>(language), std::memory_order_relaxed);
}

Language message_language() {
  return g_language.load(std::memory_order_relaxed) == static_cast<std::uint8_t>(Language::english) ? Language::english
                                                                                                    : Language::russian;
}

Language language_from_setting(std::string_view setting) {
  return setting == "en" ? Language::english : Language::russian;
}

std::string tr(std::string_view key) {
  const Message* message = find_message(key);
  if (message == nullptr) return {};
  return std::string(message_language() == Language::english ? message->english : message->russian);
}

std::string tr_args(std::string_view key, std::span<const MessageArg> args) {
  std::string text = tr(key);
  if (text.empty()) return text;
  for (const MessageArg& arg : args) {
    const std::string pattern = "{" + std::string(arg.name) + "}";
    std::string filled;
    std::size_t from = 0;
    for (auto at = text.find(pattern); at != std::string::npos; at = text.find(pattern, from)) {
      filled.append(text, from, at - from);
      filled.append(arg.value);
      from = at + pattern.size();
    }
    if (from == 0) continue;  // pattern absent
    filled.append(text, from, std::string::npos);
    text = std::move(filled);
  }
  return text;
}

std::string tr_args(std::string_view key, std::initializer_list<MessageArg> args) {
  return tr_args(key, std::span<const MessageArg>(args.begin(), args.size()));
}

std::string_view plural_category(std::uint64_t count) {
  if (message_language() == Language::english) return count == 1 ? "one" : "other";
  const std::uint64_t last = count % 10;
  const std::uint64_t last_two = count % 100;
  if (last == 1 && last_two != 11) return "one";
  if (last >= 2 && last <= 4 && (last_two < 12 || last_two > 14)) return "few";
  return "many";
}

std::string tr_count(std::string_view base, std::uint64_t count, std::initializer_list<MessageArg> args) {
  const std::string key = std::string(base) + "." + std::string(plural_category(count));
  const std::string n = std::to_string(count);
  std::vector<MessageArg> all{{"n", n}};
  all.insert(all.end(), args.begin(), args.end());
  return tr_args(key, std::span<const MessageArg>(all));
}

std::string_view error_message_key(ErrorKind kind) {
  const KindMessage* message = find_kind(kind);
  return message == nullptr ? std::string_view() : message->key;
}

namespace {

// The sentence that names a cause, none for a cause that says nothing by itself.
const KindMessage* cause_message(const Error& error) {
  const KindMessage* message = find_kind(error.cause());
  return message != nullptr && message->names_cause ? message : nullptr;
}

// The whole chain, innermost first: what the log gets when the user's text leaves it out.
std::string technical_text(const Error& error) {
  std::string text = error.source_text();
  for (const std::string& context : error.contexts()) text = context + ": " + text;
  return text;
}

void log_hidden_detail(const Error& error) { log_detail(technical_text(error)); }

}  // namespace

void log_detail(std::string_view detail) {
  const std::string line = "Tallyhour: " + std::string(detail) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string error_text(const Error& error) {
  const KindMessage* cause = cause_message(error);
  if (error.kind() == ErrorKind::own_text) {
    // Our own sentence about what was being done, then why it failed.
    if (cause == nullptr) return error.text();
    log_hidden_detail(error);
    const std::string because = tr(cause->key);
    if (error.text().find(because) != std::string::npos) return error.text();
    return error.text() + ". " + because;
  }
  if (const KindMessage* message = find_kind(error.kind())) {
    if (error.is_db_corrupt() || error.source() != ErrorSource::message || !message->names_cause) {
      log_hidden_detail(error);
    }
    if (message->names_cause || cause == nullptr) return tr(message->key);
    return message->lead.empty() ? tr(cause->key) : tr(message->lead) + " " + tr(cause->key);
  }
  if (cause != nullptr) {
    log_hidden_detail(error);
    return tr(cause->key);
  }
  // A plain message without notes is a text of our own and stands.
  if (error.source() == ErrorSource::message && error.contexts().empty()) return error.text();
  // An unknown cause, a library's or the system's own words, or developer's
  // notes: the details go to the log, the person reads the generic sentence.
  log_hidden_detail(error);
  return tr("error.unexpected");
}

std::string io_error_text(const std::error_code& error) {
  const bool system = error.category() == std::system_category() || error.category() == std::generic_category();
  const ErrorKind kind = system ? error_kind_of_errno(error.value()) : ErrorKind::unclassified;
  if (const KindMessage* message = find_kind(kind)) return tr(message->key);
  log_detail(error.message() + " (" + error.category().name() + " " + std::to_string(error.value()) + ")");
  return tr("error.unexpected");
}

std::string poisoned_lock_text() { return std::string(kPoisonedLockText); }

}  // namespace th::state
