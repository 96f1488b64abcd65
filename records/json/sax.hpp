// The one parse front: every event with its byte offsets, the open containers and the failure.
//
// Both parse products (a json::Value and the reader's text tree) are built by a
// sink behind this front, so the parser boundary (the place of a failure, the
// state before it, allocation failures caught) exists once. A sink provides
//   bool scalar(Value&& value, std::size_t end);      // null, boolean or number
//   bool string(std::string_view text, std::size_t end);
//   bool open(bool object, std::size_t begin);     // false stops the parse
//   bool close(std::size_t end);
//   bool key(std::string_view key, std::size_t end);
//   std::optional<std::string> stop_message() const;  // why it stopped, if it did on purpose
// where `begin` is the offset of a container's bracket and `end` the offset just
// past the last byte of the event's text. A string's or key's view lasts only
// for the call.
#pragma once

#include <optional>
#include <string_view>

#include "records/json/detail/json_parser.hpp"

namespace th::json {

// Where and why a parse failed, with the state before the failing token.
using ParseFailure = detail::ParseFailure;

// Runs the parser over the text into the sink; the failure, if any. An
// allocation failure inside the sink is a failure too, never an exception out
// of here.
template <class Sink>
std::optional<ParseFailure> run_sax(std::string_view text, Sink& sink) {
  return detail::Parser<Sink>(text, sink).run();
}

}  // namespace th::json
