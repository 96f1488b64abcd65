// The back end's message table in English and Russian, and the error texts shown to the user.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "records/base/error.hpp"
#include "store/guarded.hpp"

namespace th::state {

// One entry of the constant table: the key and its two texts.
struct Message {
  std::string_view key;
  std::string_view english;
  std::string_view russian;
};

// Every entry, sorted by key bytes.
std::span<const Message> message_table();

// The language of the back end's texts: process state, Russian until start-up sets it.
enum class Language : std::uint8_t { russian = 0, english = 1 };

// Safe from any thread; a lookup racing a change answers one whole text of either language.
void set_message_language(Language language);
Language message_language();
// The configuration's `language` value: English only for exactly "en".
Language language_from_setting(std::string_view setting);

// The key's text in the current language; the empty text for an unknown key.
std::string tr(std::string_view key);

struct MessageArg {
  std::string_view name;  // placeholder name without braces
  std::string_view value;
};

// tr() with each "{name}" replaced, pair by pair in the given order.
std::string tr_args(std::string_view key, std::span<const MessageArg> args);
std::string tr_args(std::string_view key, std::initializer_list<MessageArg> args);

// The plural category a count takes in the current language: Russian tells
// "one", "few" and "many" apart (1 запись, 2 записи, 5 записей), English
// "one" and "other".
std::string_view plural_category(std::uint64_t count);
// The counted text of the family `base` ("base.one", "base.few", …) for
// `count`, with "{n}" filled and then each further pair.
std::string tr_count(std::string_view base, std::uint64_t count, std::initializer_list<MessageArg> args = {});

// The message key that names an error kind; empty for kinds whose text stands.
std::string_view error_message_key(ErrorKind kind);

// Writes technical detail a person's text leaves out (a library's words, an
// errno name, SQLite's damage report) to the program's log.
void log_detail(std::string_view detail);

// The user's text of an error value, chosen by its kind and cause. A plain
// message of our own without notes stands; any other unclassified error reads
// as the generic sentence, its technical words going to the log.
std::string error_text(const Error& error);
// The user's text of a system error, by its code.
std::string io_error_text(const std::error_code& error);

// What a command answers when the lock it needs was left poisoned by a failed task.
using store::kPoisonedLockText;
std::string poisoned_lock_text();

// Context wrappers: a failure gets the English context text, a success passes through untouched.
template <class T>
Result<T> ctx_opening_database(Result<T> result, std::string_view path) {
  if (!result) return fail(std::move(result).error().with_context("opening database " + std::string(path)));
  return result;
}
template <class T>
Result<T> ctx_adding_column(Result<T> result, std::string_view table, std::string_view column) {
  if (!result) {
    return fail(std::move(result).error().with_context("adding " + std::string(table) + "." + std::string(column)));
  }
  return result;
}
template <class T>
Result<T> ctx_dropping_column(Result<T> result, std::string_view table, std::string_view column) {
  if (!result) {
    return fail(std::move(result).error().with_context("dropping " + std::string(table) + "." + std::string(column)));
  }
  return result;
}
template <class T>
Result<T> ctx_snapshotting(Result<T> result, std::string_view path) {
  if (!result) return fail(std::move(result).error().with_context("snapshotting database to " + std::string(path)));
  return result;
}

}  // namespace th::state
