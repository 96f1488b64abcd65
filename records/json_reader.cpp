// The reader engine: value views, the text tree, error texts and the record walk.
#include "records/json_reader.hpp"

#include <charconv>
#include <exception>

#include "records/detail/utf8.hpp"

namespace th::json {
namespace {

using detail::TextNode;

// Turns JSON, either parsed text or an existing Value, into typed fields, and words the errors for
// input that does not fit. TextDocument::parse feeds the library's parse events to TreeBuilder,
// which fills a tree of TextNodes; a Node then gives one view over such a tree or over a Value,
// depending on whether its text pointer is set. read_record walks a Node and hands matching fields
// to a callback, while the codecs and integer readers check kind and range. Failures travel back
// as Result or Status. Excess nesting is only marked during the parse and becomes an error when
// that node is read.
std::string parser_message(const std::exception& ex) {
  std::string_view text = ex.what();
  // The library puts an id in front, as in "[json.exception.parse_error.101] parse error at ...";
  // only the part after "] " is kept. Text without that ending stays whole.
  if (text.starts_with("[json.exception.")) {
    std::size_t end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

// Builds the text tree. Containers from kMaxDepth down are kept as truncated
// nodes and their content is dropped, so skipped values may nest at any depth
// without costing memory or stack.
class TreeBuilder {
 public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  explicit TreeBuilder(TextNode& root) : root_(root) {}

  // Every handler but parse_error returns true, so nothing except a syntax or number error
  // reported by the parser, or an exception, ends the parse early.
  bool null() { return put(Value(nullptr)); }
  bool boolean(bool value) { return put(Value(value)); }
  bool number_integer(number_integer_t value) { return put(Value(value)); }
  bool number_unsigned(number_unsigned_t value) { return put(Value(value)); }
  bool number_float(number_float_t value, const string_t&) { return put(Value(value)); }
  bool string(string_t& value) { return put(Value(std::move(value))); }
  bool binary(binary_t&) { return put(Value(nullptr)); }  // JSON text has no binary values

  bool start_object(std::size_t) { return open(TextNode::Shape::object); }
  bool start_array(std::size_t) { return open(TextNode::Shape::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& key) {
    // The key arrives before its value, and place() then appends the child, so keys[i] always
    // belongs to children[i]. Repeated keys are kept, which lets read_record report them.
    if (skipped_ == 0) open_.back()->keys.push_back(std::move(key));
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = parser_message(ex);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // Gives the node the next value goes into: the root for the first value, else a new last child
  // of the innermost open container.
  TextNode* place() {
    if (open_.empty()) return &root_;
    return &open_.back()->children.emplace_back();
  }
  bool put(Value value) {
    if (skipped_ == 0) place()->scalar = std::move(value);
    return true;
  }
  bool open(TextNode::Shape shape) {
    // Inside a truncated node only the nesting is counted, so that close() can tell which bracket
    // ends the dropped part.
    if (skipped_ > 0) {
      ++skipped_;
      return true;
    }
    TextNode* node = place();
    node->shape = shape;
    // The root container is depth 1. If kMaxDepth were 3, two containers could be open and the
    // third would be marked truncated; it is not pushed, and skipped_ starts at 1 to stand for it.
    if (open_.size() + 1 >= static_cast<std::size_t>(kMaxDepth)) {
      node->truncated = true;
      skipped_ = 1;
      return true;
    }
    // Only the innermost node's children can grow, and an outer node gains no sibling until this
    // one is popped, so the stored pointers survive vector reallocation.
    open_.push_back(node);
    return true;
  }
  bool close() {
    if (skipped_ > 0) {
      // The bracket that brings the count to 0 closes the truncated node itself. That node was
      // never pushed, so open_ must stay as it is.
      --skipped_;
    } else {
      open_.pop_back();
    }
    return true;
  }

  TextNode& root_;
  std::vector<TextNode*> open_;  // each is a child of the one before: stable addresses
  int skipped_ = 0;              // open containers inside a truncated node
  std::string error_;
};

Kind kind_of(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return Kind::null;
    case Value::value_t::boolean:
      return Kind::boolean;
    // Signed and unsigned storage share one kind, so code that fetches the number must still ask
    // is_number_unsigned() first.
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
      return Kind::integer;
    case Value::value_t::number_float:
      return Kind::floating;
    case Value::value_t::string:
      return Kind::string;
    case Value::value_t::array:
    // Binary data counts as an array here though it has no elements to visit; the array readers
    // therefore test is_binary() separately.
    case Value::value_t::binary:
      return Kind::array;
    case Value::value_t::object:
      return Kind::object;
  }
  return Kind::null;
}

// A float as the reader's messages show it: all digits, no exponent, and a
// decimal point always ("1.5", "2.0", "0.0000001").
std::string float_text(double value) {
  // Fixed notation needs room: the largest double has 309 digits before the point, and the
  // smallest ones run to more than 320 characters after "0.".
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return "NaN";
  std::string text(buffer, end);
  // to_chars writes 2.0 as "2", which becomes "2.0". The search for 'n' or 'i' leaves "nan" and
  // "inf" without a suffix.
  if (text.find('.') == std::string::npos && text.find_first_of("ni") == std::string::npos) text += ".0";
  return text;
}

// A string as the reader's messages quote it: quotes and backslashes escaped,
// control characters shown by their code.
std::string quoted_text(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  detail::for_each_utf8_piece(text, [&](std::string_view piece, bool valid) {
    if (!valid) {
      out.append(detail::kReplacementCharacter);
      return;
    }
    unsigned code = static_cast<unsigned char>(piece[0]);
    // A two-byte piece is decoded to find the controls U+0080 to U+009F: bytes C2 85 give (2 << 6)
    // | 5 = 0x85. Longer pieces cannot be controls, so their code stays the lead byte and is not
    // used.
    if (piece.size() == 2) code = ((code & 0x1F) << 6) | (static_cast<unsigned char>(piece[1]) & 0x3F);
    bool control = piece.size() == 1 ? (code < 0x20 || code == 0x7F) : (piece.size() == 2 && code >= 0x80 && code < 0xA0);
    // Longer pieces get 0x100, which matches no case, so only single bytes reach the short
    // escapes.
    switch (piece.size() == 1 ? code : 0x100) {
      case '"': out.append("\\\""); return;
      case '\\': out.append("\\\\"); return;
      case '\n': out.append("\\n"); return;
      case '\r': out.append("\\r"); return;
      case '\t': out.append("\\t"); return;
      case '\0': out.append("\\0"); return;
      default: break;
    }
    if (!control) {
      out.append(piece);
      return;
    }
    out.append("\\u{");
    if (code >= 0x10) out.push_back(kHex[code >> 4]);
    out.push_back(kHex[code & 0xF]);
    out.push_back('}');
  });
  out.push_back('"');
  return out;
}

// The stored signedness picks the getter; 18446744073709551615 read as signed would print as -1.
std::string integer_text(const Value& value) {
  std::string out;
  if (value.is_number_unsigned()) {
    append_unsigned(out, value.get<std::uint64_t>());
  } else {
    append_integer(out, value.get<std::int64_t>());
  }
  return out;
}

// Recursion is bounded because TreeBuilder keeps no children below a truncated node. One truncated
// node anywhere below makes the whole conversion fail, since its content is gone.
Result<Value> text_to_value(const TextNode& node) {
  if (node.truncated) return fail(recursion_limit());
  switch (node.shape) {
    case TextNode::Shape::scalar:
      return node.scalar;
    case TextNode::Shape::array: {
      Value out = Value::array();
      for (const TextNode& child : node.children) out.push_back(TH_TRY(text_to_value(child)));
      return out;
    }
    case TextNode::Shape::object: {
      Value out = Value::object();
      // Assigning by key means the last of several equal keys wins, unlike in read_record, where a
      // repeated field is an error.
      for (std::size_t i = 0; i < node.children.size(); ++i) out[node.keys[i]] = TH_TRY(text_to_value(node.children[i]));
      return out;
    }
  }
  return Value();
}

}  // namespace

// --- Node ---

Kind Node::kind() const {
  // A container's shape is set even when it is truncated, so kind() alone does not show that the
  // content was dropped.
  if (text_ != nullptr) {
    if (text_->shape == detail::TextNode::Shape::array) return Kind::array;
    if (text_->shape == detail::TextNode::Shape::object) return Kind::object;
    return kind_of(text_->scalar);
  }
  return kind_of(*value_);
}

const Value& Node::scalar() const { return text_ != nullptr ? text_->scalar : *value_; }

// Scalars and binary data have size 0. A truncated text node also reports 0, as its children were
// never stored.
std::size_t Node::size() const {
  if (text_ != nullptr) return text_->children.size();
  return value_->is_array() || value_->is_object() ? value_->size() : 0;
}

// There is no bounds check: the node must be an array and index below size(), as read_record
// ensures before it calls this.
Node Node::element(std::size_t index) const {
  if (text_ != nullptr) return Node(text_->children[index]);
  return Node((*value_)[index]);
}

// A node of another kind is visited zero times and succeeds, so a caller that requires an array
// has to check the kind itself.
Status Node::for_each_element(const std::function<Status(std::size_t, Node)>& visit) const {
  if (too_deep()) return fail(recursion_limit());
  if (kind() != Kind::array) return {};
  if (text_ != nullptr) {
    for (std::size_t i = 0; i < text_->children.size(); ++i) TH_TRY_VOID(visit(i, Node(text_->children[i])));
    return {};
  }
  if (value_->is_binary()) return fail(invalid_type(*this, "a sequence"));
  std::size_t index = 0;
  for (const Value& element : *value_) TH_TRY_VOID(visit(index++, Node(element)));
  return {};
}

Status Node::for_each_member(const std::function<Status(std::string_view, Node)>& visit) const {
  if (too_deep()) return fail(recursion_limit());
  if (kind() != Kind::object) return {};
  if (text_ != nullptr) {
    // Members come in the order of the text, repeats included; a Value object below holds each key
    // once.
    for (std::size_t i = 0; i < text_->children.size(); ++i) {
      TH_TRY_VOID(visit(text_->keys[i], Node(text_->children[i])));
    }
    return {};
  }
  for (const auto& [key, member] : value_->get_ref<const Value::object_t&>()) TH_TRY_VOID(visit(key, Node(member)));
  return {};
}

Result<Value> Node::to_value() const {
  if (text_ != nullptr) return text_to_value(*text_);
  return *value_;
}

Result<TextDocument> TextDocument::parse(std::string_view text) {
  TextDocument document;
  // The root lives on the heap, so the reference held by the builder does not depend on where the
  // document object sits.
  document.root_ = std::make_unique<detail::TextNode>();
  TreeBuilder builder(*document.root_);
  bool ok = false;
  // The parser boundary, as in json::parse.
  try {
    ok = Value::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& ex) {
    return fail_message(parser_message(ex));
  }
  // Syntax errors come back as false with the text parse_error stored, while exceptions thrown
  // during the parse take the catch above.
  if (!ok) return fail_message(builder.error().empty() ? std::string("malformed JSON") : builder.error());
  return document;
}

// --- error texts ---

std::string describe(Node node) {
  switch (node.kind()) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return node.scalar().get<bool>() ? "boolean `true`" : "boolean `false`";
    case Kind::integer:
      return "integer `" + integer_text(node.scalar()) + "`";
    case Kind::floating:
      return "floating point `" + float_text(node.scalar().get<double>()) + "`";
    case Kind::string:
      return "string " + quoted_text(node.string());
    case Kind::array:
      return "sequence";
    case Kind::object:
      return "map";
  }
  return "null";
}

Error invalid_type(Node found, std::string_view expected) {
  return Error::message("invalid type: " + describe(found) + ", expected " + std::string(expected));
}

Error invalid_value(Node found, std::string_view expected) {
  return Error::message("invalid value: " + describe(found) + ", expected " + std::string(expected));
}

Error invalid_length(std::size_t length, std::string_view expected) {
  std::string text = "invalid length ";
  append_unsigned(text, length);
  return Error::message(text + ", expected " + std::string(expected));
}

Error missing_field(std::string_view key) { return Error::message("missing field `" + std::string(key) + "`"); }

Error duplicate_field(std::string_view key) { return Error::message("duplicate field `" + std::string(key) + "`"); }

Error recursion_limit() { return Error::message(std::string(kRecursionLimitText)); }

// --- value rules ---

Status FieldCodec<std::string>::read(std::string& out, Node node) {
  if (node.kind() != Kind::string) return fail(invalid_type(node, "a string"));
  out = node.string();
  return {};
}

Status FieldCodec<bool>::read(bool& out, Node node) {
  if (node.kind() != Kind::boolean) return fail(invalid_type(node, "a boolean"));
  out = node.scalar().get<bool>();
  return {};
}

// Integers are accepted as well, so `3` reads as 3.0; beyond 2^53 the conversion may round.
// Numbers inside strings are refused.
Status FieldCodec<double>::read(double& out, Node node) {
  const Value& value = node.scalar();
  switch (node.kind()) {
    case Kind::integer:
      out = value.is_number_unsigned() ? static_cast<double>(value.get<std::uint64_t>())
                                       : static_cast<double>(value.get<std::int64_t>());
      return {};
    case Kind::floating:
      out = value.get<double>();
      return {};
    default:
      return fail(invalid_type(node, "f64"));
  }
}

// Any kind is accepted, null included; with a text node the only refusal is nesting past the
// limit.
Status FieldCodec<Value>::read(Value& out, Node node) {
  out = TH_TRY(node.to_value());
  return {};
}

namespace detail {

// Tells a wrong kind (invalid type) from an integer out of range (invalid value). The range must
// include 0, because the unsigned branch compares with max alone.
Result<std::int64_t> read_signed(Node node, std::int64_t min, std::int64_t max, std::string_view expected) {
  if (node.kind() != Kind::integer) return fail(invalid_type(node, expected));
  const Value& value = node.scalar();
  if (value.is_number_unsigned()) {
    std::uint64_t number = value.get<std::uint64_t>();
    // Comparing as unsigned before the cast keeps large numbers from wrapping: with max 127, 200
    // is refused here, and so is 2^63.
    if (number > static_cast<std::uint64_t>(max)) return fail(invalid_value(node, expected));
    return static_cast<std::int64_t>(number);
  }
  std::int64_t number = value.get<std::int64_t>();
  if (number < min || number > max) return fail(invalid_value(node, expected));
  return number;
}

Result<std::uint64_t> read_unsigned(Node node, std::uint64_t max, std::string_view expected) {
  if (node.kind() != Kind::integer) return fail(invalid_type(node, expected));
  const Value& value = node.scalar();
  if (value.is_number_unsigned()) {
    std::uint64_t number = value.get<std::uint64_t>();
    if (number > max) return fail(invalid_value(node, expected));
    return number;
  }
  std::int64_t number = value.get<std::int64_t>();
  // The sign is tested first, since -1 cast to unsigned would be 18446744073709551615 and could
  // pass a large max.
  if (number < 0 || static_cast<std::uint64_t>(number) > max) return fail(invalid_value(node, expected));
  return static_cast<std::uint64_t>(number);
}

// Accepts a record as an object matched by key or as an array matched by position in `fields`.
// read_field may already have stored earlier fields when a later one fails, so a failed read can
// leave the target partly filled.
Status read_record(Node node, std::string_view expecting, std::string_view length_text,
                   const std::vector<FieldEntry>& fields,
                   const std::function<Status(std::size_t, Node)>& read_field) {
  if (node.too_deep()) return fail(recursion_limit());
  switch (node.kind()) {
    case Kind::object: {
      std::vector<bool> seen(fields.size(), false);
      TH_TRY_VOID(node.for_each_member([&](std::string_view key, Node value) -> Status {
        for (std::size_t i = 0; i < fields.size(); ++i) {
          if (fields[i].key != key) continue;
          // Checked before read_field, so the second occurrence is refused without overwriting the
          // first.
          if (seen[i]) return fail(duplicate_field(key));
          seen[i] = true;
          return read_field(i, value);
        }
        return {};  // not a field: skipped with its value
      }));
      // Absence is judged only after all members were seen, as keys may come in any order. The
      // first missing required field in `fields` order is reported.
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!seen[i] && fields[i].presence == Presence::required) return fail(missing_field(fields[i].key));
      }
      return {};
    }
    case Kind::array: {
      if (node.scalar().is_binary()) return fail(invalid_type(node, expecting));
      const std::size_t length = node.size();
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i < length) {
          TH_TRY_VOID(read_field(i, node.element(i)));
        } else if (fields[i].presence != Presence::defaulted) {
          return fail(invalid_length(i, length_text));
        }
      }
      // Surplus elements are reported after the fields have been read, so an error in a field
      // comes first.
      if (length > fields.size()) {
        return fail(invalid_length(length, "fewer elements in array"));
      }
      return {};
    }
    default:
      return fail(invalid_type(node, expecting));
  }
}

// The pointer refers into `args` and lasts only as long as that element. A key present with a null
// value gives a pointer to that null, not nullptr.
const Value* find_argument(const Value& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto found = args.find(std::string(key));
  return found == args.end() ? nullptr : &*found;
}

}  // namespace detail

// --- command arguments ---

Error missing_key_error(std::string_view command, std::string_view key) {
  return Error::message("command " + std::string(command) + " missing required key " + std::string(key));
}

Error invalid_args_error(std::string_view key, std::string_view command, const Error& reason) {
  return Error::message("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                        "`: " + reason.text());
}

}  // namespace th::json
