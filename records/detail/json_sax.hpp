// The one front over nlohmann's SAX parser: every event with its byte offsets, the open containers and the failure.
//
// Both parse products (a json::Value and the reader's text tree) are built by a
// sink behind this front, so the parser boundary (exceptions caught, messages
// cut to their text, the place of a failure) exists once. A sink provides
//   bool scalar(Value&& value, std::size_t end);
//   bool open(bool object, std::size_t begin);     // false stops the parse
//   bool close(std::size_t end);
//   bool key(std::string&& key, std::size_t end);
// where `begin` is the offset of a container's bracket and `end` the offset just
// past the last byte of the event's text.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.hpp"

namespace th::json::detail {

// A text iterator that leaves the number of bytes taken where the front can
// read it: nlohmann reports no offsets to a SAX, only what it has consumed.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, const char* begin, std::size_t* taken, bool* ended)
      : at_(at), begin_(begin), taken_(taken), ended_(ended) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    *taken_ = static_cast<std::size_t>(at_ - begin_);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  // The parser asks before every byte whether the text has ended; a yes
  // tells that it looked past the last byte.
  bool operator==(const CountingIterator& other) const { return !(*this != other); }
  bool operator!=(const CountingIterator& other) const {
    if (at_ != other.at_) return true;
    *ended_ = true;
    return false;
  }

 private:
  const char* at_;
  const char* begin_;
  std::size_t* taken_;
  bool* ended_;
};

// What the parser saw last before a failure, for naming what it expected.
enum class LastEvent : std::uint8_t { none, open_array, open_object, key, value };

struct ParseFailure {
  std::string message;      // the parser's own text, without its "[json.exception...] " tag
  std::size_t offset = 0;   // the byte it stopped at; the text's size at its end
  bool lexical = false;     // inside a token (a string, number or literal) rather than between tokens
  // The state before the failing token.
  LastEvent last = LastEvent::none;
  bool in_object = false;   // the innermost open container is an object
  bool root_done = false;   // one whole value was read already
  std::size_t last_end = 0;  // just past the last event
  bool stopped = false;     // the sink stopped the parse (depth); `message` is the sink's
};

inline std::string parser_message(const std::exception& ex) {
  std::string_view text = ex.what();
  if (text.starts_with("[json.exception.")) {
    std::size_t end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

template <class Sink>
class SaxFront {
 public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  SaxFront(Sink& sink, std::string_view text) : sink_(sink), size_(text.size()) {}

  std::size_t* taken() { return &taken_; }
  bool* ended() { return &ended_; }

  bool null() { return value(Value(nullptr), taken_); }
  bool boolean(bool v) { return value(Value(v), taken_); }
  bool number_integer(number_integer_t v) { return value(Value(v), number_end()); }
  bool number_unsigned(number_unsigned_t v) { return value(Value(v), number_end()); }
  bool number_float(number_float_t v, const string_t&) { return value(Value(v), number_end()); }
  bool string(string_t& v) { return value(Value(std::move(v)), taken_); }
  bool binary(binary_t&) { return value(Value(nullptr), taken_); }  // JSON text has no binary values

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& k) {
    last_ = LastEvent::key;
    last_end_ = taken_;
    return sink_.key(std::move(k), taken_);
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    failure_.message = parser_message(ex);
    failure_.offset = position == 0 ? 0 : std::min(position - 1, size_);
    // The parser names a token it could not scan "last read"; a misplaced
    // whole token is "unexpected".
    failure_.lexical = failure_.message.find("; last read: '") != std::string::npos;
    note_state();
    return false;
  }

  // The sink refused an event (too deep): the failure is the sink's.
  void stopped(std::string message) {
    failure_.message = std::move(message);
    failure_.offset = taken_ == 0 ? 0 : taken_ - 1;
    failure_.stopped = true;
    note_state();
  }

  const ParseFailure& failure() const { return failure_; }

 private:
  // A number is only known to have ended at the byte after it, which the
  // parser has already taken unless it found the text's end there.
  std::size_t number_end() const { return ended_ ? taken_ : taken_ - 1; }
  bool value(Value v, std::size_t end) {
    last_ = LastEvent::value;
    last_end_ = end;
    if (objects_.empty()) root_done_ = true;
    return sink_.scalar(std::move(v), end);
  }
  bool open(bool object) {
    last_ = object ? LastEvent::open_object : LastEvent::open_array;
    last_end_ = taken_;
    objects_.push_back(object);
    if (!sink_.open(object, taken_ - 1)) return false;
    return true;
  }
  bool close() {
    last_ = LastEvent::value;
    last_end_ = taken_;
    if (!objects_.empty()) objects_.pop_back();
    if (objects_.empty()) root_done_ = true;
    return sink_.close(taken_);
  }
  void note_state() {
    failure_.last = last_;
    failure_.in_object = !objects_.empty() && objects_.back();
    failure_.root_done = root_done_;
    failure_.last_end = last_end_;
  }

  Sink& sink_;
  std::size_t size_;
  std::size_t taken_ = 0;
  bool ended_ = false;
  std::size_t last_end_ = 0;
  LastEvent last_ = LastEvent::none;
  bool root_done_ = false;
  std::vector<bool> objects_;  // per open container: an object
  ParseFailure failure_;
};

// Runs the parser over the text into the sink; the failure, if any. An
// allocation failure or a library fault inside the parser is a failure too,
// never an exception out of here.
template <class Sink>
std::optional<ParseFailure> run_sax(std::string_view text, Sink& sink) {
  SaxFront<Sink> front(sink, text);
  bool ok = false;
  try {
    CountingIterator first(text.data(), text.data(), front.taken(), front.ended());
    CountingIterator last(text.data() + text.size(), text.data(), front.taken(), front.ended());
    ok = Value::sax_parse(first, last, &front);
  } catch (const std::exception& ex) {
    ParseFailure failure;
    failure.message = parser_message(ex);
    failure.offset = *front.taken();
    return failure;
  }
  if (ok) return std::nullopt;
  ParseFailure failure = front.failure();
  if (failure.message.empty() && sink.stop_message()) {
    front.stopped(*sink.stop_message());
    failure = front.failure();
  }
  if (failure.message.empty()) failure.message = "malformed JSON";
  return failure;
}

}  // namespace th::json::detail
