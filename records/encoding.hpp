// Encoding of a command's result (and of a progress message) as the JSON text
// the interface receives.
//
// A result is a record, an optional value, a text, a boolean, a number, null,
// or a list of these. A record
// type takes part by declaring, in its own namespace,
//   void write_json(th::json::Writer&, const Record&);
// which writes the compact object with its keys in field order; argument-
// dependent lookup finds it, so store and shell records plug in without this
// header knowing them.
#pragma once

#include <concepts>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "records/json/json.hpp"

namespace th::records {

// A command's one answer, as the command layer, the window layer and the
// page's bridge pass it on: the JSON text of its value, or the message text
// of its failure.
using Answer = std::expected<std::string, std::string>;

template <class T>
concept JsonRecord = requires(json::Writer& writer, const T& value) {
  write_json(writer, value);
};

namespace encoding_detail {

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class T>
inline constexpr bool is_vector = false;
template <class T, class A>
inline constexpr bool is_vector<std::vector<T, A>> = true;

}  // namespace encoding_detail

// Writes one result value into a running writer.
template <class T>
void write_result(json::Writer& writer, const T& value) {
  if constexpr (std::is_same_v<T, std::nullopt_t> || std::is_same_v<T, std::nullptr_t>) {
    writer.null();
  } else if constexpr (encoding_detail::is_optional<T>) {
    if (value) {
      write_result(writer, *value);
    } else {
      writer.null();
    }
  } else if constexpr (encoding_detail::is_vector<T>) {
    writer.begin_array();
    for (const auto& element : value) write_result(writer, element);
    writer.end_array();
  } else if constexpr (std::is_same_v<T, json::Value>) {
    writer.value(value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    writer.string(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    writer.boolean(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    writer.floating(value);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    writer.integer(value);
  } else if constexpr (std::is_integral_v<T>) {
    writer.unsigned_integer(value);
  } else {
    static_assert(JsonRecord<T>, "a result record needs write_json(json::Writer&, const T&) in its namespace");
    write_json(writer, value);
  }
}

// The answer text of a command. Writing cannot fail for any result of the
// program: keys are fixed texts and non-finite numbers become null.
template <class T>
std::string encode_result(const T& value) {
  json::Writer writer;
  write_result(writer, value);
  return writer.take();
}

}  // namespace th::records
