// A record's fields listed once: the table drives its reader, its compact text
// form and its object value, so adding a field is one line and the three forms
// cannot drift apart.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "records/json.hpp"
#include "records/json_reader.hpp"

namespace th::records::detail {

// One key of a record: its member and how the reader treats its absence.
template <class T, class F>
struct Field {
  std::string_view key;
  F T::*member;
  json::Presence presence = json::Presence::defaulted;
};

template <class T, class F>
constexpr Field<T, F> field(std::string_view key, F T::*member,
                            json::Presence presence = json::Presence::defaulted) {
  return Field<T, F>{key, member, presence};
}

// A table is a tuple of fields in key order; tables join with std::tuple_cat.
template <class... Fields>
constexpr std::tuple<Fields...> fields(Fields... each) {
  return std::tuple<Fields...>(each...);
}

// --- the text form: one writer call per member type ---

inline void write_member(json::Writer& w, const std::string& value) { w.string(value); }
inline void write_member(json::Writer& w, const std::optional<std::string>& value) { w.optional_string(value); }
inline void write_member(json::Writer& w, bool value) { w.boolean(value); }
inline void write_member(json::Writer& w, std::int64_t value) { w.integer(value); }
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

// The table's members, in its order, into an object already opened.
template <class T, class Table>
void write_fields(json::Writer& w, const T& record, const Table& table) {
  std::apply([&](const auto&... each) { ((w.key(each.key), write_member(w, record.*each.member)), ...); }, table);
}

template <class T, class Table>
void write_object(json::Writer& w, const T& record, const Table& table) {
  w.begin_object();
  write_fields(w, record, table);
  w.end_object();
}

// --- the object value ---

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

// A field of the record or of one of its bases (shared field runs are declared on a base).
template <class T, class Owner, class F>
void add_field(json::RecordReader<T>& reader, const Field<Owner, F>& each) {
  F T::*member = each.member;
  reader.field(std::string(each.key), member, each.presence);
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

}  // namespace th::records::detail
