// Lookup, placeholder filling and the classification of failure texts.
#include "state/messages.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <iterator>
#include <vector>

#include "records/ascii.hpp"
#include "state/detail/message_table.hpp"
#include "store/refusals.hpp"

namespace th::state {
namespace {

// One byte, read once per lookup: no lock and no torn language mid-text.
std::atomic<std::uint8_t> g_language{static_cast<std::uint8_t>(Language::russian)};

const Message* find_message(std::string_view key) {
  if (key.size() < kMinKeyLength || key.size() > kMaxKeyLength) return nullptr;
  const auto table = message_table();
  const auto it = std::lower_bound(table.begin(), table.end(), key,
                                   [](const Message& m, std::string_view k) { return m.key < k; });
  if (it == table.end() || it->key != key) return nullptr;
  return &*it;
}

enum class Detail { none, raw, after_first_colon };

// A rule matches when the lowered text holds `required` (if any) and one of `any_of`.
struct Rule {
  std::string_view required;
  std::array<std::string_view, 6> any_of;
  std::string_view key;
  Detail detail;
};

// Order matters: the first matching rule decides.
constexpr Rule kRules[] = {
    {{}, {"export: task is required"}, "error.export_task_required", Detail::none},
    {{}, {"export: end time is before start time"}, "error.export_bad_time", Detail::none},
    {{}, {"pdf font:"}, "error.export_font", Detail::raw},
    {{}, {"pdf save:", "writing ", "saving "}, "error.export_save", Detail::raw},
    {{}, {"being used by another process", "sharing violation", "os error 32"}, "error.file_busy", Detail::none},
    {{}, {"keychain", "keyring", "credential"}, "error.keychain_unavailable", Detail::after_first_colon},
    {{}, {"database is locked", "busy"}, "error.db_busy", Detail::none},
    {"disk", {"full", "space"}, "error.disk_full", Detail::none},
    {{}, {"permission denied", "access is denied", "readonly", "read-only"}, "error.no_permission", Detail::none},
    {{}, {"unable to open database file"}, "error.cant_open_db", Detail::raw},
    {{},
     {"connection refused", "timed out", "timeout", "dns", "name or service not known", "network is unreachable"},
     "error.cant_connect_server",
     Detail::none},
};

// The message of each kind that has one; the kinds not listed show their text.
struct KindMessage {
  ErrorKind kind;
  std::string_view key;
  Detail detail;
  // What was being done, said before a known cause in place of the detail.
  std::string_view lead = {};
};

constexpr KindMessage kKindMessages[] = {
    {ErrorKind::db_busy, "error.db_busy", Detail::none},
    {ErrorKind::disk_full, "error.disk_full", Detail::none},
    {ErrorKind::no_permission, "error.no_permission", Detail::none},
    {ErrorKind::cant_open_db, "error.cant_open_db", Detail::raw},
    {ErrorKind::file_busy, "error.file_busy", Detail::none},
    {ErrorKind::cant_connect, "error.cant_connect_server", Detail::none},
    {ErrorKind::timed_out, "conn.timeout", Detail::none},
    {ErrorKind::credential_store, "error.keychain_unavailable", Detail::after_first_colon},
    {ErrorKind::export_task_required, "error.export_task_required", Detail::none},
    {ErrorKind::export_bad_time, "error.export_bad_time", Detail::none},
    {ErrorKind::export_font, "error.export_font", Detail::raw},
    {ErrorKind::save_failed, "error.export_save", Detail::raw, "error.file_not_saved"},
    {ErrorKind::not_found, "error.not_found", Detail::none},
    {ErrorKind::not_a_folder, "error.not_a_folder", Detail::none},
    {ErrorKind::is_a_folder, "error.is_a_folder", Detail::none},
    {ErrorKind::damaged, "error.damaged", Detail::none},
    {ErrorKind::unknown_preset, "error.unknown_preset", Detail::none},
    {ErrorKind::period_needs_dates, "error.period_needs_dates", Detail::none},
    {ErrorKind::bad_period_date, "error.bad_period_date", Detail::none},
    {ErrorKind::need_login, "sync.need_login", Detail::none},
    {ErrorKind::no_server, "conn.not_configured", Detail::none},
    {ErrorKind::not_allowed, "sync.forbidden", Detail::none},
};

// Refusals raised below this layer with one fixed text each, shown in the
// user's language. The whole text must match: it is the refusal's identity.
struct FixedText {
  std::string_view text;
  std::string_view key;
};

constexpr FixedText kFixedTexts[] = {
    {store::kOtherUsersRecordText, "error.other_users_record"},
    {store::kStandInRefusalText, "error.stand_in_refused"},
};

const KindMessage* find_kind(ErrorKind kind) {
  const auto it = std::ranges::find(kKindMessages, kind, &KindMessage::kind);
  return it == std::end(kKindMessages) ? nullptr : &*it;
}

bool matches(const Rule& rule, std::string_view lowered) {
  if (!rule.required.empty() && lowered.find(rule.required) == std::string_view::npos) return false;
  return std::ranges::any_of(rule.any_of, [&](std::string_view piece) {
    return !piece.empty() && lowered.find(piece) != std::string_view::npos;
  });
}

// Everything after the first colon, trimmed; the whole text when that leaves nothing.
std::string_view detail_after_colon(std::string_view raw) {
  const auto colon = raw.find(':');
  if (colon == std::string_view::npos) return raw;
  const auto rest = records::trim_ascii(raw.substr(colon + 1));
  return rest.empty() ? raw : rest;
}

std::string render(std::string_view key, Detail detail, std::string_view raw) {
  switch (detail) {
    case Detail::none:
      return tr(key);
    case Detail::raw:
      return tr_args(key, {{"detail", raw}});
    case Detail::after_first_colon:
      return tr_args(key, {{"detail", detail_after_colon(raw)}});
  }
  return std::string(raw);
}

}  // namespace

void set_message_language(Language language) {
  g_language.store(static_cast<std::uint8_t>(language), std::memory_order_relaxed);
}

Language message_language() {
  return g_language.load(std::memory_order_relaxed) == static_cast<std::uint8_t>(Language::english)
             ? Language::english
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

std::string humanize_error(std::string_view raw) {
  if (const auto it = std::ranges::find(kFixedTexts, raw, &FixedText::text); it != std::end(kFixedTexts)) {
    return tr(it->key);
  }
  const std::string lowered = records::ascii_lower(raw);
  for (const Rule& rule : kRules) {
    if (matches(rule, lowered)) return render(rule.key, rule.detail, raw);
  }
  return std::string(raw);
}

std::string_view error_message_key(ErrorKind kind) {
  const KindMessage* message = find_kind(kind);
  return message == nullptr ? std::string_view() : message->key;
}

namespace {

// The sentence that names a cause, none for a cause that says nothing by itself.
const KindMessage* cause_message(const Error& error) {
  const KindMessage* message = find_kind(error.cause());
  return message != nullptr && message->detail == Detail::none ? message : nullptr;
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
    if (message->detail == Detail::none) {
      if (error.is_db_corrupt() || error.source() != ErrorSource::message) log_hidden_detail(error);
      return tr(message->key);
    }
    if (cause != nullptr) {
      log_hidden_detail(error);
      return message->lead.empty() ? tr(cause->key) : tr(message->lead) + " " + tr(cause->key);
    }
    return render(message->key, message->detail, error.text());
  }
  if (cause != nullptr) {
    log_hidden_detail(error);
    return tr(cause->key);
  }
  if (!error.contexts().empty()) {
    // Developer's notes over an unknown cause: no sentence for a person.
    log_hidden_detail(error);
    return tr("error.unexpected");
  }
  // Only a text nobody classified may come from an outside library (a PDF,
  // spreadsheet, archive or network library's own words): read it by the text rules.
  return humanize_error(error.text());
}

std::string io_error_text(const std::error_code& error) {
  const bool system = error.category() == std::system_category() || error.category() == std::generic_category();
  const ErrorKind kind = system ? error_kind_of_errno(error.value()) : ErrorKind::unclassified;
  if (const KindMessage* message = find_kind(kind)) return render(message->key, message->detail, error.message());
  std::string text = error.message();
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, error.value()).ptr;
    text += " (os error ";
    text.append(digits, end);
    text += ")";
  }
  return humanize_error(text);
}

std::string poisoned_lock_text() { return std::string(kPoisonedLockText); }

}  // namespace th::state
