// The reference for the parser's tests: nlohmann's own SAX parser driven into the same sinks, with the same offsets.
//
// This is how every parse ran before the program had its own parser; the tests
// and the fuzz target hold the two side by side. The offsets come from a
// counting iterator: nlohmann reports no offsets to a SAX, only what it has
// consumed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/detail/json_parser.hpp"

namespace th::json::oracle {

using detail::LastEvent;
using detail::ParseFailure;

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

  bool null() { return value(sink_.scalar(Value(nullptr), taken_), taken_); }
  bool boolean(bool v) { return value(sink_.scalar(Value(v), taken_), taken_); }
  bool number_integer(number_integer_t v) { return value(sink_.scalar(Value(v), number_end()), number_end()); }
  bool number_unsigned(number_unsigned_t v) { return value(sink_.scalar(Value(v), number_end()), number_end()); }
  bool number_float(number_float_t v, const string_t&) {
    return value(sink_.scalar(Value(v), number_end()), number_end());
  }
  bool string(string_t& v) { return value(sink_.string(v, taken_), taken_); }
  bool binary(binary_t&) { return false; }  // JSON text has no binary values

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& k) {
    last_ = LastEvent::key;
    last_end_ = taken_;
    return sink_.key(k, taken_);
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    failure_.message = parser_message(ex);
    failure_.offset = position == 0 ? 0 : std::min(position - 1, size_);
    failure_.lexical = failure_.message.find("; last read: '") != std::string::npos;
    note_state();
    return false;
  }

  void stopped(std::string message) {
    failure_.message = std::move(message);
    failure_.offset = taken_ == 0 ? 0 : taken_ - 1;
    failure_.stopped = true;
    note_state();
  }

  const ParseFailure& failure() const { return failure_; }

 private:
  std::size_t number_end() const { return ended_ ? taken_ : taken_ - 1; }
  // The sink has seen the value already: the state is noted after it, as the
  // parser under test notes it.
  bool value(bool accepted, std::size_t end) {
    last_ = LastEvent::value;
    last_end_ = end;
    if (objects_.empty()) root_done_ = true;
    return accepted;
  }
  bool open(bool object) {
    last_ = object ? LastEvent::open_object : LastEvent::open_array;
    last_end_ = taken_;
    objects_.push_back(object);
    return sink_.open(object, taken_ - 1);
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
  std::vector<bool> objects_;
  ParseFailure failure_;
};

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

}  // namespace th::json::oracle

namespace th::json::oracle {

// Writes down every event, with its value's type and text and its offset; it
// can refuse containers from a depth on (as the Value sink does) or any event
// after a count (as a sink that has found what it wanted does).
class RecordingSink {
 public:
  explicit RecordingSink(int max_depth = 0, int max_events = -1) : max_depth_(max_depth), max_events_(max_events) {}

  bool scalar(Value&& value, std::size_t end) {
    return note(std::string(value.type_name()) + " " + value.dump(-1, ' ', false, Value::error_handler_t::replace),
                end);
  }
  bool string(std::string_view text, std::size_t end) {
    return note("string " + Value(std::string(text)).dump(-1, ' ', false, Value::error_handler_t::replace), end);
  }
  bool open(bool object, std::size_t begin) {
    ++depth_;
    if (max_depth_ > 0 && depth_ >= max_depth_) {
      stop_ = "too deep";
      return false;
    }
    return note(object ? "{" : "[", begin);
  }
  bool close(std::size_t end) {
    --depth_;
    return note("close", end);
  }
  bool key(std::string_view key, std::size_t end) {
    return note("key " + Value(std::string(key)).dump(-1, ' ', false, Value::error_handler_t::replace), end);
  }
  const std::optional<std::string>& stop_message() const { return stop_; }

  const std::string& log() const { return log_; }

 private:
  bool note(const std::string& event, std::size_t at) {
    log_ += event + " @" + std::to_string(at) + "\n";
    return max_events_ < 0 || ++events_ < max_events_;
  }
  int max_depth_;
  int max_events_;
  int depth_ = 0;
  int events_ = 0;
  std::string log_;
  std::optional<std::string> stop_;
};

inline std::string describe(const std::optional<ParseFailure>& failure) {
  if (!failure) return "ok";
  static constexpr const char* kLast[] = {"none", "open_array", "open_object", "key", "value"};
  return failure->message + " | offset " + std::to_string(failure->offset) + (failure->lexical ? " lexical" : "") +
         " | last " + kLast[static_cast<int>(failure->last)] + (failure->in_object ? " in object" : "") +
         (failure->root_done ? " root done" : "") + " | last end " + std::to_string(failure->last_end) +
         (failure->stopped ? " | stopped" : "");
}

// Both parsers' events and outcome, side by side.
struct Comparison {
  std::string ours;
  std::string theirs;
  bool known_difference = false;  // ours stopped at a NUL byte between tokens, which the old parser took for the end
};

inline Comparison compare(std::string_view text, int max_depth = 0, int max_events = -1) {
  RecordingSink our_sink(max_depth, max_events);
  RecordingSink their_sink(max_depth, max_events);
  const std::optional<ParseFailure> ours = detail::Parser<RecordingSink>(text, our_sink).run();
  const std::optional<ParseFailure> theirs = run_sax(text, their_sink);
  Comparison comparison;
  comparison.known_difference = ours && ours->offset < text.size() && text[ours->offset] == '\0' &&
                                ours->message.find("invalid literal; last read") != std::string::npos;
  comparison.ours = our_sink.log();
  comparison.theirs = their_sink.log();
  if (!comparison.known_difference) {
    comparison.ours += describe(ours);
    comparison.theirs += describe(theirs);
  }
  return comparison;
}

}  // namespace th::json::oracle
