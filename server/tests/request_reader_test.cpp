// The request reader driven from byte streams: parsing rules and the caps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "server/http.hpp"
#include "server/limits.hpp"

namespace th::server {
namespace {

// Hands out the bytes in pieces of `chunk` so lines and bodies cross reads.
class StringSource final : public ByteSource {
 public:
  // Keeps its own copy of the bytes. The chunk must be at least 1, because a chunk of 0 would make
  // read_some report 0 bytes at once, just as it does when the stream has ended.
  StringSource(std::string bytes, std::size_t chunk) : bytes_(std::move(bytes)), chunk_(chunk) {}
  Result<std::size_t> read_some(std::span<char> out, ReadPhase) override {
    // The smallest of the caller's room, the chunk and what is left. Ten bytes in chunks of 7 come
    // out as 7, 3 and then 0, and that 0 is how the reader learns of the end.
    std::size_t n = std::min({out.size(), chunk_, bytes_.size() - pos_});
    std::memcpy(out.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t chunk_;
  // Offset of the next byte to hand out. It never passes bytes_.size(), so the subtraction in
  // read_some cannot wrap around.
  std::size_t pos_ = 0;
};

using Map = std::map<std::string, std::string>;

// One input with the complete request it must give. Query and headers are compared as whole maps,
// so an entry too many fails just like a missing one.
struct ParseCase {
  const char* name;
  std::string bytes;
  std::string method;
  std::string path;
  Map query;
  Map headers;
  std::string body;
};

TEST(RequestReader, ParsesRequests) {
  // A Content-Length that cannot be read as a number counts as 0 and is no error: the body stays
  // empty while the header keeps its text. That covers "five", a lone "+" and 2^64. Bytes past the
  // announced length stay out of the body, so "helloXX" with length 5 gives "hello".
  const ParseCase cases[] = {
      // Request lines.
      {"plain get", "GET /health HTTP/1.1\r\n\r\n", "GET", "/health", {}, {}, ""},
      {"no version", "GET /health\r\n\r\n", "GET", "/health", {}, {}, ""},
      {"http 1.0", "GET /health HTTP/1.0\r\n\r\n", "GET", "/health", {}, {}, ""},
      {"lower-case method kept", "get /health HTTP/1.1\r\n\r\n", "get", "/health", {}, {}, ""},
      {"runs of blanks and tabs", "  POST \t /x   HTTP/1.1  \r\n\r\n", "POST", "/x", {}, {}, ""},
      {"unicode space splits", "GET\xC2\xA0/x\r\n\r\n", "GET", "/x", {}, {}, ""},
      {"path not decoded", "GET /a%20b HTTP/1.1\r\n\r\n", "GET", "/a%20b", {}, {}, ""},
      {"stream ends after request line", "GET /x HTTP/1.1\r\n", "GET", "/x", {}, {}, ""},
      {"bare line feeds", "GET /x HTTP/1.1\nHost: h\n\n", "GET", "/x", {}, {{"host", "h"}}, ""},
      // Queries.
      {"later duplicate wins", "GET /p?a=1&a=2 HTTP/1.1\r\n\r\n", "GET", "/p", {{"a", "2"}}, {}, ""},
      {"value keeps later equals", "GET /p?a=b=c HTTP/1.1\r\n\r\n", "GET", "/p", {{"a", "b=c"}}, {}, ""},
      {"piece without equals dropped", "GET /p?flag&&b=2 HTTP/1.1\r\n\r\n", "GET", "/p", {{"b", "2"}}, {}, ""},
      {"empty key", "GET /p?=x HTTP/1.1\r\n\r\n", "GET", "/p", {{"", "x"}}, {}, ""},
      {"decoded key and value",
       "GET /p?since%5Frev=%34%32 HTTP/1.1\r\n\r\n",
       "GET",
       "/p",
       {{"since_rev", "42"}},
       {},
       ""},
      {"empty query", "GET /p? HTTP/1.1\r\n\r\n", "GET", "/p", {}, {}, ""},
      // Headers.
      {"name lowered, both trimmed", "GET / HTTP/1.1\r\nX-Thing : v \r\n\r\n", "GET", "/", {}, {{"x-thing", "v"}}, ""},
      {"value keeps inner colons", "GET / HTTP/1.1\r\nHost: a:1\r\n\r\n", "GET", "/", {}, {{"host", "a:1"}}, ""},
      {"line without colon skipped", "GET / HTTP/1.1\r\ngarbage\r\nA: 1\r\n\r\n", "GET", "/", {}, {{"a", "1"}}, ""},
      {"later duplicate header wins", "GET / HTTP/1.1\r\nA: 1\r\na: 2\r\n\r\n", "GET", "/", {}, {{"a", "2"}}, ""},
      {"stream ends inside headers", "GET / HTTP/1.1\r\nA: 1\r\n", "GET", "/", {}, {{"a", "1"}}, ""},
      // Content lengths.
      {"body read",
       "POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello",
       "POST",
       "/x",
       {},
       {{"content-length", "5"}},
       "hello"},
      {"plus sign",
       "POST /x HTTP/1.1\r\nContent-Length: +5\r\n\r\nhello",
       "POST",
       "/x",
       {},
       {{"content-length", "+5"}},
       "hello"},
      {"trailing blank",
       "POST /x HTTP/1.1\r\nContent-Length: 5 \r\n\r\nhelloXX",
       "POST",
       "/x",
       {},
       {{"content-length", "5"}},
       "hello"},
      {"minus reads 0",
       "POST /x HTTP/1.1\r\nContent-Length: -5\r\n\r\nhello",
       "POST",
       "/x",
       {},
       {{"content-length", "-5"}},
       ""},
      {"word reads 0",
       "POST /x HTTP/1.1\r\nContent-Length: five\r\n\r\nhello",
       "POST",
       "/x",
       {},
       {{"content-length", "five"}},
       ""},
      {"sign alone reads 0",
       "POST /x HTTP/1.1\r\nContent-Length: +\r\n\r\nhello",
       "POST",
       "/x",
       {},
       {{"content-length", "+"}},
       ""},
      {"beyond 64 bits reads 0",
       "POST /x HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\nhi",
       "POST",
       "/x",
       {},
       {{"content-length", "18446744073709551616"}},
       ""},
      {"no header, bytes ignored", "POST /x HTTP/1.1\r\n\r\nignored", "POST", "/x", {}, {}, ""},
  };
  // The result must not depend on how the bytes arrive. Chunk 1 splits each CRLF pair and each
  // multi-byte character across reads, 7 puts the borders at odd places, and 65536 is longer than
  // any input here, so only the caller's buffer limits a read.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{65536}}) {
    for (const ParseCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " / chunk " + std::to_string(chunk));
      StringSource source(c.bytes, chunk);
      ReadOutcome outcome = read_request(source);
      // The request fields are only worth comparing when a request was read, so another kind ends
      // the test here.
      ASSERT_EQ(outcome.kind, ReadOutcome::Kind::request);
      EXPECT_EQ(outcome.request.method, c.method);
      EXPECT_EQ(outcome.request.path, c.path);
      EXPECT_EQ(outcome.request.query, c.query);
      EXPECT_EQ(outcome.request.headers, c.headers);
      EXPECT_EQ(outcome.request.body, c.body);
      // Placeholder values come from matching a route, which has not happened yet at this stage.
      EXPECT_TRUE(outcome.request.params.empty());
    }
  }
}

// One input that gives no request. A refusal carries a reason text, while a plain close leaves the
// reason empty.
struct BadCase {
  const char* name;
  // A std::string may hold zero bytes, but building one from a bare literal stops at the first of
  // them. The garbage case therefore passes its length of 11; without it only the four bytes
  // before the zero would be sent.
  std::string bytes;
  ReadOutcome::Kind kind;
  std::string reason;
};

// Builds a GET request with the given number of header lines. Each name is different, so the
// header map cannot merge them: a count of 2 gives X-0 and X-1. Both sides of the header cap are
// tested with it.
std::string many_headers(std::size_t count) {
  std::string text = "GET / HTTP/1.1\r\n";
  for (std::size_t i = 0; i < count; ++i) text += "X-" + std::to_string(i) + ": v\r\n";
  return text + "\r\n";
}

TEST(RequestReader, RefusesOrClosesOnBadInput) {
  using Kind = ReadOutcome::Kind;
  // The target alone fills the cap. "GET /" and " HTTP/1.1" add 14 more bytes, so the line is too
  // long whether or not its line end is counted.
  const std::string long_target(limits::kMaxRequestLineBytes, 'a');
  const std::string long_value(limits::kMaxHeaderLineBytes, 'v');
  // The two cases over the body cap send a head and no body. They must be refused on the announced
  // number alone: a reader that first waited for the body would meet the end of the stream and
  // close, as in the case of the short body.
  const BadCase cases[] = {
      // Closed without an answer.
      {"empty stream", "", Kind::close, ""},
      {"one word", "GET\r\n\r\n", Kind::close, ""},
      {"blank line", "\r\n", Kind::close, ""},
      {"request line not utf-8", "GET /\xFF HTTP/1.1\r\n\r\n", Kind::close, ""},
      {"header not utf-8", "GET / HTTP/1.1\r\nA: \xC3\x28\r\n\r\n", Kind::close, ""},
      {"garbage bytes", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), Kind::close, ""},
      {"body shorter than announced", "POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", Kind::close, ""},
      // Refused with 400.
      {"request line too long", "GET /" + long_target + " HTTP/1.1\r\n\r\n", Kind::refuse, "request line too long"},
      {"header line too long", "GET / HTTP/1.1\r\nA: " + long_value + "\r\n\r\n", Kind::refuse, "header line too long"},
      {"too many headers", many_headers(limits::kMaxHeaderCount + 1), Kind::refuse, "too many header lines"},
      {"content length 2^63", "POST /x HTTP/1.1\r\nContent-Length: 9223372036854775808\r\n\r\n", Kind::refuse,
       "request body too large"},
      {"one byte over the body cap",
       "POST /x HTTP/1.1\r\nContent-Length: " + std::to_string(limits::kMaxBodyBytes + 1) + "\r\n\r\n", Kind::refuse,
       "request body too large"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    StringSource source(c.bytes, 4096);
    ReadOutcome outcome = read_request(source);
    // These checks do not stop the loop, so one run shows every failing case.
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.reason, c.reason);
  }
}

TEST(RequestReader, AcceptsLimitsExactly) {
  // A line of exactly the cap and the largest header count still parse.
  std::string target = "/" + std::string(limits::kMaxRequestLineBytes - 10, 'a');
  std::string line = "GET " + target;
  // Pads with blanks up to the cap. The target has cap - 9 bytes and "GET " makes it cap - 5, so 4
  // blanks give cap - 1. With CRLF the line is cap + 1 bytes, which is exactly the cap when the
  // line feed is left out.
  line += std::string(limits::kMaxRequestLineBytes - line.size() - 1, ' ') + "\r\n";
  ASSERT_EQ(line.size(), limits::kMaxRequestLineBytes + 1);
  StringSource source(line + "\r\n", 100);
  ReadOutcome outcome = read_request(source);
  ASSERT_EQ(outcome.kind, ReadOutcome::Kind::request);
  // The padding must not end up in the path.
  EXPECT_EQ(outcome.request.path, target);

  // One header fewer than in the refused case. The request line and the closing blank line must
  // not count as headers, or this would be refused too.
  StringSource headers(many_headers(limits::kMaxHeaderCount), 100);
  EXPECT_EQ(read_request(headers).kind, ReadOutcome::Kind::request);
}

// The size the gathering thread waits for: none while the head is open, then
// head plus announced body; a head that closes or is refused needs nothing more.
TEST(RequestReader, GatheredRequestSize) {
  const std::string head = "POST /api/v1/sync/push HTTP/1.1\r\nContent-Length: 5\r\n\r\n";
  // Has no line end, yet it is already 15 bytes over the cap, so its fate is settled without
  // waiting for more.
  const std::string long_line = "GET /" + std::string(limits::kMaxRequestLineBytes + 10, 'a');
  // Where the size is a plain number it counts the line ends: "GET /health HTTP/1.1" is 20 bytes
  // and two CRLF pairs make 24, while "GET /health" is 11 and two bare line feeds make 13.
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::size_t> size;
  } cases[] = {
      {"nothing yet", "", std::nullopt},
      {"a request line without its end", "GET /health HT", std::nullopt},
      {"headers not yet ended", "GET /health HTTP/1.1\r\nHost: x\r\n", std::nullopt},
      {"a head without a body", "GET /health HTTP/1.1\r\n\r\n", 24},
      {"a bare line feed ends the head too", "GET /health\n\n", 13},
      {"the body not here yet", head + "ab", head.size() + 5},
      {"the body whole", head + "abcde", head.size() + 5},
      {"bytes after the body are not asked for", head + "abcdefgh", head.size() + 5},
      {"a request line over its cap", long_line, long_line.size()},
      {"a line that closes (one word)", "GET\r\n\r\n", 7},
      {"a body over its cap",
       "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(limits::kMaxBodyBytes + 1) + "\r\n\r\n",
       std::string("POST / HTTP/1.1\r\nContent-Length: " + std::to_string(limits::kMaxBodyBytes + 1) + "\r\n\r\n")
           .size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer is the total size of the request, not what is still to come: with "ab" of "abcde"
    // present it is already head.size() + 5.
    EXPECT_EQ(gathered_request_size(c.bytes), c.size);
  }
  // What the size names reads as the same request as the stream would give.
  StringSource gathered((head + "abcde").substr(0, head.size() + 5), 7);
  ReadOutcome outcome = read_request(gathered);
  ASSERT_EQ(outcome.kind, ReadOutcome::Kind::request);
  EXPECT_EQ(outcome.request.body, "abcde");
}

}  // namespace
}  // namespace th::server
