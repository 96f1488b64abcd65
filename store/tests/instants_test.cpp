// The store's stamp form: every text comes out as a full reading and writing of it would give.
#include "store/instants.hpp"

#include <algorithm>
#include <array>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "records/time/time.hpp"

namespace th::store {
namespace {

// What the rewriting means: read the instant and write it in the program's form; no instant stays as it is.
// Years an Instant cannot hold are read by their key and written in the same form, while the year keeps four digits.
std::string read_and_written(std::string_view text) {
  if (auto instant = records::parse_rfc3339(text)) return records::timestamp_text(*instant);
  auto key = records::parse_rfc3339_key(text);
  if (!key) return std::string(text);
  std::string stamp = records::timestamp_text(*key);
  return stamp.find('-') == 4 && stamp[0] != '-' ? stamp : std::string(text);
}

TEST(StoreInstants, StampsComeOutInTheProgramsForm) {
  struct Case {
    std::string_view text;
    std::string_view stored;
  } cases[] = {
      // Already in the form: kept.
      {"2025-03-09T14:05:00+00:00", "2025-03-09T14:05:00+00:00"},
      {"2025-03-09T14:05:00.120+00:00", "2025-03-09T14:05:00.120+00:00"},
      {"2025-03-09T14:05:00.000001+00:00", "2025-03-09T14:05:00.000001+00:00"},
      {"2025-03-09T14:05:00.123456789+00:00", "2025-03-09T14:05:00.123456789+00:00"},
      {"2024-02-29T23:59:59+00:00", "2024-02-29T23:59:59+00:00"},
      {"1678-01-01T00:00:00+00:00", "1678-01-01T00:00:00+00:00"},
      // Close to the form: rewritten.
      {"2025-03-09T14:05:00.000+00:00", "2025-03-09T14:05:00+00:00"},
      {"2025-03-09T14:05:00.120000+00:00", "2025-03-09T14:05:00.120+00:00"},
      {"2025-03-09T14:05:00.123456000+00:00", "2025-03-09T14:05:00.123456+00:00"},
      {"2025-03-09T14:05:00.1+00:00", "2025-03-09T14:05:00.100+00:00"},
      {"2025-03-09T14:05:00Z", "2025-03-09T14:05:00+00:00"},
      {"2025-03-09t14:05:00+00:00", "2025-03-09T14:05:00+00:00"},
      {"2025-03-09 14:05:00+00:00", "2025-03-09T14:05:00+00:00"},
      {"2025-03-09T14:05:00+01:00", "2025-03-09T13:05:00+00:00"},
      {"2025-03-09T23:59:60+00:00", "2025-03-10T00:00:00+00:00"},
      {"2025-03-09T14:05:00-00:00", "2025-03-09T14:05:00+00:00"},
      // Years past an Instant's: in the same form all the same, so text order stays time order.
      {"1677-01-01T00:00:00+00:00", "1677-01-01T00:00:00+00:00"},
      {"2300-01-01T10:00:00Z", "2300-01-01T10:00:00+00:00"},
      {"1600-01-01T11:00:00+01:00", "1600-01-01T10:00:00+00:00"},
      {"2262-04-12T01:00:00.500+02:00", "2262-04-11T23:00:00.500+00:00"},
      {"0001-01-01T00:30:00+01:00", "0000-12-31T23:30:00+00:00"},
      // No instant, or none with a four-digit year: kept as sent.
      {"9999-12-31T23:30:00-01:00", "9999-12-31T23:30:00-01:00"},
      {"2025-02-29T14:05:00+00:00", "2025-02-29T14:05:00+00:00"},
      {"2025-13-09T14:05:00+00:00", "2025-13-09T14:05:00+00:00"},
      {"2025-03-09T24:00:00+00:00", "2025-03-09T24:00:00+00:00"},
      {"2025-03-09T14:05:00.+00:00", "2025-03-09T14:05:00.+00:00"},
      {"2025-03-09T14:05:0x+00:00", "2025-03-09T14:05:0x+00:00"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(normalize_instant(c.text), c.stored);
    EXPECT_EQ(normalize_instant(c.text), read_and_written(c.text));
  }
  EXPECT_EQ(normalize_optional_instant(std::nullopt), std::nullopt);
}

// Texts in the stamp's shape with every part drawn near and past its edges.
TEST(StoreInstants, EveryTextInTheStampsShapeIsRewrittenAsItsReadingIs) {
  std::mt19937 random(9);
  auto padded = [&](int value, int width) {
    std::string digits = std::to_string(value);
    return std::string(static_cast<std::size_t>(width) - std::min<std::size_t>(digits.size(), width), '0') + digits;
  };
  auto pick = [&](int low, int high) {
    return low + static_cast<int>(random() % static_cast<unsigned>(high - low + 1));
  };
  static constexpr std::string_view kEnds[] = {"+00:00", "Z", "+01:30", "-00:00"};
  for (int round = 0; round < 20000; ++round) {
    std::string text = padded(pick(1670, 2270), 4) + "-" + padded(pick(0, 13), 2) + "-" + padded(pick(0, 32), 2) + "T" +
                       padded(pick(0, 24), 2) + ":" + padded(pick(0, 60), 2) + ":" + padded(pick(0, 61), 2);
    const int digits = std::array{0, 3, 6, 9, 1}[static_cast<std::size_t>(pick(0, 4))];
    if (digits > 0) {
      text += '.';
      for (int i = 0; i < digits; ++i) text += static_cast<char>('0' + (pick(0, 2) == 0 ? 0 : pick(0, 9)));
    }
    text += kEnds[pick(0, 9) == 0 ? pick(1, 3) : 0];
    SCOPED_TRACE(text);
    ASSERT_EQ(normalize_instant(text), read_and_written(text));
  }
}

}  // namespace
}  // namespace th::store
