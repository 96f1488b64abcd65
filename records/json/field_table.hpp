// A record's fields listed once: the table drives its reader, its compact text
// form and its object value, so adding a field is one line and the three forms
// cannot drift apart.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "records/json/json.hpp"
#include "records/json/json_reader.hpp"

namespace th::json::field_table {

// How the text form treats a key: always there; there only when its member
// holds something (a value, a non-empty list, a non-zero count, true); or
// never (a key only read).
enum class Written { always, when_set, never };

// One key of a record: its member, how the reader treats its absence and
// when the writer puts it out.
template <class T, class F>
struct Field {
  std::string_view key;
  F T::*member;
  json::Presence presence = json::Presence::defaulted;
  Written written = Written::always;
};

template <class T, class F>
constexpr Field<T, F> field(std::string_view key, F T::*member, json::Presence presence = json::Presence::defaulted) {
  return Field<T, F>{key, member, presence};
}

// A key written only when its member holds something.
template <class T, class F>
constexpr Field<T, F> field_when_set(std::string_view key, F T::*member) {
  return Field<T, F>{key, member, json::Presence::defaulted, Written::when_set};
}

// A key read but never written.
template <class T, class F>
constexpr Field<T, F> field_read_only(std::string_view key, F T::*member) {
  return Field<T, F>{key, member, json::Presence::defaulted, Written::never};
}

// A table is a tuple of fields in key order; tables join with std::tuple_cat.
template <class... Fields>
constexpr std::tuple<Fields...> fields(Fields... each) {
  return std::tuple<Fields...>(each...);
}

// --- the text form: one writer call per member type ---

inline void write_member(json::Writer& w, const std::string& value) { w.string(value); }
inline void write_member(json::Writer& w, std::string_view value) { w.string(value); }
inline void write_member(json::Writer& w, const std::optional<std::string>& value) { w.optional_string(value); }
inline void write_member(json::Writer& w, bool value) { w.boolean(value); }
inline void write_member(json::Writer& w, std::int64_t value) { w.integer(value); }
inline void write_member(json::Writer& w, double value) { w.floating(value); }
inline void write_member(json::Writer& w, const std::optional<double>& value) { w.optional_floating(value); }
inline void write_member(json::Writer& w, const std::vector<std::string>& value) { w.strings(value); }
inline void write_member(json::Writer& w, const json::Value& value) { w.value(value); }
inline void write_member(json::Writer& w, const std::optional<json::Value>& value) {
  if (value) {
    w.value(*value);
  } else {
    w.null();
  }
}

template <class I>
concept Count = std::integral<I> && !std::same_as<I, bool> && !std::same_as<I, std::int64_t>;

// An object of numbers by id, in the ids' order.
inline void write_member(json::Writer& w, const std::map<std::string, double>& values) {
  w.begin_object();
  for (const auto& [key, value] : values) w.key(key).floating(value);
  w.end_object();
}

template <Count I>
void write_member(json::Writer& w, I value) {
  if constexpr (std::is_signed_v<I>) {
    w.integer(value);
  } else {
    w.unsigned_integer(value);
  }
}
template <std::integral I>
void write_member(json::Writer& w, const std::optional<I>& value) {
  if (value) {
    write_member(w, *value);
  } else {
    w.null();
  }
}
template <Count I>
void write_member(json::Writer& w, const std::vector<I>& values) {
  w.begin_array();
  for (I value : values) write_member(w, value);
  w.end_array();
}

// A record inside a record: its own writer, found beside its type.
template <class R>
concept Nested = requires(json::Writer& w, const R& record) {
  write_json(w, record);
};

template <Nested R>
void write_member(json::Writer& w, const R& record) {
  write_json(w, record);
}
template <Nested R>
void write_member(json::Writer& w, const std::optional<R>& record) {
  if (record) {
    write_json(w, *record);
  } else {
    w.null();
  }
}
template <Nested R>
void write_member(json::Writer& w, const std::vector<R>& records) {
  w.begin_array();
  for (const R& record : records) write_json(w, record);
  w.end_array();
}

// A list of anything else with a text form: numbers, lists of numbers.
template <class F>
requires(!Nested<F> && !Count<F> && !std::same_as<F, std::string>) void write_member(json::Writer& w,
                                                                                     const std::vector<F>& values) {
  w.begin_array();
  for (const F& value : values) write_member(w, value);
  w.end_array();
}

// Whether a key written only when set has something to write.
template <class F>
bool is_set(const F& value) {
  if constexpr (std::same_as<F, bool>) {
    return value;
  } else if constexpr (std::integral<F>) {
    return value != 0;
  } else if constexpr (requires { value.has_value(); }) {
    return value.has_value();
  } else if constexpr (requires { value.empty(); }) {
    return !value.empty();
  } else {
    return true;
  }
}

template <class T, class Owner, class F>
void write_keyed(json::Writer& w, const T& record, const Field<Owner, F>& each) {
  const F& value = record.*each.member;
  if (each.written == Written::never) return;
  if (each.written == Written::when_set && !is_set(value)) return;
  w.key(each.key);
  if constexpr (requires { value.has_value(); }) {
    // Written when set: the value itself, never a null.
    if (each.written == Written::when_set) return write_member(w, *value);
  }
  write_member(w, value);
}

// The table's members, in its order, into an object already opened.
template <class T, class Table>
void write_fields(json::Writer& w, const T& record, const Table& table) {
  std::apply([&](const auto&... each) { (write_keyed(w, record, each), ...); }, table);
}

template <class T, class Table>
void write_object(json::Writer& w, const T& record, const Table& table) {
  w.begin_object();
  write_fields(w, record, table);
  w.end_object();
}

// --- the same members with one more key, all in the keys' byte order ---
// The order is worked out at compile time, so the text costs what the
// table's order costs. `Extra` names the key (Extra::key) and its type.

template <const auto& table, class Extra>
constexpr auto key_order() {
  constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(table)>>;
  std::array<std::string_view, n + 1> keys = std::apply(
      [](const auto&... each) {
        return std::array<std::string_view, n + 1>{each.key..., Extra::key};
      },
      table);
  std::array<std::size_t, n + 1> order{};
  for (std::size_t i = 0; i <= n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  return order;
}

template <const auto& table, class Extra, class T, std::size_t... I>
void write_keyed_in_order(json::Writer& w, const T& record, const typename Extra::type& extra,
                          std::index_sequence<I...>) {
  constexpr auto order = key_order<table, Extra>();
  constexpr std::size_t extra_at = sizeof...(I) - 1;
  const auto one = [&]<std::size_t at>() {
    if constexpr (at == extra_at) {
      w.key(Extra::key);
      write_member(w, extra);
    } else {
      write_keyed(w, record, std::get<at>(table));
    }
  };
  (one.template operator()<order[I]>(), ...);
}

template <const auto& table, class Extra, class T>
void write_object_in_key_order(json::Writer& w, const T& record, const typename Extra::type& extra) {
  constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(table)>>;
  w.begin_object();
  write_keyed_in_order<table, Extra>(w, record, extra, std::make_index_sequence<n + 1>{});
  w.end_object();
}

// --- the compact text appended straight to a string ---
// What write_object writes through a compact Writer, without a writer's
// bookkeeping per key and value: a list answers thousands of records. The
// tables' keys are plain names, which need no escaping. For tables whose
// keys are all written always (the time entry's).

inline constexpr std::string_view kNullText = "null";

inline void append_member(std::string& out, const std::string& value) { json::append_string(out, value); }
inline void append_member(std::string& out, const std::optional<std::string>& value) {
  if (value) {
    json::append_string(out, *value);
  } else {
    out.append(kNullText);
  }
}
inline void append_member(std::string& out, bool value) {
  out.append(value ? std::string_view("true") : std::string_view("false"));
}
inline void append_member(std::string& out, std::int64_t value) { json::append_integer(out, value); }
inline void append_member(std::string& out, const std::optional<double>& value) {
  if (value) {
    json::append_double(out, *value);
  } else {
    out.append(kNullText);
  }
}
inline void append_member(std::string& out, const std::vector<std::string>& value) {
  out.push_back('[');
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (i > 0) out.push_back(',');
    json::append_string(out, value[i]);
  }
  out.push_back(']');
}

// The opening brace or comma, the quoted key, its colon and a constant value
// (null, true, false) if it has one, in one append.
inline void append_key(std::string& out, char separator, std::string_view key, std::string_view constant = {}) {
  constexpr std::size_t kShortKey = 60;
  constexpr std::size_t kLongestConstant = 5;
  if (key.size() > kShortKey || constant.size() > kLongestConstant) {
    out.push_back(separator);
    out.push_back('"');
    out.append(key);
    out.append(std::string_view("\":"));
    out.append(constant);
    return;
  }
  char buffer[kShortKey + 4 + kLongestConstant];
  buffer[0] = separator;
  buffer[1] = '"';
  std::memcpy(buffer + 2, key.data(), key.size());
  buffer[key.size() + 2] = '"';
  buffer[key.size() + 3] = ':';
  if (!constant.empty()) std::memcpy(buffer + key.size() + 4, constant.data(), constant.size());
  out.append(buffer, key.size() + 4 + constant.size());
}

// A member with its key; values that are constants join the key's append.
template <class F>
void append_keyed(std::string& out, char separator, std::string_view key, const F& value) {
  append_key(out, separator, key);
  append_member(out, value);
}
inline void append_keyed(std::string& out, char separator, std::string_view key, bool value) {
  append_key(out, separator, key, value ? std::string_view("true") : std::string_view("false"));
}
inline void append_keyed(std::string& out, char separator, std::string_view key,
                         const std::optional<std::string>& value) {
  if (!value) return append_key(out, separator, key, kNullText);
  append_key(out, separator, key);
  json::append_string(out, *value);
}
inline void append_keyed(std::string& out, char separator, std::string_view key, const std::optional<double>& value) {
  if (!value) return append_key(out, separator, key, kNullText);
  append_key(out, separator, key);
  json::append_double(out, *value);
}

template <class T, class Table>
void append_object(std::string& out, const T& record, const Table& table) {
  char separator = '{';
  std::apply(
      [&](const auto&... each) {
        ((append_keyed(out, separator, each.key, record.*each.member), separator = ','), ...);
      },
      table);
  out.append(separator == '{' ? std::string_view("{}") : std::string_view("}"));
}

// --- the object value (every key, as append_object) ---

inline json::Value member_value(const std::string& value) { return json::Value(value); }
inline json::Value member_value(const std::optional<std::string>& value) {
  return value ? json::Value(*value) : json::Value(nullptr);
}
inline json::Value member_value(bool value) { return json::Value(value); }
inline json::Value member_value(std::int64_t value) { return json::Value(value); }
// A non-finite amount has no JSON form; it goes out as null, as in the text form.
inline json::Value member_value(const std::optional<double>& value) {
  return value && std::isfinite(*value) ? json::Value(*value) : json::Value(nullptr);
}
inline json::Value member_value(const std::vector<std::string>& value) { return json::Value(value); }

template <class T, class Table>
json::Value object_value(const T& record, const Table& table) {
  json::Value value = json::Value::object();
  std::apply([&](const auto&... each) { ((value[std::string(each.key)] = member_value(record.*each.member)), ...); },
             table);
  return value;
}

// --- the reader ---

template <class F>
struct element_of {
  using type = F;
};
template <class F>
struct element_of<std::optional<F>> {
  using type = F;
};
template <class F>
struct element_of<std::vector<F>> {
  using type = F;
};

// A field of the record or of one of its bases (shared field runs are declared
// on a base); a record inside it, or a list of them, reads with its own reader.
template <class T, class Owner, class F>
void add_field(json::RecordReader<T>& reader, const Field<Owner, F>& each) {
  F T::*member = each.member;
  if constexpr (json::Readable<F>) {
    reader.field(std::string(each.key), member, each.presence);
  } else {
    reader.field(std::string(each.key), member, json::reader_for<typename element_of<F>::type>(), each.presence);
  }
}

template <class T, class Table>
json::RecordReader<T> reader_of(std::string expecting, const Table& table, T defaults = T{}) {
  json::RecordReader<T> reader(std::move(expecting), std::move(defaults));
  std::apply([&](const auto&... each) { (add_field(reader, each), ...); }, table);
  return reader;
}

// The table's keys in order.
template <class Table>
std::vector<std::string> keys_of(const Table& table) {
  return std::apply([](const auto&... each) { return std::vector<std::string>{std::string(each.key)...}; }, table);
}

}  // namespace th::json::field_table
