// The JSON parser boundary (the shared parse front with a Value sink) and our own writer.
#include "records/json/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <system_error>

#include "records/json/sax.hpp"
#include "records/text/utf8.hpp"

namespace th::json {
namespace {

// Builds a Value like nlohmann's own DOM parser, but refuses deep nesting
// while parsing instead of after the whole tree is built.
class ValueSink {
 public:
  bool scalar(Value&& value, std::size_t) {
    place(std::move(value));
    return true;
  }
  bool open(bool object, std::size_t) {
    if (open_.size() + 1 >= static_cast<std::size_t>(kMaxDepth)) {
      stop_ = std::string(kRecursionLimitText);
      return false;
    }
    open_.push_back(place(object ? Value::object() : Value::array()));
    return true;
  }
  bool close(std::size_t) {
    open_.pop_back();
    return true;
  }
  bool string(std::string_view text, std::size_t) {
    place(Value(std::string(text)));
    return true;
  }
  bool key(std::string_view key, std::size_t) {
    key_.assign(key);
    return true;
  }
  const std::optional<std::string>& stop_message() const { return stop_; }

  Value take() { return std::move(root_); }

 private:
  // Places a value at the current position and gives its address.
  Value* place(Value value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Value& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    Value& slot = parent[key_];  // a repeated key keeps the last value
    slot = std::move(value);
    return &slot;
  }

  Value root_;
  std::vector<Value*> open_;
  std::string key_;
  std::optional<std::string> stop_;
};

void append_repeated(std::string& out, char c, int count) {
  if (count > 0) out.append(static_cast<std::size_t>(count), c);
}

}  // namespace

Result<Value> parse(std::string_view text) {
  ValueSink sink;
  if (auto failed = run_sax(text, sink)) return fail_message(std::move(failed->message));
  return sink.take();
}

std::string write(const Value& value) {
  Writer writer;
  writer.value(value);
  return writer.take();
}

std::string write_pretty(const Value& value, int indent) {
  Writer writer(Layout::pretty, indent);
  writer.value(value);
  return writer.take();
}

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  records::for_each_utf8_piece(
      text, [&](std::string_view piece, bool valid) { out.append(valid ? piece : records::kReplacementCharacter); });
  return out;
}

namespace {

// Bytes a string literal carries as they are: printable ASCII but the quote
// and the backslash.
constexpr std::array<bool, 256> kPlainBytes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

bool plain_byte(char c) { return kPlainBytes[static_cast<unsigned char>(c)]; }

// Eight bytes at once: true when none is a control, a quote, a backslash or
// past ASCII (the usual word tests for a byte below a bound or equal to one).
bool plain_block(const char* bytes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  std::uint64_t x;
  std::memcpy(&x, bytes, sizeof x);
  const auto has_zero_byte = [&](std::uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; };
  if ((x & kHighs) != 0) return false;
  if (((x - kOnes * 0x20) & ~x & kHighs) != 0) return false;  // a byte below 0x20
  return !has_zero_byte(x ^ (kOnes * '"')) && !has_zero_byte(x ^ (kOnes * '\\'));
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // Printable ASCII without quote or backslash goes out as it is, a run at a
  // time; only the rest takes the character-by-character path.
  while (!text.empty()) {
    std::size_t plain = 0;
    while (plain + 8 <= text.size() && plain_block(text.data() + plain)) plain += 8;
    while (plain < text.size() && plain_byte(text[plain])) ++plain;
    out.append(text.data(), plain);
    text.remove_prefix(plain);
    if (text.empty()) break;
    // One character (or ill-formed piece) of the slow kind, then back to runs.
    const records::Utf8Sequence sequence = records::decode_utf8(text);
    const std::string_view piece = text.substr(0, sequence.length);
    text.remove_prefix(sequence.length);
    if (!sequence.valid) {
      out.append(records::kReplacementCharacter);
      continue;
    }
    if (piece.size() > 1) {
      out.append(piece);
      continue;
    }
    const auto c = static_cast<unsigned char>(piece[0]);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.push_back('"');
}

// The shortest digits that read back as the value, laid out positionally for
// moderate magnitudes and with a bare exponent otherwise: 1.0, 0.25, 1e-7,
// 1e16, 1.5e300, 1000000000000000.0.
void append_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  if (std::signbit(value)) out.push_back('-');
  value = std::fabs(value);
  if (value == 0.0) {
    out.append("0.0");
    return;
  }
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc()) {  // cannot happen for a finite double and this buffer
    out.append("null");
    return;
  }
  // buffer holds d[.ddd]e(+|-)xx
  // At most 17 significant digits: kept on the stack, not in a new string.
  char digit_buffer[32];
  std::size_t digit_count = 0;
  const char* p = buffer;
  for (; p != end && *p != 'e'; ++p) {
    if (*p != '.' && digit_count < sizeof digit_buffer) digit_buffer[digit_count++] = *p;
  }
  const std::string_view digits(digit_buffer, digit_count);
  int exponent = 0;
  if (p != end) std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);

  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // position of the decimal point in the digits
  if (point >= length && point <= 16) {
    out.append(digits);
    append_repeated(out, '0', point - length);
    out.append(".0");
  } else if (point > 0 && point <= 16) {
    out.append(digits.substr(0, static_cast<std::size_t>(point)));
    out.push_back('.');
    out.append(digits.substr(static_cast<std::size_t>(point)));
  } else if (point > -5 && point <= 0) {
    out.append("0.");
    append_repeated(out, '0', -point);
    out.append(digits);
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits.substr(1));
    }
    out.push_back('e');
    append_integer(out, point - 1);
  }
}

void append_integer(std::string& out, std::int64_t value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_unsigned(std::string& out, std::uint64_t value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// --- Writer ---

void Writer::separate() {
  if (frames_.empty()) return;
  Frame& frame = frames_.back();
  if (!frame.first) out_.push_back(',');
  frame.first = false;
  if (layout_ == Layout::pretty) {
    out_.push_back('\n');
    append_repeated(out_, ' ', indent_ * static_cast<int>(frames_.size()));
  }
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  separate();  // an array element (or the top-level value, which needs nothing)
}

// Puts the members of a sorted object in key order; a stable sort, so a key
// written twice keeps its order of writing. Members already in order (a
// Value's) cost one comparison each.
std::string_view Writer::member_key(const Member& member) const {
  if (!member.escaped.empty()) return member.escaped;
  return std::string_view(out_).substr(member.start + 1, member.key_length);
}

void Writer::sort_members(Frame& frame) {
  std::vector<Member>& members = frame.members;
  bool ordered = true;
  for (std::size_t i = 1; i < members.size() && ordered; ++i) {
    ordered = !(member_key(members[i]) < member_key(members[i - 1]));
  }
  if (ordered) return;
  struct Span {
    std::string_view key;
    std::size_t start;
    std::size_t end;
  };
  std::vector<Span> spans;
  spans.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    // Each member but the last ends at the comma before the next one.
    const std::size_t end = i + 1 < members.size() ? members[i + 1].start - 1 : out_.size();
    spans.push_back({member_key(members[i]), members[i].start, end});
  }
  std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.key < b.key; });
  // The keys view out_ (or the members), so the new content is built aside first.
  std::string content;
  content.reserve(out_.size() - frame.content);
  for (const Span& span : spans) {
    if (!content.empty()) content.push_back(',');
    content.append(out_, span.start, span.end - span.start);
  }
  out_.replace(frame.content, std::string::npos, content);
}

void Writer::close(char bracket) {
  if (frames_.empty()) return;  // unbalanced call: keep the text as it is
  Frame frame = std::move(frames_.back());
  frames_.pop_back();
  if (frame.object && order_ == KeyOrder::sorted && layout_ == Layout::compact) sort_members(frame);
  if (layout_ == Layout::pretty && !frame.first) {
    out_.push_back('\n');
    append_repeated(out_, ' ', indent_ * static_cast<int>(frames_.size()));
  }
  out_.push_back(bracket);
}

Writer& Writer::begin_object() {
  before_value();
  out_.push_back('{');
  frames_.push_back(Frame{.first = true, .object = true, .content = out_.size(), .members = {}});
  return *this;
}

Writer& Writer::end_object() {
  close('}');
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  out_.push_back('[');
  frames_.push_back(Frame{.first = true, .object = false, .content = out_.size(), .members = {}});
  return *this;
}

Writer& Writer::end_array() {
  close(']');
  return *this;
}

Writer& Writer::key(std::string_view key) {
  // A short plain key of a compact object goes out with its comma, quotes
  // and colon in one append: lists write dozens of keys per record.
  constexpr std::size_t kShortKey = 60;
  if (layout_ == Layout::compact && order_ != KeyOrder::sorted && !frames_.empty() && key.size() <= kShortKey &&
      std::all_of(key.begin(), key.end(), plain_byte)) {
    char buffer[kShortKey + 4];
    std::size_t size = 0;
    Frame& frame = frames_.back();
    if (!frame.first) buffer[size++] = ',';
    frame.first = false;
    buffer[size++] = '"';
    std::memcpy(buffer + size, key.data(), key.size());
    size += key.size();
    buffer[size++] = '"';
    buffer[size++] = ':';
    out_.append(buffer, size);
    after_key_ = true;
    return *this;
  }
  separate();
  const std::size_t start = out_.size();
  append_string(out_, key);
  if (order_ == KeyOrder::sorted && !frames_.empty() && frames_.back().object) {
    // Most keys are written as they are; only an escaped one is kept aside.
    const std::size_t length = out_.size() - start - 2;
    const bool unchanged = length == key.size() && std::string_view(out_).substr(start + 1, length) == key;
    std::vector<Member>& members = frames_.back().members;
    if (members.empty()) members.reserve(32);
    members.push_back(Member{start, length, unchanged ? std::string() : std::string(key)});
  }
  out_.append(layout_ == Layout::pretty ? ": " : ":");
  after_key_ = true;
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_.append("null");
  return *this;
}

Writer& Writer::boolean(bool value) {
  before_value();
  out_.append(value ? "true" : "false");
  return *this;
}

Writer& Writer::integer(std::int64_t value) {
  before_value();
  append_integer(out_, value);
  return *this;
}

Writer& Writer::unsigned_integer(std::uint64_t value) {
  before_value();
  append_unsigned(out_, value);
  return *this;
}

Writer& Writer::floating(double value) {
  before_value();
  append_double(out_, value);
  return *this;
}

Writer& Writer::string(std::string_view value) {
  before_value();
  append_string(out_, value);
  return *this;
}

Writer& Writer::optional_string(const std::optional<std::string>& value) { return value ? string(*value) : null(); }

Writer& Writer::optional_floating(const std::optional<double>& value) { return value ? floating(*value) : null(); }

Writer& Writer::optional_integer(const std::optional<std::int64_t>& value) { return value ? integer(*value) : null(); }

Writer& Writer::strings(const std::vector<std::string>& values) {
  begin_array();
  for (const std::string& value : values) string(value);
  return end_array();
}

Writer& Writer::value(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded: return null();
    case Value::value_t::boolean: return boolean(value.get<bool>());
    case Value::value_t::number_integer: return integer(value.get<std::int64_t>());
    case Value::value_t::number_unsigned: return unsigned_integer(value.get<std::uint64_t>());
    case Value::value_t::number_float: return floating(value.get<double>());
    case Value::value_t::string: return string(value.get_ref<const std::string&>());
    case Value::value_t::binary:  // never parsed; written like a list of bytes
      begin_array();
      for (std::uint8_t byte : value.get_binary()) unsigned_integer(byte);
      return end_array();
    case Value::value_t::array:
      begin_array();
      for (const Value& element : value) this->value(element);
      return end_array();
    case Value::value_t::object:
      begin_object();
      for (const auto& [name, member] : value.get_ref<const Value::object_t&>()) {  // std::map: byte order
        key(name);
        this->value(member);
      }
      return end_object();
  }
  return null();
}

Writer& Writer::raw(std::string_view json_text) {
  before_value();
  out_.append(json_text);
  return *this;
}

}  // namespace th::json
