// A year of mixed entries (three currencies, Cyrillic, emoji, CJK, Hebrew, long texts) exported as a user would: both PDFs and the workbook.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <cmath>
#include <regex>
#include <set>

#include "exchange/report_export.hpp"
#include "exchange/tests/exchange_fixture.hpp"
#include "exchange/tests/unzip.hpp"
#include "state/messages.hpp"

namespace th::exchange::testing {
namespace {

// Builds a store holding a year of entries, exports it through the same calls for PDF and XLSX,
// and reads the finished files back from outside. SetUp writes the entries and, beside them, adds
// up the expected payments per currency in cents_. One test turns both PDFs into text with
// pdftotext and looks for those sums; the other unzips the workbook and measures its sheet XML
// with regular expressions. Both write into out_, which TearDown can copy elsewhere for viewing.
std::string shell_output(const std::string& command) {
  std::string out;
  // Errors are merged into the output, so a message from a failing command ends up in the returned
  // text.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// Integer arithmetic keeps the cents exact, and the padding keeps two decimals: 12305 gives
// 123.05, not 123.5. Expects a non-negative amount.
std::string cents_text(std::int64_t cents) {
  return std::to_string(cents / 100) + "." + (cents % 100 < 10 ? "0" : "") + std::to_string(cents % 100);
}

// GoogleTest makes a new fixture for each test, so the whole year is rebuilt and cents_ starts
// empty every time.
class YearExportsTest : public ExchangeTest {
 protected:
  void SetUp() override {
    ExchangeTest::SetUp();
    state::set_message_language(state::Language::russian);
    sign_in(std::string(kUser));
    out_ = dir_ / "out";
    fs::create_directory(out_);
    add_client("c1", "ООО «Ромашка»");
    add_client("c2", "Globex Corporation International Holdings Limited");
    // Four emoji joined by U+200D: seven code points that a capable font draws as one picture.
    add_client("c3", "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466 Семейный бизнес");
    add_client("c4", "漢字テスト株式会社");
    add_client("c5", "שלום בע״מ");
    add_project("p1", "Сайт 2.0", 2500, std::nullopt, std::string("RUB"));
    add_project("p2", "Mobile app 🚀", 95, std::nullopt, std::string("USD"));
    add_project("p3", "Beratung und Begleitung über das ganze Jahr", 120, std::nullopt, std::string("EUR"));
    add_tag("t1", "срочно", std::string("#ef4444"));
    add_tag("t2", "очень-длинный-тег-без-пробелов-который-не-помещается", std::string("#3b82f6"));
    // Each row repeats the rate and currency its project was given above, so an entry never
    // disagrees with its project. Projects p1 and p2 each serve two clients.
    const struct {
      const char* project;
      const char* client;
      const char* currency;
      double rate;
    } work[] = {{"p1", "c1", "RUB", 2500},
                {"p2", "c2", "USD", 95},
                {"p3", "c3", "EUR", 120},
                {"p1", "c4", "RUB", 2500},
                {"p2", "c5", "USD", 95}};
    // Picked by n % 4: no text, a CRLF line break inside the text, a word with no space to wrap
    // at, and an emoji with a skin tone modifier.
    const std::string descriptions[] = {
        "",
        "Обсудили макеты главной страницы, согласовали сроки.\r\nСледующий шаг: прототип и тексты.",
        "Очень-длинное-слово-без-единого-пробела-которое-никак-не-помещается-в-колонку-описания",
        "👍🏽 ok",
    };
    // 2024, every weekday: three entries a day.
    int n = 0;
    // The end is exclusive. 2024 has 262 weekdays, which makes 786 entries.
    for (std::chrono::sys_days day = std::chrono::sys_days{std::chrono::year{2024} / 1 / 1};
         day < std::chrono::sys_days{std::chrono::year{2025} / 1 / 1}; day += std::chrono::days{1}) {
      const std::chrono::weekday weekday{day};
      if (weekday == std::chrono::Saturday || weekday == std::chrono::Sunday) continue;
      const std::string date = records::date_text(std::chrono::year_month_day{day});
      // n runs on across days, so the cycles of 5, 4, 7 and 6 below drift against each other and
      // mix clients, texts, tags and billing.
      for (int k = 0; k < 3; ++k, ++n) {
        const auto& w = work[n % 5];
        const int start_hour = 7 + 3 * k;
        // Gives 30 to 179 minutes. Starts are three hours apart (7, 10 and 13 o'clock), so entries
        // never overlap or cross midnight UTC.
        const int minutes = 30 + (n * 37) % 150;
        const auto start = std::chrono::sys_days{day} + std::chrono::hours{start_hour};
        const auto end = start + std::chrono::minutes{minutes};
        add_entry({.id = "e" + std::to_string(n),
                   .start = records::timestamp_text(records::Instant{start}),
                   .end = records::timestamp_text(records::Instant{end}),
                   .task = n % 7 == 0 ? "Созвон с клиентом — " + std::to_string(2000 + n) : "Разработка отчёта",
                   .project = std::string(w.project),
                   .client = std::string(w.client),
                   .tags = n % 4 == 0 ? std::vector<std::string>{"t1", "t2"} : std::vector<std::string>{"t1"},
                   .billable = n % 6 != 5,
                   .rate = w.rate,
                   .currency = std::string(w.currency),
                   .description = descriptions[n % 4]});
        if (n % 6 != 5) {
          // Each entry is rounded to the cent before it is added, so the total is a sum of rounded
          // amounts. For n = 1, 95 an hour for 67 minutes is 106.083…, which adds 10608 cents.
          cents_[w.currency] += std::llround(std::round(w.rate * minutes / 60.0 * 100));
        }
      }
    }
  }

  void TearDown() override {
    // The variable must name an existing directory, since copy_file does not create one. Copying
    // goes before the base teardown, so it does not depend on what that does to dir_.
    if (const char* keep = std::getenv("TH_KEEP_EXPORTS")) {
      for (const auto& file : fs::directory_iterator(out_))
        fs::copy_file(file, fs::path(keep) / file.path().filename(), fs::copy_options::overwrite_existing);
    }
    ExchangeTest::TearDown();
  }

  // The file extension follows the format, and the tests open the result by that name. The preset
  // has to resolve to 2024, the year SetUp fills, for the totals to match.
  DashboardRequest dashboard(const std::string& format) {
    DashboardRequest r;
    r.report.user_id = kUser;
    r.report.preset = "last_year";
    r.report.grouping = "month";
    r.format = format;
    r.path = (out_ / ("dashboard." + format)).string();
    r.metric = "payment";
    return r;
  }

  fs::path out_;
  // Currency to expected payments in cents, billable entries only.
  std::map<std::string, std::int64_t> cents_;
};

// Every total of payments is one line per currency, each to the cent of the store.
TEST_F(YearExportsTest, PaymentTotalsStandPerCurrencyInBothPdfs) {
  ASSERT_EQ(cents_.size(), 3u);
  ASSERT_TRUE(as_text(export_dashboard(*state_, dashboard("pdf"))));
  ExportRequest entries;
  entries.user_id = kUser;
  entries.format = "pdf";
  entries.preset = "last_year";
  entries.path = (out_ / "entries.pdf").string();
  ASSERT_TRUE(as_text(export_report(*state_, entries)));

  // The final dash sends the text to standard output, and -layout keeps what stands on one line of
  // the page together, so an amount stays next to its currency.
  const std::string dashboard_text = shell_output("pdftotext -layout '" + (out_ / "dashboard.pdf").string() + "' -");
  const std::string entries_text = shell_output("pdftotext -layout '" + (out_ / "entries.pdf").string() + "' -");
  for (const auto& [currency, cents] : cents_) {
    SCOPED_TRACE(currency);
    const std::string amount = cents_text(cents) + " " + currency;
    EXPECT_NE(dashboard_text.find(amount), std::string::npos) << amount;
    EXPECT_NE(entries_text.find(amount), std::string::npos) << amount;
  }
  // Nowhere a sum of all three.
  std::int64_t all = 0;
  for (const auto& [currency, cents] : cents_) all += cents;
  // Searched without a currency, so a mixed sum is caught whatever label follows it. The searches
  // above must succeed too, so an empty text cannot pass this test.
  EXPECT_EQ(dashboard_text.find(cents_text(all)), std::string::npos);
  EXPECT_EQ(entries_text.find(cents_text(all)), std::string::npos);
}

// Every sheet's columns are as wide as their longest value, so no number
// shows as "###" and no label is hidden under the next column.
TEST_F(YearExportsTest, WorkbookColumnsFitTheirLongestValue) {
  ASSERT_TRUE(as_text(export_dashboard(*state_, dashboard("xlsx"))));
  const auto members = unzip_all(out_ / "dashboard.xlsx");
  std::vector<std::string> shared;
  // The streamed workbook writes its texts inline; a shared table is read when there is one.
  if (members.contains("xl/sharedStrings.xml")) {
    const std::string& strings = members.at("xl/sharedStrings.xml");
    const std::regex item(R"re(<si><t[^>]*>([^<]*)</t></si>)re");
    for (auto it = std::sregex_iterator(strings.begin(), strings.end(), item); it != std::sregex_iterator(); ++it) {
      // Order matters: a cell of type "s" holds a zero-based index into this list.
      shared.push_back((*it)[1]);
    }
  }
  // Counts code points by leaving out UTF-8 continuation bytes: "Сайт" is eight bytes but four
  // characters.
  const auto characters = [](const std::string& text) {
    std::size_t count = 0;
    for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
  };
  const std::regex column(R"re(<col min="([0-9]+)" max="([0-9]+)" width="([0-9.]+)")re");
  // Groups: column letters, style, shared-text mark, value. The style and the mark are optional,
  // and whether they matched decides below how the value is read.
  const std::regex cell(R"re(<c r="([A-Z]+)[0-9]+"( s="[0-9]+")?( t="s")?><v>([^<]*)</v></c>)re");
  const std::regex inline_text(
      R"re(<c r="([A-Z]+)[0-9]+"(?: s="[0-9]+")? t="inlineStr"><is><t[^>]*>([^<]*)</t></is></c>)re");
  std::size_t sheets = 0;
  for (const auto& [name, xml] : members) {
    if (!name.starts_with("xl/worksheets/sheet")) continue;
    SCOPED_TRACE(name);
    ++sheets;
    std::map<int, double> widths;
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), column); it != std::sregex_iterator(); ++it) {
      // One col element may cover a range: min 2 and max 4 set the same width for columns 2, 3 and
      // 4.
      for (int c = std::stoi((*it)[1]); c <= std::stoi((*it)[2]); ++c) widths[c] = std::stod((*it)[3]);
    }
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), cell); it != std::sregex_iterator(); ++it) {
      const std::string letters = (*it)[1];
      // Column letters to a number counted from 1, for one or two letters: C is 3, AB is 1 * 26 +
      // 2 = 28.
      const int col = letters.size() == 1 ? letters[0] - 'A' + 1 : (letters[0] - 'A' + 1) * 26 + letters[1] - 'A' + 1;
      std::string value = (*it)[4];
      if ((*it)[3].matched) value = shared.at(std::stoul(value));
      // A number in the "0.00" format shows two decimals.
      if ((*it)[2].matched && !(*it)[3].matched) {
        char buffer[64];
        // Any styled cell that is not shared text is measured this way: 1250 becomes "1250.00",
        // seven characters instead of four.
        std::snprintf(buffer, sizeof buffer, "%.2f", std::stod(value));
        value = buffer;
      }
      // Checked first because widths[col] would insert a zero width for a column the sheet does
      // not declare.
      ASSERT_TRUE(widths.contains(col)) << letters << " " << value;
      // Longer values are held to 78 only: a text of 100 characters passes in a column 78 wide.
      EXPECT_GE(widths[col], static_cast<double>(std::min<std::size_t>(characters(value), 78)))
          << letters << " " << value;
    }
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), inline_text); it != std::sregex_iterator(); ++it) {
      const std::string letters = (*it)[1];
      const int col = letters.size() == 1 ? letters[0] - 'A' + 1 : (letters[0] - 'A' + 1) * 26 + letters[1] - 'A' + 1;
      ASSERT_TRUE(widths.contains(col)) << letters << " " << (*it)[2];
      EXPECT_GE(widths[col], static_cast<double>(std::min<std::size_t>(characters((*it)[2]), 78)))
          << letters << " " << (*it)[2];
    }
  }
  // Also keeps the test from passing on nothing: if no member name matched the prefix, the loop
  // would check no cell.
  EXPECT_EQ(sheets, 10u);
}

}  // namespace
}  // namespace th::exchange::testing
