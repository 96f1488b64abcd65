// The reader engine: records declare their fields once and read from a JSON value or text.
//
// A record declares its reader as a table of fields, in field order:
//
//   const json::RecordReader<Client>& client_reader() {
//     static const auto reader = json::RecordReader<Client>("struct Client")
//         .field("id", &Client::id, json::Presence::required)
//         .field("name", &Client::name, json::Presence::required)
//         .field("color", &Client::color)   // missing: keeps the default record's value
//         .field("archived", &Client::archived);
//     return reader;
//   }
//   Result<Client> c = client_reader().read(value);        // from a Value
//   Result<Client> d = client_reader().read_text(text);    // straight from text
//
// A record type that others read names its reader once, beside the type, as
// record_reader(std::type_identity<T>) in the record's own namespace; then
// read_json<T>(value or text) reads it anywhere (see the end of this file).
//
// The record starts as the defaults record (T{} unless given) and each field
// read overwrites its member. The field's type picks its value rule (FieldCodec
// below): text, optional text, bool, integers with range check, double,
// optional double, JSON value, lists of these; nested records and lists of
// records take the nested reader as a further argument; field_with() takes a
// custom reader for anything else.
//
// An object is read by key (exact bytes; unknown keys skipped; a known key seen
// twice fails, which only text can show); an array by position; anything else
// fails with the invalid-type error naming the expecting text. Error texts:
//   missing field `{}`            duplicate field `{}`
//   invalid length {}, expected {struct X with N elements | fewer elements in array}
//   invalid type: {found}, expected {wanted}   invalid value: integer `{}`, expected {}
//   recursion limit exceeded (nesting at kMaxDepth, read from text)
// Read from text, a failure also leaves its place (last_text_failure).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "records/base/error.hpp"
#include "records/json/json.hpp"

namespace th::json {

namespace detail {

// A JSON text as parsed for reading: every member of an object is kept, in
// text order, so a repeated key can be seen. Containers at kMaxDepth are kept
// as empty `truncated` nodes: skipping them is fine, reading them fails.
// Offsets are bytes of the text: `begin` is a container's bracket, `end` is
// just past the node's last byte (a key's too).
struct TextNode {
  enum class Shape : std::uint8_t { scalar, array, object };
  Shape shape = Shape::scalar;
  bool truncated = false;
  std::size_t begin = 0;
  std::size_t end = 0;
  Value scalar;                       // null, boolean, number or string
  std::vector<std::string> keys;      // object: the key of each child
  std::vector<std::size_t> key_ends;  // object: where each key's text ends
  std::vector<TextNode> children;     // array elements or object member values
};

}  // namespace detail

enum class Kind { null, boolean, integer, floating, string, array, object };

// A read-only view of one JSON value, either inside a Value or inside a
// parsed text. Cheap to copy; it must not outlive what it points into.
class Node {
 public:
  Node(const Value& value) : value_(&value) {}  // NOLINT: a Value is a Node
  explicit Node(const detail::TextNode& node) : text_(&node) {}

  Kind kind() const;
  bool is_null() const { return kind() == Kind::null; }
  // Read from text rather than from a Value: repeated keys are visible.
  bool from_text() const { return text_ != nullptr; }
  // A container nested too deeply to be read.
  bool too_deep() const { return text_ != nullptr && text_->truncated; }

  // Scalars: the value itself (null, boolean, number or string).
  const Value& scalar() const;
  const std::string& string() const { return scalar().get_ref<const std::string&>(); }

  // Containers. The loops stop at the first failing call and return its error;
  // they fail with the recursion error on a node that is too_deep().
  std::size_t size() const;
  Node element(std::size_t index) const;  // index < size() of an array
  Status for_each_element(const std::function<Status(std::size_t index, Node element)>& visit) const;
  Status for_each_member(const std::function<Status(std::string_view key, Node value)>& visit) const;

  // The value as a Value (a repeated key keeps its last value).
  Result<Value> to_value() const;

  // Where a reading error about this node points in its text: a container's
  // opening bracket, a scalar's last byte; none for a node of a Value.
  std::optional<std::size_t> place() const;
  // A container's closing bracket, where a part it lacks is missing.
  std::optional<std::size_t> closing_place() const;
  // The last byte of the key of member `index` of an object.
  std::optional<std::size_t> key_place(std::size_t index) const;

 private:
  friend class TextDocument;
  const Value* value_ = nullptr;
  const detail::TextNode* text_ = nullptr;
};

// Where the reader stopped in a JSON text that did not read.
struct TextFailure {
  std::size_t offset = 0;             // the byte; the text's size when it stopped at the end
  std::optional<std::string> syntax;  // the reader's message when the text itself is malformed
};

// A parsed JSON text for reading records straight from text.
class TextDocument {
 public:
  // Malformed text gives the parser's message; the reader's own message and
  // the place are last_text_failure()'s.
  static Result<TextDocument> parse(std::string_view text);
  Node root() const { return Node(*root_); }

 private:
  std::unique_ptr<detail::TextNode> root_;
};

// Where the last failed read of JSON text on this thread (TextDocument::parse,
// RecordReader::read_text) stopped. Read it right after the failed call: the
// readers' errors are plain texts, and their place travels beside them.
TextFailure last_text_failure();

namespace detail {
// Notes where a reading error about a node of a text points (see Node::place).
void note_failure_place(std::optional<std::size_t> offset);
void begin_text_read();
void end_text_read(std::size_t text_size);
}  // namespace detail

// The string under `key` in a top-level object, read only as far as that
// member: what follows it is not parsed, and of several members with the key
// the first counts. None when the text is no object, breaks off or goes wrong
// before the member, lacks it, or holds something else than a string there.
std::optional<std::string> leading_string_member(std::string_view text, std::string_view key);

// The found part of the invalid-type error: null, boolean `true`, integer `5`,
// floating point `1.5`, string "a\"b", sequence, map.
std::string describe(Node node);

Error invalid_type(Node found, std::string_view expected);
Error invalid_value(Node found, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error recursion_limit();

// How a field behaves when its key or array element is missing.
enum class Presence {
  defaulted,          // keeps the defaults record's value in both forms
  required,           // fails in both forms
  required_in_array,  // defaulted in the object form; the array form needs the element (it may be null)
};

// --- value rules per field type ---

template <class F>
struct FieldCodec;  // static Status read(F& out, Node node);

template <class F>
concept Readable = requires(F& out, Node node) {
  { FieldCodec<F>::read(out, node) } -> std::same_as<Status>;
};

template <>
struct FieldCodec<std::string> {
  static Status read(std::string& out, Node node);
};

template <>
struct FieldCodec<bool> {
  static Status read(bool& out, Node node);
};

template <>
struct FieldCodec<double> {
  static Status read(double& out, Node node);
};

// Any JSON value, held unchanged (null included).
template <>
struct FieldCodec<Value> {
  static Status read(Value& out, Node node);
};

namespace detail {
Result<std::int64_t> read_signed(Node node, std::int64_t min, std::int64_t max, std::string_view expected);
Result<std::uint64_t> read_unsigned(Node node, std::uint64_t max, std::string_view expected);

// "i64", "u16", ...: the names the invalid-type error expects.
template <class I>
std::string integer_name() {
  std::string name = std::is_signed_v<I> ? "i" : "u";
  name += std::to_string(sizeof(I) * 8);
  return name;
}
}  // namespace detail

// Integers: a JSON integer within the type's range; a fraction is refused.
template <std::integral I>
requires(!std::same_as<I, bool>) struct FieldCodec<I> {
  static Status read(I& out, Node node) {
    if constexpr (std::is_signed_v<I>) {
      out = static_cast<I>(TH_TRY(detail::read_signed(node, std::numeric_limits<I>::min(),
                                                      std::numeric_limits<I>::max(), detail::integer_name<I>())));
    } else {
      out =
          static_cast<I>(TH_TRY(detail::read_unsigned(node, std::numeric_limits<I>::max(), detail::integer_name<I>())));
    }
    return {};
  }
};

// Optional values: null reads as none, anything else by the inner rule.
template <Readable F>
struct FieldCodec<std::optional<F>> {
  static Status read(std::optional<F>& out, Node node) {
    if (node.is_null()) {
      out.reset();
      return {};
    }
    F inner{};
    TH_TRY_VOID(FieldCodec<F>::read(inner, node));
    out = std::move(inner);
    return {};
  }
};

// Lists: a JSON array, each element by the element rule.
template <Readable F>
struct FieldCodec<std::vector<F>> {
  static Status read(std::vector<F>& out, Node node) {
    if (node.kind() != Kind::array) return fail(invalid_type(node, "a sequence"));
    std::vector<F> items;
    items.reserve(node.size());
    TH_TRY_VOID(node.for_each_element([&](std::size_t, Node element) -> Status {
      F item{};
      TH_TRY_VOID(FieldCodec<F>::read(item, element));
      items.push_back(std::move(item));
      return {};
    }));
    out = std::move(items);
    return {};
  }
};

// --- records ---

namespace detail {
struct FieldEntry {
  std::string key;
  Presence presence;
};
// The shared walk over an object or array; read_field(i, node) fills field i.
Status read_record(Node node, std::string_view expecting, std::string_view length_text,
                   const std::vector<FieldEntry>& fields, const std::function<Status(std::size_t, Node)>& read_field);
}  // namespace detail

template <class T>
class RecordReader {
 public:
  using FieldReader = std::function<Status(T& record, Node value)>;

  // `expecting` is the record's text in the invalid-type error ("struct Client").
  explicit RecordReader(std::string expecting, T defaults = T{})
      : expecting_(std::move(expecting)), defaults_(std::move(defaults)) {}

  // A field whose rule follows from its member's type.
  template <Readable F>
  RecordReader& field(std::string key, F T::*member, Presence presence = Presence::defaulted) {
    return field_with(std::move(key), presence,
                      [member](T& record, Node value) { return FieldCodec<F>::read(record.*member, value); });
  }

  // A nested record, an optional one (null: none) or a list of them.
  template <class R>
  RecordReader& field(std::string key, R T::*member, const RecordReader<R>& reader,
                      Presence presence = Presence::defaulted) {
    const RecordReader<R>* nested = &reader;
    return field_with(std::move(key), presence, [member, nested](T& record, Node value) -> Status {
      record.*member = TH_TRY(nested->read(value));
      return {};
    });
  }
  template <class R>
  RecordReader& field(std::string key, std::optional<R> T::*member, const RecordReader<R>& reader,
                      Presence presence = Presence::defaulted) {
    const RecordReader<R>* nested = &reader;
    return field_with(std::move(key), presence, [member, nested](T& record, Node value) -> Status {
      if (value.is_null()) {
        (record.*member).reset();
        return {};
      }
      record.*member = TH_TRY(nested->read(value));
      return {};
    });
  }
  template <class R>
  RecordReader& field(std::string key, std::vector<R> T::*member, const RecordReader<R>& reader,
                      Presence presence = Presence::defaulted) {
    const RecordReader<R>* nested = &reader;
    return field_with(std::move(key), presence, [member, nested](T& record, Node value) -> Status {
      record.*member = TH_TRY(nested->read_list(value));
      return {};
    });
  }

  // A field with its own reader (it may use the error helpers above).
  RecordReader& field_with(std::string key, Presence presence, FieldReader read) {
    entries_.push_back({std::move(key), presence});
    readers_.push_back(std::move(read));
    length_text_ = expecting_ + " with " + std::to_string(entries_.size()) + " elements";
    return *this;
  }

  Result<T> read(Node node) const {
    T record = defaults_;
    TH_TRY_VOID(detail::read_record(node, expecting_, length_text_, entries_,
                                    [&](std::size_t index, Node value) { return readers_[index](record, value); }));
    return record;
  }

  // A JSON array of records (expected "a sequence").
  Result<std::vector<T>> read_list(Node node) const {
    if (node.kind() != Kind::array) return fail(invalid_type(node, "a sequence"));
    std::vector<T> items;
    items.reserve(node.size());
    TH_TRY_VOID(node.for_each_element([&](std::size_t, Node element) -> Status {
      items.push_back(TH_TRY(read(element)));
      return {};
    }));
    return items;
  }

  // Straight from JSON text: a repeated known key fails, an array form longer
  // than the record fails with the invalid-length error, as from a value.
  Result<T> read_text(std::string_view text) const {
    TextDocument document = TH_TRY(TextDocument::parse(text));
    detail::begin_text_read();
    Result<T> record = read(document.root());
    if (!record) detail::end_text_read(text.size());
    return record;
  }

  const std::string& expecting() const { return expecting_; }
  const T& defaults() const { return defaults_; }

 private:
  std::string expecting_;
  std::string length_text_;
  T defaults_;
  std::vector<detail::FieldEntry> entries_;
  std::vector<FieldReader> readers_;
};

// --- one reader per record type ---
//
// The record's reader, found by argument-dependent lookup in the record's own
// namespace, as json::record_text finds its writer.
template <class T>
const RecordReader<T>& reader_for() {
  return record_reader(std::type_identity<T>{});
}

// From a value: an object by key, an array by position.
template <class T>
Result<T> read_json(const Value& value) {
  return reader_for<T>().read(value);
}

// Straight from JSON text (see RecordReader::read_text).
template <class T, class Text>
requires(std::convertible_to<const Text&, std::string_view> &&
         !std::same_as<std::remove_cvref_t<Text>, Value>) Result<T> read_json(const Text& text) {
  return reader_for<T>().read_text(std::string_view(text));
}

// --- command arguments ---
//
// A command's arguments arrive as one JSON object with camelCase keys. A value
// that does not read refuses the call with
//   invalid args `{key}` for command `{command}`: {reason}
// where the reason of a missing key is "command {command} missing required key {key}".
// An optional argument (std::optional<F>) is none when its key is missing or null.

Error missing_key_error(std::string_view command, std::string_view key);
Error invalid_args_error(std::string_view key, std::string_view command, const Error& reason);

namespace detail {
// The value under `key`, or null when the arguments are no object or lack it.
const Value* find_argument(const Value& args, std::string_view key);

template <class F>
struct is_optional : std::false_type {};
template <class F>
struct is_optional<std::optional<F>> : std::true_type {};
}  // namespace detail

template <Readable F>
Result<F> argument(const Value& args, std::string_view command, std::string_view key) {
  const Value* value = detail::find_argument(args, key);
  if (value == nullptr) {
    if constexpr (detail::is_optional<F>::value) {
      return F{};
    } else {
      return fail(invalid_args_error(key, command, missing_key_error(command, key)));
    }
  }
  F out{};
  Status read = FieldCodec<F>::read(out, Node(*value));
  if (!read) return fail(invalid_args_error(key, command, read.error()));
  return out;
}

template <class R>
Result<R> argument(const Value& args, std::string_view command, std::string_view key, const RecordReader<R>& reader) {
  const Value* value = detail::find_argument(args, key);
  if (value == nullptr) return fail(invalid_args_error(key, command, missing_key_error(command, key)));
  Result<R> record = reader.read(Node(*value));
  if (!record) return fail(invalid_args_error(key, command, record.error()));
  return record;
}

}  // namespace th::json
