// The answer reader: a syntax pass with the reader's messages and positions, then the records' own readers.
#include "sync/answers.hpp"

#include <functional>
#include <vector>

namespace th::sync {
namespace {

// One step of the document in text order; `end` is the offset just past it.
struct Event {
  enum class Kind : std::uint8_t { open, close, scalar, key };
  Kind kind;
  std::size_t end;
  char closer = 0;  // of an open: '}' or ']'
};

struct SyntaxFailure {
  std::string message;
  std::size_t offset;  // the byte the reader stopped at; the body's size at its end
};

TextPosition position_at(std::string_view text, std::size_t offset) {
  TextPosition position;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++position.line;
      line_start = i + 1;
    }
  }
  position.column = offset < text.size() ? offset - line_start + 1 : offset - line_start;
  return position;
}

// The position of the last byte before `end`.
TextPosition position_after(std::string_view text, std::size_t end) {
  if (end == 0) return position_at(text, 0);
  return position_at(text, end - 1);
}

std::string with_position(std::string message, TextPosition position) {
  return message + " at line " + std::to_string(position.line) + " column " + std::to_string(position.column);
}

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One pass over the body, without recursion, so any nesting is scanned safely.
class Scanner {
 public:
  Scanner(std::string_view text, std::vector<Event>* events) : text_(text), events_(events) {}

  std::optional<SyntaxFailure> scan() {
    std::vector<char> open;  // closers of the containers we are in
    bool need_value = true;
    for (;;) {
      if (need_value) {
        skip_white();
        if (at_end()) return failure("EOF while parsing a value");
        const char c = text_[at_];
        if (c == '{' || c == '[') {
          const char closer = c == '{' ? '}' : ']';
          ++at_;
          record(Event::Kind::open, closer);
          open.push_back(closer);
          skip_white();
          if (at_end()) return failure(closer == '}' ? "EOF while parsing an object" : "EOF while parsing a list");
          if (text_[at_] == closer) {
            ++at_;
            record(Event::Kind::close);
            open.pop_back();
            need_value = false;
          } else if (closer == '}') {
            if (auto failed = key_and_colon()) return failed;
          }
          continue;
        }
        if (auto failed = scalar()) return failed;
        record(Event::Kind::scalar);
        need_value = false;
        continue;
      }
      if (open.empty()) break;
      skip_white();
      const char closer = open.back();
      if (at_end()) return failure(closer == '}' ? "EOF while parsing an object" : "EOF while parsing a list");
      const char c = text_[at_];
      if (c == ',') {
        ++at_;
        skip_white();
        if (!at_end() && text_[at_] == closer) return failure("trailing comma");
        if (closer == '}') {
          if (at_end()) return failure("EOF while parsing a value");
          if (auto failed = key_and_colon()) return failed;
        }
        need_value = true;
      } else if (c == closer) {
        ++at_;
        record(Event::Kind::close);
        open.pop_back();
      } else {
        return failure(closer == '}' ? "expected `,` or `}`" : "expected `,` or `]`");
      }
    }
    skip_white();
    if (!at_end()) return failure("trailing characters");
    return std::nullopt;
  }

 private:
  bool at_end() const { return at_ >= text_.size(); }
  void skip_white() {
    while (!at_end() && is_white(text_[at_])) ++at_;
  }
  SyntaxFailure failure(std::string message) const { return {std::move(message), at_}; }
  void record(Event::Kind kind, char closer = 0) {
    if (events_) events_->push_back({kind, at_, closer});
  }

  std::optional<SyntaxFailure> key_and_colon() {
    if (at_end()) return failure("EOF while parsing an object");
    if (text_[at_] != '"') return failure("key must be a string");
    if (auto failed = string()) return failed;
    record(Event::Kind::key);
    skip_white();
    if (at_end()) return failure("EOF while parsing an object");
    if (text_[at_] != ':') return failure("expected `:`");
    ++at_;
    return std::nullopt;
  }

  std::optional<SyntaxFailure> scalar() {
    const char c = text_[at_];
    if (c == '"') return string();
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    if (c == '-' || is_digit(c)) return number();
    return failure("expected value");
  }

  std::optional<SyntaxFailure> literal(std::string_view word) {
    for (char expected : word) {
      if (at_end()) return failure("EOF while parsing a value");
      if (text_[at_] != expected) return failure("expected ident");
      ++at_;
    }
    return std::nullopt;
  }

  std::optional<SyntaxFailure> digits() {
    if (at_end()) return failure("EOF while parsing a value");
    if (!is_digit(text_[at_])) return failure("invalid number");
    while (!at_end() && is_digit(text_[at_])) ++at_;
    return std::nullopt;
  }

  std::optional<SyntaxFailure> number() {
    if (text_[at_] == '-') ++at_;
    if (at_end()) return failure("EOF while parsing a value");
    if (text_[at_] == '0') {
      ++at_;
      if (!at_end() && is_digit(text_[at_])) return failure("invalid number");
    } else if (auto failed = digits()) {
      return failed;
    }
    if (!at_end() && text_[at_] == '.') {
      ++at_;
      if (auto failed = digits()) return failed;
    }
    if (!at_end() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (!at_end() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (auto failed = digits()) return failed;
    }
    return std::nullopt;
  }

  // Four hex digits after "\u"; -1 with the failure set otherwise.
  long hex4(std::optional<SyntaxFailure>& failed) {
    long value = 0;
    for (int n = 0; n < 4; ++n) {
      if (at_end()) {
        failed = failure("EOF while parsing a string");
        return -1;
      }
      const int digit = hex_value(text_[at_]);
      if (digit < 0) {
        failed = failure("invalid escape");
        return -1;
      }
      value = value * 16 + digit;
      ++at_;
    }
    return value;
  }

  std::optional<SyntaxFailure> escape() {
    if (at_end()) return failure("EOF while parsing a string");
    const char c = text_[at_];
    if (std::string_view("\"\\/bfnrt").find(c) != std::string_view::npos) {
      ++at_;
      return std::nullopt;
    }
    if (c != 'u') return failure("invalid escape");
    ++at_;
    std::optional<SyntaxFailure> failed;
    const long unit = hex4(failed);
    if (failed) return failed;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return failure("lone leading surrogate in hex escape");
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (at_ + 1 >= text_.size() || text_[at_] != '\\' || text_[at_ + 1] != 'u') {
        return failure("lone leading surrogate in hex escape");
      }
      at_ += 2;
      const long low = hex4(failed);
      if (failed) return failed;
      if (low < 0xDC00 || low > 0xDFFF) return failure("lone leading surrogate in hex escape");
    }
    return std::nullopt;
  }

  // A UTF-8 sequence starting at a byte of 0x80 or above.
  std::optional<SyntaxFailure> utf8() {
    const auto lead = static_cast<unsigned char>(text_[at_]);
    std::size_t length = 0;
    unsigned min = 0;
    unsigned code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, min = 0x80, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, min = 0x800, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, min = 0x10000, code = lead & 0x07;
    } else {
      return failure("invalid unicode code point");
    }
    if (at_ + length > text_.size()) return failure("EOF while parsing a string");
    for (std::size_t n = 1; n < length; ++n) {
      const auto next = static_cast<unsigned char>(text_[at_ + n]);
      if ((next & 0xC0) != 0x80) return failure("invalid unicode code point");
      code = (code << 6) | (next & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return failure("invalid unicode code point");
    }
    at_ += length;
    return std::nullopt;
  }

  std::optional<SyntaxFailure> string() {
    ++at_;  // the opening quote
    for (;;) {
      if (at_end()) return failure("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return std::nullopt;
      }
      if (c == '\\') {
        ++at_;
        if (auto failed = escape()) return failed;
      } else if (c < 0x20) {
        return failure("control character (\\u0000-\\u001F) found while parsing a string");
      } else if (c >= 0x80) {
        if (auto failed = utf8()) return failed;
      } else {
        ++at_;
      }
    }
  }

  std::string_view text_;
  std::vector<Event>* events_;
  std::size_t at_ = 0;
};

bool names_missing_part(std::string_view message) {
  return message.starts_with("missing field") || message.starts_with("invalid length");
}

// The text up to and including event `index`, every container still open
// closed, so the records' reader can be asked how far a prefix gets. A key
// is given null as its value.
std::string prefix_text(std::string_view body, const std::vector<Event>& events, std::size_t index,
                        std::vector<std::size_t>* open_at) {
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i <= index; ++i) {
    if (events[i].kind == Event::Kind::open) open.push_back(i);
    if (events[i].kind == Event::Kind::close) open.pop_back();
  }
  std::string text(body.substr(0, events[index].end));
  if (events[index].kind == Event::Kind::key) text += ":null";
  for (auto it = open.rbegin(); it != open.rend(); ++it) text.push_back(events[*it].closer);
  if (open_at) *open_at = std::move(open);
  return text;
}

// Where the records' reader stopped with `message`: the first event whose
// prefix already fails the same way. A prefix ends its open containers early,
// which can only add missing parts, so for any other message the first such
// prefix is the place itself; a missing part belongs to the container that
// the prefix ended early, at its real end.
TextPosition locate(std::string_view body, const std::string& message,
                    const std::function<std::optional<std::string>(std::string_view)>& read) {
  std::vector<Event> all;
  Scanner(body, &all).scan();
  const bool keys = message.starts_with("duplicate field");
  std::vector<Event> events;
  std::vector<std::size_t> close_of;  // per kept open event: index of its close among kept events
  for (const Event& event : all) {
    if (event.kind == Event::Kind::key && !keys) continue;
    events.push_back(event);
  }
  if (events.empty()) return position_after(body, body.size());
  close_of.assign(events.size(), events.size() - 1);
  {
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].kind == Event::Kind::open) open.push_back(i);
      if (events[i].kind == Event::Kind::close && !open.empty()) {
        close_of[open.back()] = i;
        open.pop_back();
      }
    }
  }
  std::size_t low = 0;
  std::size_t high = events.size() - 1;
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (read(prefix_text(body, events, middle, nullptr)) == message) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  std::vector<std::size_t> open;
  prefix_text(body, events, low, &open);
  std::size_t place = low;
  if (names_missing_part(message) && !open.empty()) {
    // A prefix that opens a container fails in that container; one that
    // completes a container's last member has let it pass, so the part is
    // missing from the container around it.
    std::size_t owner = open.size() - 1;
    const bool completes = events[low].kind != Event::Kind::open && low + 1 < events.size() &&
                           events[low + 1].kind == Event::Kind::close;
    if (completes && owner > 0) --owner;
    place = close_of[open[owner]];
  }
  return position_after(body, events[place].end);
}

template <class T>
using TextReader = Result<T> (*)(std::string_view);

template <class T>
Result<T> read_with(std::string_view body, TextReader<T> reader) {
  if (auto syntax = json_syntax_error(body)) return fail_message(std::string(kReadFailurePrefix) + *syntax);
  Result<T> record = reader(body);
  if (record) return record;
  const std::string message = record.error().text();
  const TextPosition position = locate(body, message, [reader](std::string_view text) -> std::optional<std::string> {
    Result<T> attempt = reader(text);
    if (attempt) return std::nullopt;
    return attempt.error().text();
  });
  return fail_message(std::string(kReadFailurePrefix) + with_position(message, position));
}

}  // namespace

std::optional<std::string> json_syntax_error(std::string_view body) {
  auto failed = Scanner(body, nullptr).scan();
  if (!failed) return std::nullopt;
  return with_position(failed->message, position_at(body, failed->offset));
}

template <>
Result<records::OnlineTokenResponse> read_json_text(std::string_view body) {
  return read_with(body, &records::online_token_response_from_json_text);
}
template <>
Result<records::RefreshResponse> read_json_text(std::string_view body) {
  return read_with(body, &records::refresh_response_from_json_text);
}
template <>
Result<records::WorkspaceList> read_json_text(std::string_view body) {
  return read_with(body, &records::workspace_list_from_json_text);
}
template <>
Result<records::PullResponse> read_json_text(std::string_view body) {
  return read_with(body, &records::pull_response_from_json_text);
}
template <>
Result<records::PushResponse> read_json_text(std::string_view body) {
  return read_with(body, &records::push_response_from_json_text);
}
template <>
Result<records::NotificationList> read_json_text(std::string_view body) {
  return read_with(body, &records::notification_list_from_json_text);
}

}  // namespace th::sync
