// Both workbooks with characters XML 1.0 forbids in every text: every part still parses, and the texts read back.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <regex>

#include "exchange/detail/xlsx_book.hpp"
#include "exchange/report_export.hpp"
#include "exchange/tests/exchange_fixture.hpp"
#include "exchange/tests/unzip.hpp"

namespace th::exchange::testing {
namespace {

// U+FFFE, U+FFFF and three C0 controls, each valid UTF-8 that the editor and the importer take.
constexpr std::string_view kForbidden = "\xEF\xBF\xBE|\xEF\xBF\xBF|\x07|\x0B|\x1F";
// What each character of kForbidden must become, in the same order with the bars untouched: an
// underscore, an x, four uppercase hex digits and an underscore, so \x0B turns into _x000B_. A
// change to one constant needs the matching change in the other.
constexpr std::string_view kEscaped = "_xFFFE_|_xFFFF_|_x0007_|_x000B_|_x001F_";

// The forbidden characters go after the name, so the plain name stays a readable prefix and a test
// can search for the name followed by kEscaped.
std::string odd(std::string_view name) { return std::string(name) + std::string(kForbidden); }

// The parser's complaint about a part, or nothing when it is well-formed XML 1.0.
std::string xml_problem(const std::string& content) {
  // NOERROR and NOWARNING only keep libxml2 from printing; the error is still recorded for
  // xmlGetLastError below. NONET bars network fetches, and HUGE lifts the parser's built-in size
  // limits.
  xmlDocPtr doc = xmlReadMemory(content.data(), static_cast<int>(content.size()), "part.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
  if (doc != nullptr) {
    xmlFreeDoc(doc);
    return {};
  }
  // The fallback text keeps a failed parse from returning an empty string, which callers take as
  // well-formed.
  const xmlError* error = xmlGetLastError();
  return error != nullptr && error->message != nullptr ? error->message : "not well-formed";
}

// Seeds one user whose name, email, client, project, tag, task and description all carry the
// forbidden characters, so one export passes them through many cells at once.
class XlsxCharactersTest : public ExchangeTest {
 protected:
  void SetUp() override {
    ExchangeTest::SetUp();
    sign_in(std::string(kUser));
    sql("UPDATE local_users SET full_name = ?1, email = ?2 WHERE id = ?3", odd("Anna"), odd("anna@example.com"),
        std::string(kUser));
    // The client, project and tag go in before the entry that refers to them by id.
    add_client("c1", odd("Acme"));
    add_project("p1", odd("Site"), 1000.0);
    add_tag("t1", odd("urgent"), std::string("#ef4444"));
    add_entry({.id = "e1",
               .start = "2025-03-12T09:00:00Z",
               .end = "2025-03-12T10:00:00Z",
               .task = odd("Design"),
               .project = "p1",
               .client = "c1",
               .tags = {"t1"},
               .billable = true,
               .description = odd("Notes")});
    // A plain entry after it: a reader that gives up on the odd texts blanks the texts after them.
    add_entry({.id = "e2", .start = "2025-03-11T09:00:00Z", .end = "2025-03-11T10:00:00Z", .task = "Plain after"});
  }

  // Every member of the written workbook by name.
  std::map<std::string, std::string> members(const fs::path& path) {
    EXPECT_TRUE(fs::exists(path));
    return unzip_all(path);
  }
};

TEST_F(XlsxCharactersTest, EveryPartOfBothWorkbooksIsWellFormedXml) {
  ExportRequest entries;
  entries.user_id = kUser;
  entries.format = "xlsx";
  entries.preset = "this_month";
  entries.path = (dir_ / "entries.xlsx").string();
  entries.columns = std::vector<std::string>{};  // all fourteen
  ASSERT_TRUE(export_report(*state_, entries));

  DashboardRequest dashboard;
  dashboard.report = {kUser, "this_month", std::nullopt, std::nullopt, {}, "day"};
  dashboard.format = "xlsx";
  dashboard.path = (dir_ / "dashboard.xlsx").string();
  dashboard.metric = "hours";
  ASSERT_TRUE(export_dashboard(*state_, dashboard));

  struct Case {
    const char* name;
    fs::path path;
    // The dashboard's list leaves out the email and the description, so nothing is asserted about
    // those two there.
    std::vector<std::string> texts;  // each must be in the workbook, escaped
  } cases[] = {
      {"entries", entries.path, {"Anna", "anna@example.com", "Acme", "Site", "Design", "Notes", "urgent"}},
      {"dashboard", dashboard.path, {"Acme", "Site", "Design", "urgent", "Anna"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::map<std::string, std::string> parts = members(c.path);
    ASSERT_FALSE(parts.empty());
    // The parts are joined so that the search below need not know which one holds a given text.
    std::string all;
    for (const auto& [name, content] : parts) {
      if (!name.ends_with(".xml") && !name.ends_with(".rels")) continue;
      EXPECT_EQ(xml_problem(content), "") << name;
      all += content;
    }
    // The search runs on raw XML, not on decoded cells: for Acme it looks for Acme_xFFFE_|_xFFFF_|
    // and so on.
    for (const std::string& text : c.texts)
      EXPECT_NE(all.find(text + std::string(kEscaped)), std::string::npos) << text;
    EXPECT_NE(all.find("Plain after"), std::string::npos);
  }
}

TEST(XlsxText, EscapesWhatXmlForbidsAndKeepsTheRest) {
  // Some literals are split before a b because it is a hex digit and would be read into the
  // escape. The NUL case passes its length, 3, since a plain C string would end at the NUL.
  struct Case {
    const char* name;
    std::string text;
    std::string written;
  } cases[] = {
      {"plain ASCII", "Acme, Inc. <&>", "Acme, Inc. <&>"},
      {"tab, line feed and carriage return stay", "a\tb\nc\rd", "a\tb\nc\rd"},
      {"Cyrillic and emoji stay", "Отчёт 🙂", "Отчёт 🙂"},
      {"noncharacters",
       "a\xEF\xBF\xBE"
       "b\xEF\xBF\xBF",
       "a_xFFFE_b_xFFFF_"},
      {"C0 controls", "\x01x\x1F", "_x0001_x_x001F_"},
      {"NUL is dropped", std::string("a\0b", 3), "ab"},
      {"a byte that is not UTF-8",
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"U+FFFD itself stays", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Markup characters come back unchanged here, so xlsx_text does not do the entity escaping of
    // < and &. A stray \xFF byte becomes the three bytes of U+FFFD.
    EXPECT_EQ(detail::xlsx_text(c.text), c.written);
  }
}

}  // namespace
}  // namespace th::exchange::testing
