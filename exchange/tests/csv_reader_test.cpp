// The imports' CSV reader: the dialect, byte for byte, and every refusal with the line it names.
#include <gtest/gtest.h>

#include <random>

#include "exchange/export.hpp"
#include "exchange/import/import.hpp"
#include "state/messages.hpp"

namespace th::exchange {
namespace {

using Records = std::vector<std::vector<std::string>>;

// Checks CsvReader in three ways: literal bytes against expected records, a round trip through
// append_csv_quoted, and the exact text of each refusal. read_all calls next until it reports the
// end, or passes on the first error, so a case compares the outcome for the whole input. The
// expected messages are English, which is why the fixture sets the language before each test and
// puts Russian back afterwards.
Result<Records> read_all(std::string_view bytes) {
  CsvReader reader(bytes);
  Records records;
  std::vector<std::string> fields;
  while (TH_TRY(reader.next(fields))) records.push_back(fields);
  return records;
}

// TearDown runs even when an ASSERT ends a test early, so English does not leak into the tests
// that follow.
class CsvReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { state::set_message_language(state::Language::english); }
  void TearDown() override { state::set_message_language(state::Language::russian); }
};

// Some cases differ by a single byte: a blank line is no record, yet a lone comma is a record of
// two empty cells. A quote opens a quoted cell only as its first character, so a space before it
// makes both quotes plain text.
TEST_F(CsvReaderTest, ReadsTheDialect) {
  struct Case {
    const char* name;
    std::string bytes;
    Records records;
  } cases[] = {
      {"LF", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"CR LF", "a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
      {"lone CR", "a,b\r1,2\r", {{"a", "b"}, {"1", "2"}}},
      {"no line end after the last record", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"byte-order mark skipped", "\xEF\xBB\xBFUser,Task\nA,B\n", {{"User", "Task"}, {"A", "B"}}},
      {"a mark after the start is text", "x\n\xEF\xBB\xBFy\n", {{"x"}, {"\xEF\xBB\xBFy"}}},
      {"doubled quotes, commas and line breaks inside quotes",
       "\"say \"\"hi\"\", then\r\nleave\",\"a\nb\",\"\"\r\n",
       {{"say \"hi\", then\r\nleave", "a\nb", ""}}},
      {"records of varying length", "a,b,c\n1\n1,2,3,4\n", {{"a", "b", "c"}, {"1"}, {"1", "2", "3", "4"}}},
      {"a trailing comma gives an empty last cell", "a,\n,\n", {{"a", ""}, {"", ""}}},
      {"lines holding nothing are no records", "a\n\n\r\n\rb\n\n", {{"a"}, {"b"}}},
      {"a quote inside a plain cell is text", "5\" disk,x\n", {{"5\" disk", "x"}}},
      {"white space is kept", " a , \"b\"\n", {{" a ", " \"b\""}}},
      {"Cyrillic and other scripts", "Задача,描述,😀\n", {{"Задача", "描述", "😀"}}},
      {"nothing at all", "", {}},
      {"only a mark", "\xEF\xBB\xBF", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto records = read_all(c.bytes);
    // ASSERT, because the next line dereferences the result; the first case that fails to read
    // therefore ends the loop.
    ASSERT_TRUE(records) << records.error().text();
    EXPECT_EQ(*records, c.records);
  }
}

// Whatever our writer quotes, the reader gives back unchanged.
TEST_F(CsvReaderTest, ReadsBackWhatTheWriterQuotes) {
  // Pieces that can be mistaken for structure once joined: separators, single and doubled quotes,
  // CR and LF apart and together, and characters of two to four bytes.
  const std::string_view pieces[] = {"a", ",", "\"", "\r", "\n", "\r\n", " ", "é", "Ж", "😀", "\"\""};
  // A fixed seed gives the same records on each run, so a failure can be repeated.
  std::mt19937 random(20250314);
  Records written;
  std::string bytes;
  for (int r = 0; r < 300; ++r) {
    std::vector<std::string> record(1 + random() % 5);
    std::string line;
    for (std::string& cell : record) {
      for (unsigned n = random() % 8; n > 0; --n) cell += pieces[random() % std::size(pieces)];
      // An empty line marks the first cell, which holds only if an empty cell still appends its
      // two quotes. A record of one empty cell needs them as well, since a blank line would be
      // read as no record.
      if (!line.empty()) line += ',';
      append_csv_quoted(line, cell);
    }
    // Records 0, 3, 6 and so on end in LF and the others in CR LF, so one text mixes both.
    bytes += line + (r % 3 == 0 ? "\n" : "\r\n");
    written.push_back(std::move(record));
  }
  auto records = read_all(bytes);
  ASSERT_TRUE(records) << records.error().text();
  EXPECT_EQ(*records, written);
}

TEST_F(CsvReaderTest, NamesTheLineOfEachRecord) {
  CsvReader reader("h\n\"two\nlines\"\n\nlast\n");
  std::vector<std::string> fields;
  std::vector<std::uint64_t> lines;
  while (reader.next(fields).value()) lines.push_back(reader.record_line());
  EXPECT_EQ(lines, (std::vector<std::uint64_t>{1, 2, 5}));
}

TEST_F(CsvReaderTest, RefusesWhatIsNoCsvTextNamingTheLine) {
  const std::string long_cell(kMaxCsvRecordBytes + 1, 'x');
  std::string many_fields = "h\n";
  // The trailing comma opens one more empty cell, so this many commas make kMaxCsvFields + 1
  // fields, one over the limit.
  for (std::size_t i = 0; i < kMaxCsvFields; ++i) many_fields += "x,";
  struct Case {
    const char* name;
    // The UTF-16 case holds zero bytes, so it is built with its length of 10; a bare literal would
    // stop at the first zero.
    std::string bytes;
    std::string error;
  } cases[] = {
      {"Latin-1 text", "Task\nCaf\xE9\n",
       "Line 2 of the file is not UTF-8 text. Save the CSV in UTF-8 encoding and import it again."},
      {"a UTF-16 file", std::string("\xFF\xFET\0a\0s\0k\0", 10),
       "Line 1 of the file is not UTF-8 text. Save the CSV in UTF-8 encoding and import it again."},
      {"a bad byte on the third line of a quoted cell", "h\n\"a\nb\r\nc\x80\"\n",
       "Line 4 of the file is not UTF-8 text. Save the CSV in UTF-8 encoding and import it again."},
      {"a sequence cut off by the cell's end", "h\n\xD0,x\n",
       "Line 2 of the file is not UTF-8 text. Save the CSV in UTF-8 encoding and import it again."},
      {"an overlong form", "h\n\xC0\xAF\n",
       "Line 2 of the file is not UTF-8 text. Save the CSV in UTF-8 encoding and import it again."},
      {"a surrogate", "h\n\xED\xA0\x80\n",
       "Line 2 of the file is not UTF-8 text. Save the CSV in UTF-8 encoding and import it again."},
      {"an unclosed quote", "h\nok\n\"never\nclosed,\n",
       "The quoted cell that starts on line 3 of the file is never closed."},
      {"text after a closing quote", "h\n\"a\"b,c\n",
       "Line 2 of the file has text after a closing quote; only a comma or the end of the line may follow it."},
      {"a record over the byte limit", "h\n" + long_cell + "\n",
       "Line 2 of the file starts a record too long for a CSV export of entries."},
      {"a quoted record over the byte limit", "h\n\"" + long_cell + "\"\n",
       "Line 2 of the file starts a record too long for a CSV export of entries."},
      {"more fields than any export has", many_fields + "\n",
       "Line 2 of the file starts a record too long for a CSV export of entries."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto records = read_all(c.bytes);
    ASSERT_FALSE(records);
    EXPECT_EQ(records.error().text(), c.error);
  }
  // Nothing has to be undone after this switch, as TearDown sets Russian anyway.
  state::set_message_language(state::Language::russian);
  EXPECT_EQ(read_all("x\n\xFF\n").error().text(),
            "Строка 2 файла не в кодировке UTF-8. Сохраните CSV в кодировке UTF-8 и повторите импорт.");
}

}  // namespace
}  // namespace th::exchange
