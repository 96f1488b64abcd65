// The one-pass pull page reader beside the record reader: the same page where it reads one, none where it must not.
#include "records/pull_page_reader.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "records/json/json.hpp"
#include "records/json/json_reader.hpp"
#include "records/pull_fields.hpp"

namespace th::records {
namespace {

// A page as our server writes it: keys in byte order, the "version" of
// references that no record reads, settings without the keys the server lacks.
constexpr std::string_view kServerPage =
    R"({"clients":[{"archived":false,"color":null,"deleted_at":null,"id":"c1","name":"ACME","updated_at":)"
    R"("2025-03-01T10:00:00+00:00","version":1,"workspace_id":"w1"}],"has_more":true,"projects":[{"archived":)"
    R"(true,"billable_default":true,"budget":1000.0,"client_id":"c1","color":"#00f","currency":"EUR",)"
    R"("deleted_at":null,"hourly_rate":25.0,"id":"p1","name":"Site","updated_at":"2025-03-01T10:00:00.5+00:00",)"
    R"("version":1,"workspace_id":"w1"}],"revision":42,"server_time":"2025-03-20T18:00:01+00:00","tags":[{)"
    R"("archived":false,"color":"#f00","deleted_at":"2025-03-02T00:00:00+00:00","id":"t1","name":"urgent",)"
    R"("updated_at":"2025-03-02T00:00:00+00:00","version":1,"workspace_id":"w1"}],"time_entries":[{"archived":)"
    R"(false,"billable_rate":85.5,"billing_mode":"hourly","client_id":null,"client_ref_id":null,)"
    R"("continued_from_id":null,"created_by":"u2","currency":"EUR","deleted_at":null,"description":)"
    R"("Call with \"ACME\"\nfollow-up \u00e9\ud83d\ude00","end_time":"2025-03-10T10:45:30+00:00",)"
    R"("fix_request_text":null,"fix_requested":true,"fix_requested_by":"u3","id":"e1","is_billable":true,)"
    R"("is_running":false,"project_id":"p1","split_from_id":null,"start_time":"2025-03-10T09:15:00+00:00",)"
    R"("tags":["t1","t2"],"task":"Планирование","updated_at":"2025-03-20T18:00:00.123+00:00","version":3,)"
    R"("workspace_id":"w1"},{"archived":false,"billable_rate":null,"id":"e2","is_billable":false,)"
    R"("is_running":true,"start_time":"2025-03-11T09:00:00+00:00","tags":[],"task":"","version":1}],)"
    R"("user_settings":[{"autotracking_action":"ask","autotracking_enabled":false,"billing_mode":"hourly",)"
    R"("currency":"EUR","date_format":"YYYY-MM-DD","default_hourly_rate":null,"default_project_id":null,)"
    R"("filter_list_limit":10,"idle_action":"ask","idle_detection_enabled":true,"idle_threshold_min":5,)"
    R"("language":"ru","theme":"dark","time_format":"24h","updated_at":"2025-03-03T00:00:00+00:00",)"
    R"("week_start":"monday"}]})";

// The record reader's answer in one comparable text: the page's own text, or the error with its place.
std::string outcome_of(const Result<PullResponse>& page) {
  if (page) return "page " + json::record_text(*page);
  return "error " + page.error().text() + " at " + std::to_string(json::last_text_failure().offset);
}

// Holds both readers to the rule: where the one pass gives a page, it is the
// record reader's; where it gives none, the public reader still answers as
// the record reader does. Returns whether the one pass took the text.
bool check_both(std::string_view text) {
  const std::optional<PullResponse> one_pass = read_plain_pull_page(text);
  const std::string from_tree = outcome_of(read_pull_page_from_tree(text));
  if (one_pass) {
    EXPECT_EQ("page " + json::record_text(*one_pass), from_tree);
    auto tree_page = read_pull_page_from_tree(text);
    if (tree_page) {
      EXPECT_EQ(*one_pass, *tree_page);  // the settings' absent keys too, which the text does not show
    }
  }
  EXPECT_EQ(outcome_of(pull_response_from_json_text(text)), from_tree);
  return one_pass.has_value();
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(PullPageReader, ReadsThePlainFormAsTheRecordReaderDoes) {
  const std::string deep = nested(300);
  PullResponse written;
  RemoteEntry& entry = written.time_entries.emplace_back();
  entry.id = "e1";
  entry.start_time = "s";
  entry.version = 2;
  entry.tags = {"t"};
  written.user_settings.emplace_back();
  const std::string entry_field_order = json::record_text(written);
  struct Case {
    std::string_view name;
    std::string text;
  } cases[] = {
      {"the server's own page", std::string(kServerPage)},
      {"an empty object", "{}"},
      {"white space around every token", " {\n \"revision\" : 7 ,\t\"has_more\" : false } \n"},
      {"records in field order", entry_field_order},
      {"empty lists and nulls", R"({"clients":[],"revision":null,"server_time":null,"user_settings":[]})"},
      {"unknown keys, repeated, holding containers",
       R"({"x":{"a":[1,{"b":null}]},"x":2,"tags":[{"id":"t","x":[[{}]],"x":"again"}]})"},
      {"unknown values nested far beyond the reading limit",
       R"({"x":)" + deep + R"(,"clients":[{"id":"c","y":)" + deep + "}]}"},
      {"integers where numbers are read",
       R"({"projects":[{"id":"p","hourly_rate":25,"budget":18446744073709551615}]})"},
      {"negative and largest versions", R"({"time_entries":[{"id":"e","start_time":"s","version":-5},)"
                                        R"({"id":"f","start_time":"s","version":9223372036854775807}]})"},
      {"settings carrying only some keys", R"({"user_settings":[{"theme":"dark","default_tag_ids":["a","b"]},{}]})"},
      {"escaped keys that name fields", R"({"time_\u0065ntries":[{"\u0069d":"e","start_time":"s"}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(check_both(c.text));
  }
}

TEST(PullPageReader, LeavesEveryOtherFormToTheRecordReader) {
  struct Case {
    std::string_view name;
    std::string text;
  } cases[] = {
      // Forms the record reader accepts.
      {"the page as an array", R"([[],[],[],[],[],"t",1,true])"},
      {"a record as an array", R"({"clients":[["c1"]]})"},
      // Forms it refuses, each with its own message.
      {"a repeated id", R"({"time_entries":[{"id":"e","id":"f","start_time":"s"}]})"},
      {"a repeated list", R"({"clients":[],"clients":[]})"},
      {"a missing id", R"({"time_entries":[{"start_time":"s"}]})"},
      {"a missing start", R"({"time_entries":[{"id":"e"}]})"},
      {"a version past 64 bits", R"({"time_entries":[{"id":"e","start_time":"s","version":18446744073709551615}]})"},
      {"a fractional version", R"({"time_entries":[{"id":"e","start_time":"s","version":2.5}]})"},
      {"a tag that is no text", R"({"time_entries":[{"id":"e","start_time":"s","tags":["a",1]}]})"},
      {"null tags", R"({"time_entries":[{"id":"e","start_time":"s","tags":null}]})"},
      {"tags nested in tags", R"({"time_entries":[{"id":"e","start_time":"s","tags":[["a"]]}]})"},
      {"a null task", R"({"time_entries":[{"id":"e","start_time":"s","task":null}]})"},
      {"a number as a flag", R"({"has_more":1})"},
      {"a text revision", R"({"revision":"7"})"},
      {"settings as one object", R"({"user_settings":{}})"},
      {"a list holding a scalar", R"({"tags":[null]})"},
      {"a record where a text goes", R"({"clients":[{"id":{"x":1}}]})"},
      {"null as the page", "null"},
      {"a second document", "{} {}"},
      {"a text cut short", std::string(kServerPage.substr(0, kServerPage.size() / 2))},
      {"an empty body", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(check_both(c.text));
  }
}

// Pages made up at random over the records' own field tables, so a field
// added to a table is generated too; every member type needs a rule below.
class PageMaker {
 public:
  explicit PageMaker(std::uint32_t seed) : random_(seed) {}

  PullResponse page() {
    PullResponse page;
    records(page.clients, kRemoteRefFields);
    records(page.projects, kRemoteRefFields);
    records(page.tags, kRemoteRefFields);
    records(page.time_entries, kRemoteEntryFields);
    records(page.user_settings, kRemoteSettingsFields);
    fill(page.server_time);
    fill(page.revision);
    fill(page.has_more);
    fill(page.visibility_reset);
    return page;
  }

  // The text with some keys that may be left out removed from its records.
  std::string with_keys_left_out(const std::string& text) {
    json::Value value = *json::parse(text);
    for (const char* list : {"clients", "projects", "tags", "time_entries", "user_settings"}) {
      if (!value.contains(list)) continue;
      for (json::Value& record : value[list]) {
        std::vector<std::string> keys;
        for (const auto& [key, member] : record.items()) {
          if (key != "id" && key != "start_time" && chance(4)) keys.push_back(key);
        }
        for (const std::string& key : keys) record.erase(key);
      }
    }
    return json::write(value);
  }

 private:
  bool chance(unsigned in) { return random_() % in == 0; }

  std::string text() {
    static const std::string kTexts[] = {
        "",
        "0190a1b2-c3d4-7e5f-8a9b-000000000042",
        "2025-03-20T18:00:00.123+00:00",
        "Планирование спринта",
        "Call with \"ACME\"\nfollow-up\t\\",
        "emoji \xF0\x9F\x98\x80 and \x7F",
        "a/b</script>",
    };
    return kTexts[random_() % std::size(kTexts)];
  }

  void fill(std::string& out) { out = text(); }
  void fill(std::optional<std::string>& out) { out = chance(3) ? std::nullopt : std::optional(text()); }
  void fill(bool& out) { out = chance(2); }
  void fill(std::int64_t& out) {
    static constexpr std::int64_t kNumbers[] = {
        0, 1, -5, 42, 1000000007, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()};
    out = kNumbers[random_() % std::size(kNumbers)];
  }
  void fill(std::optional<std::int64_t>& out) {
    std::int64_t number = 0;
    fill(number);
    out = chance(3) ? std::nullopt : std::optional(number);
  }
  void fill(std::optional<double>& out) {
    static constexpr double kNumbers[] = {0.0, 25.0, 85.5, -0.125, 1e-7, 1234567.891, 1e300};
    out = chance(3) ? std::nullopt : std::optional(kNumbers[random_() % std::size(kNumbers)]);
  }
  void fill(std::vector<std::string>& out) {
    out.clear();
    for (unsigned n = random_() % 4; n > 0; --n) out.push_back(text());
  }

  template <class Record, class Table>
  void records(std::vector<Record>& list, const Table& table) {
    for (unsigned n = random_() % 4; n > 0; --n) {
      Record& record = list.emplace_back();
      std::apply([&](const auto&... each) { (fill(record.*each.member), ...); }, table);
    }
  }

  std::mt19937 random_;
};

// The same generated page in the forms a server may send it: the records'
// field order, keys in byte order at every depth, and with keys left out.
TEST(PullPageReader, GeneratedPagesReadAlikeInBothReaders) {
  PageMaker maker(20251224);
  int taken = 0;
  for (int round = 0; round < 300; ++round) {
    const std::string field_order = json::record_text(maker.page());
    const std::string forms[] = {field_order, json::write(*json::parse(field_order)),
                                 maker.with_keys_left_out(field_order)};
    for (const std::string& text : forms) {
      SCOPED_TRACE(text);
      taken += check_both(text) ? 1 : 0;
    }
    if (HasFailure()) break;
  }
  EXPECT_EQ(taken, 900) << "every generated page is in the plain form";
}

// Damaged copies of the server's page: one byte changed, dropped or doubled
// at a time, so every step of the one pass meets the unexpected somewhere.
TEST(PullPageReader, DamagedPagesReadAsTheRecordReaderReadsThem) {
  std::mt19937 random(20250320);
  const std::string page(kServerPage);
  constexpr std::string_view kBytes = "{}[]\",:0-1.e tfnu\\";
  int taken = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = page;
    const std::size_t at = random() % text.size();
    switch (round % 3) {
      case 0: text[at] = kBytes[random() % kBytes.size()]; break;
      case 1: text.erase(at, 1); break;
      default: text.insert(at, 1, text[at]); break;
    }
    SCOPED_TRACE(text);
    taken += check_both(text) ? 1 : 0;
    if (HasFailure()) break;
  }
  EXPECT_GT(taken, 0);  // some damage leaves a plain page, which the one pass must read alike
}

}  // namespace
}  // namespace th::records
