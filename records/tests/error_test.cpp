// The error value: source texts and the context chain.
#include "records/base/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace th {
namespace {

// Checks which text an Error shows as contexts pile up on its source, and that the chain survives
// an early return through TH_TRY. The two helpers form the failing call path for the last test:
// the inner error gains a context and leaves before the addition.
Result<int> fails_inner() { return fail(Error::message("inner")); }
Result<int> passes_through() {
  int value = TH_TRY(with_context(fails_inner(), "outer"));
  return value + 1;
}

TEST(Error, TextIsOutermostContextElseSource) {
  Error e = Error::message("disk said no");
  EXPECT_EQ(e.text(), "disk said no");
  // Contexts are kept in the order added: "writing a" is at the front, and the last one, "saving
  // b", becomes the text.
  e = std::move(e).with_context("writing a").with_context("saving b");
  EXPECT_EQ(e.text(), "saving b");
  EXPECT_EQ(e.source_text(), "disk said no");
  ASSERT_EQ(e.contexts().size(), 2u);
  EXPECT_EQ(e.contexts().front(), "writing a");
}

TEST(Error, SourcesHaveTheirOwnTexts) {
  EXPECT_EQ(Error::from_sqlite(5).text(), "database is locked");
  EXPECT_EQ(Error::from_sqlite(1, "no such table: x").text(), "no such table: x");
  EXPECT_EQ(Error::from_errno("open", ENOENT).text(), "No such file or directory");
  Error corrupt = Error::corrupt("/d/tallyhour.db", "malformed");
  EXPECT_TRUE(corrupt.is_db_corrupt());
  EXPECT_EQ(corrupt.text(), "database corrupt: /d/tallyhour.db (malformed)");
  EXPECT_EQ(corrupt.db_corrupt()->detail, "malformed");
}

TEST(Error, TryReturnsTheErrorWithItsChain) {
  auto r = passes_through();
  // Stops the test here on success, when there would be no error to read.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "outer");
  EXPECT_EQ(r.error().source_text(), "inner");
}

}  // namespace
}  // namespace th
