// The JSON value, its one parser boundary, and our own writer.
//
// Values are nlohmann::json: objects keep one member per key in ascending byte
// order, so a value always writes with sorted keys. Records are written in
// their field order with Writer. Output never throws: invalid UTF-8 in a text
// is replaced by U+FFFD.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/base/error.hpp"

namespace th::json {

using Value = nlohmann::json;

// Deeper nesting is refused rather than risking the stack: containers may nest
// kMaxDepth - 1 levels, the outermost counting as the first; the next level
// fails with kRecursionLimitText.
inline constexpr int kMaxDepth = 128;
inline constexpr std::string_view kRecursionLimitText = "recursion limit exceeded";

// Parses one JSON text. Duplicate keys keep the last occurrence. Malformed
// text and too deep nesting give an error; nothing is thrown.
Result<Value> parse(std::string_view text);

// Compact text of a value: keys in byte order at every depth, no white space.
std::string write(const Value& value);
// Pretty text with the given indentation (config.json uses 2): one member or
// element per line, empty containers as {} and [], no line break at the end.
std::string write_pretty(const Value& value, int indent = 2);

// Appends a JSON string literal (quoted, escaped) / a number in the fixed forms.
void append_string(std::string& out, std::string_view text);
void append_double(std::string& out, double value);  // 1.0, 0.25, 1e-7, 1e16; non-finite -> null
void append_integer(std::string& out, std::int64_t value);
void append_unsigned(std::string& out, std::uint64_t value);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

enum class Layout {
  compact,  // no white space anywhere: records, command answers, queue payloads
  pretty,   // the config.json form, see write_pretty
};

enum class KeyOrder {
  as_written,  // records in their field order
  sorted,      // every object's members in byte order of their keys, as a Value writes them
};

// Streaming writer for records in field order.
//
//   Writer w;
//   w.begin_object().key("id").string(id).key("color").optional_string(color).end_object();
//   out += w.take();
//
// With KeyOrder::sorted (compact layout only) each object's members are put in
// key order when it closes, so a record written in field order comes out as
// its value would, without building the value.
class Writer {
 public:
  explicit Writer(Layout layout = Layout::compact, int indent = 2, KeyOrder order = KeyOrder::as_written)
      : layout_(layout), indent_(indent), order_(order) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view key);

  Writer& null();
  Writer& boolean(bool value);
  Writer& integer(std::int64_t value);
  Writer& unsigned_integer(std::uint64_t value);
  Writer& floating(double value);
  Writer& string(std::string_view value);
  Writer& optional_string(const std::optional<std::string>& value);
  Writer& optional_floating(const std::optional<double>& value);
  Writer& optional_integer(const std::optional<std::int64_t>& value);
  Writer& strings(const std::vector<std::string>& values);
  Writer& value(const Value& value);        // sorted keys
  Writer& raw(std::string_view json_text);  // already-written JSON text

  // Room for this many bytes of text in all, when the caller can tell.
  void reserve(std::size_t bytes) { out_.reserve(bytes); }

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  struct Member {
    std::size_t start;       // offset of the member's quoted key in out_
    std::size_t key_length;  // of the key as written, between its quotes
    std::string escaped;     // the key itself when writing changed it (escapes); else empty
  };
  std::string_view member_key(const Member& member) const;
  struct Frame {
    bool first = true;  // no member or element written yet
    bool object = false;
    std::size_t content = 0;      // offset just past the opening bracket
    std::vector<Member> members;  // sorted objects only
  };
  void before_value();
  void separate();  // before a member or element of the innermost container
  void close(char bracket);
  void sort_members(Frame& frame);
  std::string out_;
  std::vector<Frame> frames_;  // per open container
  bool after_key_ = false;
  Layout layout_;
  int indent_;
  KeyOrder order_;
};

// The compact text of a record that has a write_json(Writer&, const T&),
// found by argument-dependent lookup in the record's own namespace.
template <class T>
std::string record_text(const T& record) {
  Writer w;
  write_json(w, record);
  return w.take();
}

}  // namespace th::json
