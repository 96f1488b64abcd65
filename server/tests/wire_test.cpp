// Percent decoding, the answer's wire form, JSON bodies, time texts and digests.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <vector>

#include "records/text/text.hpp"
#include "server/detail/sha256.hpp"
#include "server/detail/text.hpp"
#include "server/detail/time_text.hpp"
#include "server/http.hpp"

namespace th::server {
namespace {

// Pins down, byte for byte, what the server's text, JSON, time and digest helpers return. The
// tests share no state: most walk a local table and name the failing row through SCOPED_TRACE. The
// time writer and the plain-text check are also compared with slower rules written out in the
// test, over hand-picked edge values and pseudo-random ones. Those random sequences start from
// fixed numbers, so a failure comes back on the next run.
TEST(PercentDecode, Table) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"hex pair", "%41", "A"},
      {"lower-case hex", "%c3%a9", "\xC3\xA9"},
      {"utf-8 pair", "%C3%A9", "\xC3\xA9"},
      {"cut at the end", "ab%4", "ab%4"},
      {"not hex", "%zz", "%zz"},
      {"lone percent", "%", "%"},
      {"plus stays", "a+b", "a+b"},
      {"invalid byte replaced", "%FF", "\xEF\xBF\xBD"},
      {"encoded percent", "%2541", "%41"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Decoding is a single pass: "%2541" gives "%41", not "A". A decoded byte that is not valid
    // UTF-8, such as 0xFF, comes out as the three bytes of U+FFFD.
    EXPECT_EQ(percent_decode(c.in), c.out);
  }
}

TEST(Answer, WireFormHasFixedHeadLines) {
  HttpResponse answer = json_error(404, "not_found", "unknown endpoint");
  // Compares the whole message, so the order of the head lines counts too. The length 59 is the
  // byte count of the JSON body and changes with the code or the message.
  EXPECT_EQ(serialize_response(answer),
            "HTTP/1.1 404 Not Found\r\n"
            "Content-Type: application/json\r\n"
            "Content-Length: 59\r\n"
            "Connection: close\r\n"
            "Access-Control-Allow-Origin: *\r\n"
            "Access-Control-Allow-Headers: Authorization, Content-Type\r\n"
            "Access-Control-Allow-Methods: GET, POST, PUT, DELETE, OPTIONS\r\n"
            "\r\n"
            R"({"error":{"code":"not_found","message":"unknown endpoint"}})");

  HttpResponse no_content = empty_json_response(204);
  std::string wire = serialize_response(no_content);
  EXPECT_TRUE(wire.starts_with("HTTP/1.1 204 No Content\r\n"));
  EXPECT_EQ(wire.find("Content-Length"), std::string::npos);
  // Ending on the blank line shows that nothing follows the head.
  EXPECT_TRUE(wire.ends_with("\r\n\r\n"));

  struct Case {
    std::uint16_t status;
    const char* first_line;
  } cases[] = {{200, "HTTP/1.1 200 OK"},
               {201, "HTTP/1.1 201 Created"},
               {400, "HTTP/1.1 400 Bad Request"},
               {401, "HTTP/1.1 401 Unauthorized"},
               {403, "HTTP/1.1 403 Forbidden"},
               {409, "HTTP/1.1 409 Conflict"},
               {500, "HTTP/1.1 500 Internal Server Error"},
               {418, "HTTP/1.1 418 OK"}};
  // 418 stands for a status the server has no reason text for: it falls back to "OK". The line end
  // added in the check makes the reason match in full, not just as a prefix.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_line);
    EXPECT_TRUE(serialize_response(empty_json_response(c.status)).starts_with(std::string(c.first_line) + "\r\n"));
  }
}

TEST(JsonBody, LenientReading) {
  struct Case {
    const char* name;
    std::string body;
    json::Value expected;
  } cases[] = {
      {"empty", "", json::Value::object()},
      {"object", R"({"a":1})", json::Value{{"a", 1}}},
      {"trailing white space", "{\"a\":1} \r\n\t", json::Value{{"a", 1}}},
      {"trailing garbage", "{}x", json::Value::object()},
      {"syntax error", "{", json::Value::object()},
      {"array passes", "[1,2]", json::Value::array({1, 2})},
      {"invalid utf-8", "\"\xFF\"", json::Value::object()},
      {"too deep", std::string(100000, '['), json::Value::object()},
  };
  // Input that cannot be parsed yields an empty object instead of an error, so a handler sees
  // missing fields. Valid JSON of another kind, such as the array, passes through unchanged, so a
  // handler cannot count on getting an object.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_json_body(c.body), c.expected);
  }
}

TEST(JsonAnswer, KeysInByteOrderAtEveryDepth) {
  // The keys are given out of order on purpose. By byte value "_" (0x5F) comes before "a" (0x61),
  // and "A" (0x41) before "z" (0x7A). The é must come out as raw UTF-8, not as an escape.
  json::Value value = {{"b", 1}, {"_a", {{"z", true}, {"A", nullptr}}}, {"a", "\xC3\xA9"}};
  EXPECT_EQ(json_response(200, value).body, "{\"_a\":{\"A\":null,\"z\":true},\"a\":\"\xC3\xA9\",\"b\":1}");
}

TEST(TimeText, WritesAndReads) {
  using namespace std::chrono;
  records::Instant base = sys_days{year{2024} / 3 / 31} + hours{1} + minutes{2} + seconds{3};
  struct Case {
    const char* name;
    // Added to a whole second, so it alone decides the digits: none, three, six or nine, the
    // shortest group that loses nothing. 120ms is written ".120", not ".12".
    nanoseconds fraction;
    const char* text;
  } cases[] = {
      {"whole second", 0ns, "2024-03-31T01:02:03+00:00"},
      {"milliseconds", 120ms, "2024-03-31T01:02:03.120+00:00"},
      {"microseconds", 123456us, "2024-03-31T01:02:03.123456+00:00"},
      {"nanoseconds", 123456789ns, "2024-03-31T01:02:03.123456789+00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::format_rfc3339(base + c.fraction), c.text);
    EXPECT_EQ(detail::parse_rfc3339(c.text), base + c.fraction);
  }
  // 03:02:03 at +02:00 is 01:02:03 UTC, the base instant. A lower-case "t" or a space may stand
  // between date and time.
  EXPECT_EQ(detail::parse_rfc3339("2024-03-31t03:02:03+02:00"), base);
  EXPECT_EQ(detail::parse_rfc3339("2024-03-31 01:02:03Z"), base);
  // Refused in turn: empty text, no time, a day that does not exist, no offset, an offset without
  // a colon, a point without digits, and text after the end.
  for (const char* bad : {"", "2024-03-31", "2024-02-30T00:00:00Z", "2024-03-31T01:02:03", "2024-03-31T01:02:03+0200",
                          "2024-03-31T01:02:03.Z", "2024-03-31T01:02:03Zx"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(detail::parse_rfc3339(bad).has_value());
  }
}

// The writer's own calendar arithmetic against <chrono>'s calendar types,
// over instants spread across every year Instant holds and near day edges.
TEST(TimeText, WritesEveryInstantAsTheCalendarReadsIt) {
  using namespace std::chrono;
  auto expected = [](records::Instant instant) {
    // floor rounds towards the past, so the time of day is never negative. One nanosecond before
    // 1970 becomes 1969-12-31 with 23:59:59.999999999; truncation would give the wrong day.
    auto day = floor<days>(instant);
    year_month_day date{day};
    hh_mm_ss<nanoseconds> time{instant - day};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ld", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                  static_cast<long>(time.seconds().count()));
    std::string out = text;
    const std::int64_t nanos = time.subseconds().count();
    // The coarsest unit is tried first: 120000000 stops here as ".120", while 123456000 falls
    // through to ".123456".
    if (nanos % 1000000 == 0 && nanos != 0) {
      std::snprintf(text, sizeof text, ".%03ld", static_cast<long>(nanos / 1000000));
      out += text;
    } else if (nanos % 1000 == 0 && nanos != 0) {
      std::snprintf(text, sizeof text, ".%06ld", static_cast<long>(nanos / 1000));
      out += text;
    } else if (nanos != 0) {
      std::snprintf(text, sizeof text, ".%09ld", static_cast<long>(nanos));
      out += text;
    }
    return out + "+00:00";
  };
  std::vector<records::Instant> instants;
  // 1678 and 2261 are the first and last full years that 64-bit nanoseconds around 1970 can hold.
  // 2000 has a 29 February and 2100 has none, so both century rules are met.
  for (const auto day : {sys_days{year{1678} / 1 / 1}, sys_days{year{1969} / 12 / 31}, sys_days{year{1970} / 1 / 1},
                         sys_days{year{2000} / 2 / 29}, sys_days{year{2100} / 2 / 28}, sys_days{year{2100} / 3 / 1},
                         sys_days{year{2024} / 12 / 31}, sys_days{year{2261} / 12 / 31}}) {
    // The last offset is the final nanosecond of the day.
    for (nanoseconds offset : {0ns, 1ns, 999'000'000ns, 1'000'000'000ns, 86'399'999'999'999ns})
      instants.push_back(day + offset);
  }
  std::uint64_t state = 0x9e3779b97f4a7c15;
  for (int i = 0; i < 20000; ++i) {
    state = state * 6364136223846793005 + 1442695040888963407;
    // Any count of nanoseconds is an instant; the calendar types need a
    // margin of a day at either end of the range.
    std::int64_t count = static_cast<std::int64_t>(state);
    constexpr std::int64_t kMargin = 2 * 86'400'000'000'000;
    // The margin is taken off the limits rather than added to count, so the comparison itself
    // cannot overflow.
    if (count > std::numeric_limits<std::int64_t>::max() - kMargin ||
        count < std::numeric_limits<std::int64_t>::min() + kMargin) {
      continue;
    }
    // Whole seconds, milliseconds and microseconds as often as any fraction.
    if (i % 4 == 1) count -= count % 1'000'000'000;
    if (i % 4 == 2) count -= count % 1'000'000;
    // The remainder has the sign of count, so this moves towards zero and cannot overflow: -1500
    // becomes -1000.
    if (i % 4 == 3) count -= count % 1'000;
    instants.push_back(records::Instant{nanoseconds{count}});
  }
  for (const records::Instant& instant : instants) {
    ASSERT_EQ(detail::format_rfc3339(instant), expected(instant)) << instant.time_since_epoch().count();
  }
}

TEST(Sha256, KnownDigests) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // The 56-byte text is one block by itself, but the padding and length field push it into a
  // second. The million bytes run through many blocks.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.size());
    EXPECT_EQ(detail::sha256_hex(c.input), c.digest);
  }
  // These check the answers, not the timing; texts of different length are unequal.
  EXPECT_TRUE(detail::constant_time_equal("abc", "abc"));
  EXPECT_FALSE(detail::constant_time_equal("abc", "abd"));
  EXPECT_FALSE(detail::constant_time_equal("abc", "ab"));
}

// Every byte value at every place of texts of one to twenty bytes, against
// the byte-by-byte rule.
TEST(Text, PlainJsonTextIsPrintableAsciiButQuoteAndBackslash) {
  auto plain = [](unsigned byte) { return byte >= 0x20 && byte <= 0x7e && byte != '"' && byte != '\\'; };
  EXPECT_TRUE(detail::is_plain_json_text(""));
  // Twenty bytes hold two eight-byte words and a tail of four, so the odd byte visits every offset
  // in a word and in the tail.
  for (std::size_t length = 1; length <= 20; ++length) {
    for (std::size_t place = 0; place < length; ++place) {
      for (unsigned byte = 0; byte < 256; ++byte) {
        std::string text(length, 'a');
        text[place] = static_cast<char>(byte);
        ASSERT_EQ(detail::is_plain_json_text(text), plain(byte)) << length << " " << place << " " << byte;
      }
    }
  }
  // Random texts of bytes near the edges of the rule.
  const unsigned char kNear[] = {0x00, 0x01, 0x1f, 0x20, 0x21, 0x22, 0x23, 0x5b,
                                 0x5c, 0x5d, 0x7e, 0x7f, 0x80, 0xc3, 0xfe, 0xff};
  std::uint64_t state = 12345;
  for (int i = 0; i < 20000; ++i) {
    state = state * 6364136223846793005 + 1442695040888963407;
    // The top six bits give a length of 0 to 63. The high bits are used because the low bits of
    // such a generator repeat after short cycles.
    std::string text(static_cast<std::size_t>(state >> 58), 'x');
    bool expected = true;
    for (char& c : text) {
      state = state * 6364136223846793005 + 1442695040888963407;
      // Mostly plain letters, a near-edge byte one time in eight.
      const unsigned byte = (state >> 61) == 0 ? kNear[(state >> 40) % std::size(kNear)] : 'a' + (state >> 40) % 26;
      c = static_cast<char>(byte);
      // A near-edge byte does not settle the result: 0x20, 0x5b and 0x7e are plain themselves, so
      // the rule is asked for each byte.
      expected = expected && plain(byte);
    }
    ASSERT_EQ(detail::is_plain_json_text(text), expected) << i;
  }
  // A fault in one word next to bytes that carry over into it.
  EXPECT_FALSE(detail::is_plain_json_text("\x7e\x7e\x7e\x7e\x7e\x7e\x7e\x7e\x1f"));
  // The length is passed because the text holds a zero byte, which would otherwise end it after
  // seven characters.
  EXPECT_FALSE(detail::is_plain_json_text(std::string("~~~~~~~\0~~~~~~~~", 16)));
}

TEST(Text, TrimsUnicodeSpaceAndUpperCasesCodes) {
  // The outer characters are U+3000, a tab and U+00A0; the space between "a" and "b" stays.
  EXPECT_EQ(records::trim_unicode_white_space("\xE3\x80\x80 a b\t\xC2\xA0"), "a b");
  EXPECT_EQ(records::trim_unicode_white_space(" \n "), "");
  // U+017F (long s) becomes "S" and the ligature U+FB05 becomes "ST", so one character may turn
  // into two. The next check shows that é stays as it is, though it has an upper-case form.
  EXPECT_EQ(detail::upper_case_code("th-ab2c-\xC5\xBFt\xEF\xAC\x85"), "TH-AB2C-STST");
  EXPECT_EQ(detail::upper_case_code("\xC3\xA9x"), "\xC3\xA9X");
  // Two, three and four bytes: nine bytes, three code points.
  EXPECT_EQ(records::count_code_points("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 3u);
}

}  // namespace
}  // namespace th::server
