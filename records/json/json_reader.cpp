// The reader engine: value views, the text tree, the parse failures and their places.
#include "records/json/json_reader.hpp"

#include <algorithm>
#include <exception>
#include <iterator>

#include "records/json/sax.hpp"

namespace th::json {
namespace {

using detail::TextNode;

// Builds the text tree. Containers from kMaxDepth down are kept as truncated
// nodes and their content is dropped, so skipped values may nest at any depth
// without costing memory or stack. The members of open containers wait in the
// sink's own lists and move into their container when it closes, so each
// container's lists are allocated once, at their final size.
class TreeSink {
 public:
  explicit TreeSink(TextNode& root) : root_(root) {}

  // A scalar event carries just the offset past its end, so begin is set to its last byte, not its
  // first: a number ending at 3 gets begin 2. Inside a truncated container the value is dropped.
  bool scalar(Value&& value, std::size_t end) {
    if (skipped_ == 0) {
      TextNode& node = place();
      node.scalar = std::move(value);
      node.begin = end == 0 ? 0 : end - 1;
      node.end = end;
    }
    return true;
  }
  // Tested here as well as in scalar() so that skipped text is not copied into a Value first.
  bool string(std::string_view text, std::size_t end) {
    if (skipped_ > 0) return true;
    return scalar(Value(std::string(text)), end);
  }
  // Never refuses: past the depth limit it counts brackets in skipped_ instead of pushing frames,
  // so the parser still checks the syntax of what is dropped.
  bool open(bool object, std::size_t begin) {
    if (skipped_ > 0) {
      ++skipped_;
      return true;
    }
    // With kMaxDepth at 128, the 127th nested container is still pushed (126 + 1 < 128) and the
    // 128th becomes a truncated leaf.
    if (open_.size() + 1 >= static_cast<std::size_t>(kMaxDepth)) {
      TextNode& node = place();
      node.shape = object ? TextNode::Shape::object : TextNode::Shape::array;
      node.begin = begin;
      // Provisional; close() sets the real end once the matching bracket arrives.
      node.end = begin + 1;
      node.truncated = true;
      // The 1 stands for the truncated container itself, so its own close brings the count back to
      // 0.
      skipped_ = 1;
      return true;
    }
    // The current list sizes mark where this container's children and keys will begin; close()
    // cuts the lists back to these marks.
    open_.push_back(Frame{object, begin, children_.size(), keys_.size()});
    return true;
  }
  bool close(std::size_t end) {
    if (skipped_ > 0) {
      // The truncated node is the last one placed.
      if (--skipped_ == 0) (open_.empty() ? root_ : children_.back()).end = end;
      return true;
    }
    // The frame is popped before place() runs, so the finished node lands in its parent, or in
    // root_ when it was the outermost.
    const Frame frame = open_.back();
    open_.pop_back();
    TextNode node;
    node.shape = frame.object ? TextNode::Shape::object : TextNode::Shape::array;
    node.begin = frame.begin;
    node.end = end;
    // The tail must be taken before place() adds this node to children_, or the node would be
    // swept up among its own children.
    take_tail(node.children, children_, frame.children);
    if (frame.object) {
      take_tail(node.keys, keys_, frame.keys);
      // keys_ and key_ends_ grow together in key(), so one start index serves both.
      take_tail(node.key_ends, key_ends_, frame.keys);
    }
    place() = std::move(node);
    return true;
  }
  // Repeated keys are all kept. Each key is followed by one value, which keeps keys[i] matched
  // with children[i].
  bool key(std::string_view key, std::size_t end) {
    if (skipped_ == 0) {
      keys_.emplace_back(key);
      key_ends_.push_back(end);
    }
    return true;
  }
  std::optional<std::string> stop_message() const { return std::nullopt; }

 private:
  struct Frame {
    bool object;
    std::size_t begin;
    std::size_t children;  // where its children start in children_
    std::size_t keys;      // where its keys start in keys_
  };

  // Moves from[first..] into `into` and shortens `from` to `first` entries: with 5 entries and
  // first 3, two move and three stay for the outer containers.
  template <class T>
  static void take_tail(std::vector<T>& into, std::vector<T>& from, std::size_t first) {
    const auto start = from.begin() + static_cast<std::ptrdiff_t>(first);
    into.assign(std::make_move_iterator(start), std::make_move_iterator(from.end()));
    from.erase(start, from.end());
  }

  // The slot for the next finished node. The reference into children_ lasts until the next
  // place(), which may reallocate the list.
  TextNode& place() {
    if (open_.empty()) return root_;
    return children_.emplace_back();
  }

  TextNode& root_;
  std::vector<Frame> open_;
  std::vector<TextNode> children_;  // the children of every open container, outermost first
  std::vector<std::string> keys_;   // their keys, the same way
  std::vector<std::size_t> key_ends_;
  int skipped_ = 0;  // open containers inside a truncated node
};

// Gives the offset of the next byte that is not JSON white space, or the text's size when nothing
// else follows.
std::size_t skip_white(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  return at;
}

struct Syntax {
  std::string message;
  std::size_t offset;
};

// The reader's message for a failure inside a token (a string, number or literal).
Syntax token_syntax(std::string_view text, const detail::ParseFailure& failure, std::size_t token_start) {
  // Separates a token cut off by the end of the text from one with a wrong byte in it; several
  // messages below depend on this.
  const bool at_end = failure.offset >= text.size();
  const std::string& m = failure.message;
  auto has = [&](std::string_view part) { return m.find(part) != std::string::npos; };
  std::string message;
  // Failures are recognised by fragments of the parser's wording. A message that matches none of
  // them passes through unchanged in the last branch.
  if (has("missing closing quote")) {
    message = "EOF while parsing a string";
  } else if (has("ill-formed UTF-8")) {
    message = at_end ? "EOF while parsing a string" : "invalid unicode code point";
  } else if (has("must be followed by 4 hex digits")) {
    message = at_end ? "EOF while parsing a string" : "invalid escape";
  } else if (has("surrogate")) {
    message = "lone leading surrogate in hex escape";
  } else if (has("forbidden character after backslash")) {
    message = "invalid escape";
  } else if (has("control character")) {
    message = "control character (\\u0000-\\u001F) found while parsing a string";
  } else if (has("invalid number")) {
    message = at_end ? "EOF while parsing a value" : "invalid number";
  } else if (has("invalid literal")) {
    // A word starting with t, f or n counts as a started literal: cut off by the end it is an EOF,
    // otherwise "expected ident". Any other start, such as x, is "expected value".
    const bool word =
        token_start < text.size() && std::string_view("tfn").find(text[token_start]) != std::string_view::npos;
    message = !word ? "expected value" : at_end ? "EOF while parsing a value" : "expected ident";
  } else if (has("invalid BOM")) {
    message = "expected value";
  } else {
    message = m;
  }
  return {std::move(message), std::min(failure.offset, text.size())};
}

// The reader's message for a malformed text, named after what the reader
// expected at the failing token and placed at that token (or at the end).
Syntax syntax_of(std::string_view text, const detail::ParseFailure& failure) {
  using detail::LastEvent;
  // A stop asked for by the sink is no syntax error, so its message and offset are kept.
  if (failure.stopped) return {failure.message, failure.offset};
  const std::size_t size = text.size();
  // Scanning resumes after the last good event, so `at` reaches the failing token or a separator
  // before it.
  std::size_t at = skip_white(text, failure.last_end);
  // Steps over one separator and the white space behind it; `at` stays put when the separator is
  // absent. For `[1, ]` with last_end 2 it moves from the comma to offset 4, where the bracket is
  // reported as a trailing comma.
  auto passes = [&](char separator) {
    if (at < size && text[at] == separator) {
      at = skip_white(text, at + 1);
      return true;
    }
    return false;
  };
  auto here = [&](std::string message) { return Syntax{std::move(message), std::min(at, size)}; };
  // The root value was complete, so whatever stands here is surplus, whatever the parser called
  // it.
  if (failure.root_done) return here("trailing characters");

  // What stood at the token: a value, a key, or a separator.
  enum class Want { value, key, colon, member_end, element_end } want = Want::value;
  bool after_comma = false;
  bool after_bracket = false;
  switch (failure.last) {
    case LastEvent::none: break;
    case LastEvent::open_array: after_bracket = true; break;
    case LastEvent::open_object: want = Want::key; break;
    // Without the colon `at` still points at the byte in its place, which is where the error
    // belongs.
    case LastEvent::key: want = passes(':') ? Want::value : Want::colon; break;
    case LastEvent::value:
      after_comma = passes(',');
      if (failure.in_object) {
        want = after_comma ? Want::key : Want::member_end;
      } else {
        want = after_comma ? Want::value : Want::element_end;
      }
      break;
  }
  const bool at_end = at >= size;
  // The '\0' is a filler; the cases below test at_end before they look at c.
  const char c = at_end ? '\0' : text[at];
  switch (want) {
    case Want::value:
      // A lone `[` ends inside a list, while `[1,` or an empty text ends where a value was due.
      if (at_end) return here(after_bracket ? "EOF while parsing a list" : "EOF while parsing a value");
      if (c == ']' || c == '}') return here(after_comma ? "trailing comma" : "expected value");
      if (failure.lexical) return token_syntax(text, failure, at);
      return here("expected value");
    case Want::key:
      // `{` alone ends inside an object; `{"a":1,` has promised another member and gets the value
      // message.
      if (at_end) return here(after_comma ? "EOF while parsing a value" : "EOF while parsing an object");
      if (c == '}' && after_comma) return here("trailing comma");
      // A broken string is described by its own fault; a token that does not start with a quote is
      // no key at all.
      if (c == '"' && failure.lexical) return token_syntax(text, failure, at);
      return here("key must be a string");
    case Want::colon: return here(at_end ? "EOF while parsing an object" : "expected `:`");
    case Want::member_end: return here(at_end ? "EOF while parsing an object" : "expected `,` or `}`");
    case Want::element_end: return here(at_end ? "EOF while parsing a list" : "expected `,` or `]`");
  }
  return here("expected value");
}

// The place of the last failed text read of this thread, and of the error
// being built while a read runs.
thread_local TextFailure t_last_failure;
// Set by note_failure_place() during a read, then moved into t_last_failure by end_text_read().
thread_local std::optional<std::size_t> t_error_place;

// Signed and unsigned numbers share one kind. Binary counts as an array, though for_each_element()
// refuses to walk it.
Kind kind_of(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded: return Kind::null;
    case Value::value_t::boolean: return Kind::boolean;
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned: return Kind::integer;
    case Value::value_t::number_float: return Kind::floating;
    case Value::value_t::string: return Kind::string;
    case Value::value_t::array:
    case Value::value_t::binary: return Kind::array;
    case Value::value_t::object: return Kind::object;
  }
  return Kind::null;
}

// Puts a member into an object built from a text. Members mostly come in key
// order (our writer sorts the keys of values), so the end is tried first as
// the place; a repeated key keeps its last value.
void put_member(Value::object_t& members, std::string key, Value value) {
  members.insert_or_assign(members.end(), std::move(key), std::move(value));
}

// Copies the subtree into a Value and leaves the tree intact. Recursion is bounded because
// TreeSink stores no children below a truncated node; meeting such a node fails the whole
// conversion.
Result<Value> text_to_value(const TextNode& node) {
  if (node.truncated) {
    // The place is noted before failing, since end_text_read() takes it from there.
    detail::note_failure_place(node.begin);
    return fail(recursion_limit());
  }
  switch (node.shape) {
    case TextNode::Shape::scalar: return node.scalar;
    case TextNode::Shape::array: {
      Value out = Value::array();
      Value::array_t& elements = out.get_ref<Value::array_t&>();
      elements.reserve(node.children.size());
      for (const TextNode& child : node.children) elements.push_back(TH_TRY(text_to_value(child)));
      return out;
    }
    case TextNode::Shape::object: {
      Value out = Value::object();
      Value::object_t& members = out.get_ref<Value::object_t&>();
      for (std::size_t i = 0; i < node.children.size(); ++i) {
        put_member(members, node.keys[i], TH_TRY(text_to_value(node.children[i])));
      }
      return out;
    }
  }
  return Value();
}

}  // namespace

// --- Node ---

Kind Node::kind() const {
  // A node views either a text tree or a Value, and text_ being null selects the Value. A
  // truncated container still reports its real kind.
  if (text_ != nullptr) {
    if (text_->shape == detail::TextNode::Shape::array) return Kind::array;
    if (text_->shape == detail::TextNode::Shape::object) return Kind::object;
    return kind_of(text_->scalar);
  }
  return kind_of(*value_);
}

// Check kind() first: over a Value this returns the whole value, containers included, and for a
// text container it returns a field the tree builder never filled.
const Value& Node::scalar() const { return text_ != nullptr ? text_->scalar : *value_; }

// The library reports size 1 for a string or number, hence the test. In a text object repeated
// keys count separately, and a truncated container gives 0.
std::size_t Node::size() const {
  if (text_ != nullptr) return text_->children.size();
  return value_->is_array() || value_->is_object() ? value_->size() : 0;
}

// The index is not checked and must be below size().
Node Node::element(std::size_t index) const {
  if (text_ != nullptr) return Node(text_->children[index]);
  return Node((*value_)[index]);
}

// Stops at the first failing visit. Anything but an array succeeds without a visit, so callers
// check the kind themselves.
Status Node::for_each_element(const std::function<Status(std::size_t, Node)>& visit) const {
  // Comes first because a truncated array has no children and would otherwise pass for an empty
  // one.
  if (too_deep()) {
    detail::note_failure_place(place());
    return fail(recursion_limit());
  }
  if (kind() != Kind::array) return {};
  if (text_ != nullptr) {
    for (std::size_t i = 0; i < text_->children.size(); ++i) TH_TRY_VOID(visit(i, Node(text_->children[i])));
    return {};
  }
  // Binary data reports itself as an array but holds bytes, not Values to visit.
  if (value_->is_binary()) return fail(invalid_type(*this, "a sequence"));
  std::size_t index = 0;
  for (const Value& element : *value_) TH_TRY_VOID(visit(index++, Node(element)));
  return {};
}

// Text members come in written order with repeated keys visited each time; a Value's come once
// each in byte order. Non-objects succeed without a visit.
Status Node::for_each_member(const std::function<Status(std::string_view, Node)>& visit) const {
  if (too_deep()) {
    detail::note_failure_place(place());
    return fail(recursion_limit());
  }
  if (kind() != Kind::object) return {};
  if (text_ != nullptr) {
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

// A container is placed at its opening bracket, a scalar at its last byte: 12 in `[12]` ends at 3
// and is placed at 2. A node over a Value has no place.
std::optional<std::size_t> Node::place() const {
  if (text_ == nullptr) return std::nullopt;
  if (text_->shape != detail::TextNode::Shape::scalar) return text_->begin;
  return text_->end == 0 ? 0 : text_->end - 1;
}

// For a container this is the closing bracket; for a scalar it equals place().
std::optional<std::size_t> Node::closing_place() const {
  if (text_ == nullptr) return std::nullopt;
  return text_->end == 0 ? 0 : text_->end - 1;
}

// Places the key at the last byte before its recorded end. Arrays and scalars have no key ends, so
// they give nothing, as does an index past the last key.
std::optional<std::size_t> Node::key_place(std::size_t index) const {
  if (text_ == nullptr || index >= text_->key_ends.size()) return std::nullopt;
  const std::size_t end = text_->key_ends[index];
  return end == 0 ? 0 : end - 1;
}

// The tree sits behind a pointer, so the root keeps its address when the document is moved out.
Result<TextDocument> TextDocument::parse(std::string_view text) {
  TextDocument document;
  document.root_ = std::make_unique<detail::TextNode>();
  TreeSink sink(*document.root_);
  if (auto failed = run_sax(text, sink)) {
    // Must run before failed->message is moved away below. The returned error keeps the parser's
    // wording, while the reader's wording and offset go to last_text_failure().
    Syntax syntax = syntax_of(text, *failed);
    t_last_failure = TextFailure{syntax.offset, std::move(syntax.message)};
    return fail_message(std::move(failed->message));
  }
  return document;
}

// A successful parse does not clear the record, so it is meaningful just after a failed read on
// the same thread.
TextFailure last_text_failure() { return t_last_failure; }

namespace {

// Follows the top-level members until `key`, then stops the parser.
class LeadingMemberSink {
 public:
  // Keeps a view of the key, which must outlive the sink.
  explicit LeadingMemberSink(std::string_view key) : key_(key) {}

  bool scalar(Value&&, std::size_t) { return !wanted(); }  // no string: nothing found
  bool open(bool object, std::size_t) {
    if (wanted()) return false;
    // A top-level array has no members to look for, so parsing ends at once.
    if (depth_ == 0 && !object) return false;
    ++depth_;
    return true;
  }
  bool close(std::size_t) {
    --depth_;
    // Closing the root stops the parser too, so text after the object is not examined.
    return depth_ > 0;
  }
  bool string(std::string_view text, std::size_t) {
    if (!wanted()) return true;
    found_ = std::string(text);
    return false;
  }
  // Decided anew at each key, and true just at the top level: looking for id in
  // `{"a":{"id":"x"},"id":"y"}` finds y.
  bool key(std::string_view key, std::size_t) {
    at_key_ = depth_ == 1 && key == key_;
    return true;
  }
  std::optional<std::string> stop_message() const { return std::nullopt; }
  std::optional<std::string> take() { return std::move(found_); }

 private:
  bool wanted() const { return at_key_ && depth_ == 1; }
  std::string_view key_;
  int depth_ = 0;
  bool at_key_ = false;
  std::optional<std::string> found_;
};

}  // namespace

// The first occurrence decides, unlike parse(), where the last one wins; if it is not a string the
// result is empty. Malformed text after the found member goes unnoticed, while a failure before it
// gives nothing.
std::optional<std::string> leading_string_member(std::string_view text, std::string_view key) {
  LeadingMemberSink sink(key);
  (void)run_sax(text, sink);  // stopped on purpose once the member is read
  return sink.take();
}

namespace detail {

// A later place replaces an earlier one; an empty one, as from a node over a Value, leaves it
// standing.
void note_failure_place(std::optional<std::size_t> offset) {
  if (offset) t_error_place = offset;
}

// Clears any place left on this thread, so that end_text_read() cannot report a stale one.
void begin_text_read() { t_error_place.reset(); }

// Without a noted place the failure is put at the end of the text. The empty message tells these
// failures from syntax errors, which carry their own.
void end_text_read(std::size_t text_size) {
  t_last_failure = TextFailure{t_error_place.value_or(text_size), std::nullopt};
  t_error_place.reset();
}

}  // namespace detail

}  // namespace th::json
