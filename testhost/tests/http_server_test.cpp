// The test host's request reader: what it takes, what it waits for, and the status of each refusal.
#include "testhost/http_server.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace th::testhost {
namespace {

TEST(TesthostRequestReader, RefusalsCarryTheirStatus) {
  const std::string big_length =
      "POST /invoke HTTP/1.1\r\nContent-Length: " + std::to_string(kMaxBodyBytes + 1) + "\r\n\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<int> refused;  // none: read (complete or waiting for more)
    bool complete;
  } cases[] = {
      // Taken or waited for.
      {"a whole request", "POST /invoke HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", std::nullopt, true},
      {"a body still on its way", "POST /invoke HTTP/1.1\r\nContent-Length: 5\r\n\r\n{}", std::nullopt, false},
      {"headers still on their way", "GET / HTTP/1.1\r\nHost: x", std::nullopt, false},
      // Refused before the handler.
      {"headers past their limit", "GET / HTTP/1.1\r\n" + std::string(kMaxHeaderBytes, 'x'), 413, false},
      {"a body past its limit", big_length, 413, false},
      {"no HTTP version", "GET /\r\n\r\n", 400, false},
      {"a target without its slash", "GET invoke HTTP/1.1\r\n\r\n", 400, false},
      {"a header without a colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", 400, false},
      {"a length that is no number", "POST / HTTP/1.1\r\nContent-Length: 2x\r\n\r\n", 400, false},
      {"a chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 400, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_request(c.bytes);
    if (c.refused) {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().status, *c.refused);
      EXPECT_FALSE(parsed.error().text.empty());
    } else {
      ASSERT_TRUE(parsed) << parsed.error().text;
      EXPECT_EQ(parsed->complete, c.complete);
    }
  }
}

}  // namespace
}  // namespace th::testhost
