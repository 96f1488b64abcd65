// JSON parse benchmark: a pull page of N time entries parsed by each parse product, in bytes per second.
//
//   json_bench [--rows N]   (default 10000)
//
// The page is written by the records' own writer, so it has the shape and
// sizes of a real pull answer (ids, times, descriptions, some non-ASCII and
// escaped text). Each row parses the same text: the parser alone into a sink
// that keeps nothing, the reader's text tree, the page record read from the
// text in one pass and over the text tree, and a Value tree; then, over the
// same page with its keys in byte order (as push bodies and pull pages are
// written), a Value built from the text tree (as a record's free-form member
// is read), a Value tree and the page record, and a push body of the same
// entries through the parser alone. Under callgrind the first row's cost
// divided by the bytes is the parser's instructions per byte.
//
// Built where simdjson is installed (it is no dependency of the program), the
// same texts are read with its On-Demand reader as well: the page record by
// the same field tables and plain-form rules as the one pass (checked equal
// to it first), and every value of the page and the push body visited.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#if TH_HAVE_SIMDJSON
#include <simdjson.h>
#endif

#include "bench/bench_support.hpp"
#include "records/json/json.hpp"
#include "records/json/json_reader.hpp"
#include "records/json/sax.hpp"          // the parser itself, measured apart from what it builds
#include "records/pull_fields.hpp"       // the field tables, for the page read with simdjson
#include "records/pull_page_reader.hpp"  // the record reader over the tree, beside the one pass
#include "records/wire.hpp"

namespace {

using namespace th;
using namespace th::bench;

std::string page_text(long long rows) {
  records::PullResponse page;
  page.time_entries.reserve(static_cast<std::size_t>(rows));
  for (long long i = 0; i < rows; ++i) {
    records::RemoteEntry entry;
    const std::string n = integer(i);
    entry.id = "0190a1b2-c3d4-7e5f-8a9b-" + std::string(12 - n.size(), '0') + n;
    entry.workspace_id = "0190a1b2-0000-7000-8000-000000000001";
    entry.project_id = "0190a1b2-0000-7000-8000-0000000000" + integer(10 + i % 50);
    entry.task = i % 3 == 0 ? "Code review" : "Планирование спринта";
    entry.description = i % 7 == 0 ? "Call with \"ACME\"\nfollow-up" : "Working on the sync speed, part " + n;
    entry.start_time = "2025-03-" + integer(10 + i % 18) + "T09:15:00+00:00";
    entry.end_time = "2025-03-" + integer(10 + i % 18) + "T10:45:30+00:00";
    entry.is_billable = i % 2 == 0;
    entry.billable_rate = i % 2 == 0 ? std::optional<double>(85.5) : std::nullopt;
    entry.currency = "EUR";
    entry.version = i + 1;
    entry.updated_at = "2025-03-20T18:00:00.123+00:00";
    entry.tags = {"0190a1b2-0000-7000-8000-0000000000a1", "0190a1b2-0000-7000-8000-0000000000a2"};
    page.time_entries.push_back(std::move(entry));
  }
  page.server_time = "2025-03-20T18:00:01+00:00";
  page.revision = rows;
  return json::record_text(page);
}

// Keeps nothing: what is left is the parser's own work.
struct NullSink {
  std::size_t events = 0;
  bool scalar(json::Value&&, std::size_t) { return ++events != 0; }
  bool string(std::string_view, std::size_t) { return ++events != 0; }
  bool open(bool, std::size_t) { return ++events != 0; }
  bool close(std::size_t) { return ++events != 0; }
  bool key(std::string_view, std::size_t) { return ++events != 0; }
  std::optional<std::string> stop_message() const { return std::nullopt; }
};

void row(const char* name, double seconds, std::size_t bytes) {
  std::printf("%-58s %8s MB/s\n", name, number(static_cast<double>(bytes) / seconds / 1e6, 1).c_str());
}

// The page's entries as a desktop pushes them: each an operation whose
// payload is the entry, keys in byte order at every depth.
std::string push_body_text(const std::string& page) {
  json::Value entries = json::Value::array();
  std::int64_t id = 0;
  json::Value value = must(json::parse(page), "Value tree");
  for (json::Value& entry : value["time_entries"]) {
    entries.push_back(json::Value{{"action", "update"},
                                  {"entity_type", "time_entry"},
                                  {"id", std::to_string(++id)},
                                  {"payload", std::move(entry)}});
  }
  return json::write(json::Value{{"client_id", "device-1"}, {"entries", std::move(entries)}});
}

#if TH_HAVE_SIMDJSON
// The same page read with simdjson's On-Demand reader, measured in the
// one-pass reader's place: the page record filled by the same field tables,
// with the same plain-form rules (every known key once, each value of its
// field's kind, the required fields present); none for any other form.
namespace on_demand {

namespace od = simdjson::ondemand;

// Whether the whole text was read: 3.0 has no at_end() on a document, but
// its place past the last token reads as out of bounds.
bool at_end(od::document& document) { return document.current_location().error() == simdjson::OUT_OF_BOUNDS; }

bool take(od::value value, std::string& out) {
  std::string_view text;
  if (value.get_string().get(text)) return false;
  out.assign(text);
  return true;
}

bool take(od::value value, std::optional<std::string>& out) {
  od::json_type type;
  if (value.type().get(type)) return false;
  if (type == od::json_type::null) {
    out.reset();
    return true;
  }
  std::string_view text;
  if (value.get_string().get(text)) return false;
  out.emplace(text);
  return true;
}

bool take(od::value value, bool& out) { return !value.get_bool().get(out); }

bool take(od::value value, std::int64_t& out) {
  od::number_type type;
  if (value.get_number_type().get(type) || type == od::number_type::floating_point_number) return false;
  return !value.get_int64().get(out);
}

bool take(od::value value, std::optional<std::int64_t>& out) {
  od::json_type type;
  if (value.type().get(type)) return false;
  if (type == od::json_type::null) {
    out.reset();
    return true;
  }
  std::int64_t number = 0;
  if (!take(value, number)) return false;
  out = number;
  return true;
}

bool take(od::value value, std::optional<double>& out) {
  od::json_type type;
  if (value.type().get(type)) return false;
  if (type == od::json_type::null) {
    out.reset();
    return true;
  }
  double number = 0;
  if (value.get_double().get(number)) return false;
  out = number;
  return true;
}

bool take(od::value value, std::vector<std::string>& out) {
  od::array list;
  if (value.get_array().get(list)) return false;
  out.clear();
  for (auto element : list) {
    std::string_view text;
    if (element.get_string().get(text)) return false;
    out.emplace_back(text);
  }
  return true;
}

// A record table's keys with the one pass's look-up: the field after the
// last one read, in byte order and in table order, is tried first.
template <auto& Table>
struct Keys {
  static constexpr std::size_t kSize = std::tuple_size_v<std::remove_cvref_t<decltype(Table)>>;
  std::array<std::string_view, kSize> names{};
  std::array<std::size_t, kSize> next_sorted{};
  std::size_t first_sorted = 0;
  std::uint64_t required = 0;

  Keys() {
    std::size_t i = 0;
    std::apply(
        [&](const auto&... each) {
          ((names[i] = each.key, required |= each.presence == json::Presence::required ? std::uint64_t{1} << i : 0,
            ++i),
           ...);
        },
        Table);
    std::array<std::size_t, kSize> sorted{};
    for (std::size_t k = 0; k < kSize; ++k) sorted[k] = k;
    std::sort(sorted.begin(), sorted.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
    first_sorted = sorted[0];
    for (std::size_t k = 0; k < kSize; ++k) next_sorted[sorted[k]] = k + 1 < kSize ? sorted[k + 1] : 0;
  }

  std::size_t find(std::string_view key, std::size_t last) const {
    const std::size_t sorted_guess = last == kSize ? first_sorted : next_sorted[last];
    if (names[sorted_guess] == key) return sorted_guess;
    const std::size_t order_guess = last == kSize ? 0 : last + 1;
    if (order_guess < kSize && names[order_guess] == key) return order_guess;
    for (std::size_t i = 0; i < kSize; ++i) {
      if (names[i] == key) return i;
    }
    return kSize;
  }
};

// The member's key as it stands in the text when it holds no escape, which
// saves simdjson's copy; else unescaped.
bool key_of(od::field& member, std::string_view& key) {
  const char* start = member.key().raw();
  for (const char* at = start;; ++at) {
    if (*at == '"') {
      key = std::string_view(start, static_cast<std::size_t>(at - start));
      return true;
    }
    if (*at == '\\') return !member.unescaped_key().get(key);
  }
}

template <class Record, auto& Table>
bool record(od::value value, Record& out) {
  static const Keys<Table> keys;
  constexpr std::size_t kSize = Keys<Table>::kSize;
  od::object object;
  if (value.get_object().get(object)) return false;
  std::uint64_t seen = 0;
  std::size_t last = kSize;
  for (auto result : object) {
    od::field member;
    if (std::move(result).get(member)) return false;
    std::string_view key;
    if (!key_of(member, key)) return false;
    const std::size_t index = keys.find(key, last);
    if (index == kSize) continue;  // passed over unread
    const std::uint64_t bit = std::uint64_t{1} << index;
    if ((seen & bit) != 0) return false;
    seen |= bit;
    last = index;
    bool taken = false;
    std::size_t at = 0;
    std::apply(
        [&](const auto&... each) {
          ((at++ == index ? (taken = take(std::move(member).value(), out.*(each.member))) : false), ...);
        },
        Table);
    if (!taken) return false;
  }
  if ((seen & keys.required) != keys.required) return false;
  if constexpr (std::is_same_v<Record, records::RemoteSettings>) {
    out.absent.clear();
    for (std::size_t k = 0; k < kSize; ++k) {
      if ((seen & (std::uint64_t{1} << k)) == 0) out.absent.emplace_back(keys.names[k]);
    }
  }
  return true;
}

template <class Record, auto& Table>
bool list(od::value value, std::vector<Record>& out) {
  od::array items;
  if (value.get_array().get(items)) return false;
  for (auto item : items) {
    od::value element;
    if (item.get(element)) return false;
    if (!record<Record, Table>(element, out.emplace_back())) return false;
  }
  return true;
}

std::optional<records::PullResponse> page(od::parser& parser, const simdjson::padded_string& text) {
  namespace rd = records;
  records::PullResponse page;
  od::document document;
  if (parser.iterate(text).get(document)) return std::nullopt;
  od::object root;
  if (document.get_object().get(root)) return std::nullopt;
  std::uint32_t seen = 0;
  for (auto member : root) {
    std::string_view key;
    if (member.unescaped_key().get(key)) return std::nullopt;
    static constexpr std::string_view kKeys[] = {"clients",      "projects",      "tags",
                                                 "time_entries", "user_settings", "server_time",
                                                 "revision",     "has_more",      "visibility_reset"};
    std::uint32_t index = 0;
    while (index < std::size(kKeys) && kKeys[index] != key) ++index;
    if (index == std::size(kKeys)) continue;
    if ((seen & (1u << index)) != 0) return std::nullopt;
    seen |= 1u << index;
    od::value value;
    if (member.value().get(value)) return std::nullopt;
    bool taken = false;
    switch (index) {
      case 0: taken = list<records::RemoteRef, rd::kRemoteRefFields>(value, page.clients); break;
      case 1: taken = list<records::RemoteRef, rd::kRemoteRefFields>(value, page.projects); break;
      case 2: taken = list<records::RemoteRef, rd::kRemoteRefFields>(value, page.tags); break;
      case 3: taken = list<records::RemoteEntry, rd::kRemoteEntryFields>(value, page.time_entries); break;
      case 4: taken = list<records::RemoteSettings, rd::kRemoteSettingsFields>(value, page.user_settings); break;
      case 5: taken = take(value, page.server_time); break;
      case 6: taken = take(value, page.revision); break;
      case 7: taken = take(value, page.has_more); break;
      default: taken = take(value, page.visibility_reset); break;
    }
    if (!taken) return std::nullopt;
  }
  if (!at_end(document)) return std::nullopt;
  return page;
}

// Every value of the text visited, each string unescaped: the parser's own
// work with nothing built, beside our parser into a sink that keeps nothing.
std::size_t visit(od::value value) {
  od::json_type type;
  if (value.type().get(type)) die("simdjson: no value");
  std::size_t events = 1;
  switch (type) {
    case od::json_type::object:
      for (auto member : value.get_object()) {
        std::string_view key;
        od::value inner;
        if (member.unescaped_key().get(key) || member.value().get(inner)) die("simdjson: bad member");
        events += 1 + visit(inner);
      }
      break;
    case od::json_type::array:
      for (auto element : value.get_array()) {
        od::value inner;
        if (element.get(inner)) die("simdjson: bad element");
        events += visit(inner);
      }
      break;
    case od::json_type::string: {
      std::string_view text;
      if (value.get_string().get(text)) die("simdjson: bad string");
      break;
    }
    case od::json_type::number: {
      od::number number;
      if (value.get_number().get(number)) die("simdjson: bad number");
      break;
    }
    case od::json_type::boolean: {
      bool flag = false;
      if (value.get_bool().get(flag)) die("simdjson: bad boolean");
      break;
    }
    case od::json_type::null: {
      bool null = false;
      if (value.is_null().get(null) || !null) die("simdjson: bad null");
      break;
    }
  }
  return events;
}

std::size_t visit_all(od::parser& parser, const simdjson::padded_string& text) {
  od::document document;
  if (parser.iterate(text).get(document)) die("simdjson: the text does not parse");
  od::value root;
  if (document.get_value().get(root)) die("simdjson: no root");
  const std::size_t events = visit(root);
  if (!at_end(document)) die("simdjson: text after the root");
  return events;
}

}  // namespace on_demand
#endif

}  // namespace

int main(int argc, char** argv) {
  program_name = "json_bench";
  const long long rows = rows_argument(argc, argv, 10000, 1);
  const std::string text = page_text(rows);
  std::printf("json_bench: a pull page of %lld entries, %zu bytes\n", rows, text.size());
  constexpr int kRepeats = 5;
  row("parser alone",
      best_of(kRepeats,
              [&] {
                NullSink sink;
                if (json::run_sax(text, sink)) die("the page does not parse");
              }),
      text.size());
  row("text tree (TextDocument::parse)", best_of(kRepeats, [&] { must(json::TextDocument::parse(text), "text tree"); }),
      text.size());
  row("page record (pull_response_from_json_text)",
      best_of(kRepeats, [&] { must(records::pull_response_from_json_text(text), "page record"); }), text.size());
  row("page record over the text tree",
      best_of(kRepeats, [&] { must(records::read_pull_page_from_tree(text), "page record from the tree"); }),
      text.size());
  row("Value tree (json::parse)", best_of(kRepeats, [&] { must(json::parse(text), "Value tree"); }), text.size());
  // Push bodies go out with their keys in byte order; a record's free-form
  // member is read out of the text tree as a Value.
  const std::string sorted = json::write(must(json::parse(text), "Value tree"));
  row("sorted keys: Value built from the tree",
      best_of(kRepeats,
              [&] {
                json::TextDocument document = must(json::TextDocument::parse(sorted), "text tree");
                must(document.root().to_value(), "Value from the tree");
              }),
      sorted.size());
  row("sorted keys: Value tree (json::parse)", best_of(kRepeats, [&] { must(json::parse(sorted), "Value tree"); }),
      sorted.size());
  // Our server writes its pull pages in that order too.
  row("sorted keys: page record",
      best_of(kRepeats, [&] { must(records::pull_response_from_json_text(sorted), "page record"); }), sorted.size());
  row("sorted keys: page record, the one pass alone",
      best_of(kRepeats,
              [&] {
                if (!records::read_plain_pull_page(sorted)) die("the one pass does not take the page");
              }),
      sorted.size());
  // The server's push reader builds its list of values over the parser's events.
  const std::string push = push_body_text(text);
  std::printf("a push body of the same entries: %zu bytes\n", push.size());
  row("push body: parser alone",
      best_of(kRepeats,
              [&] {
                NullSink sink;
                if (json::run_sax(push, sink)) die("the push body does not parse");
              }),
      push.size());
#if TH_HAVE_SIMDJSON
  simdjson::ondemand::parser parser;
  for (const std::string* page : {&text, &sorted}) {
    const std::optional<records::PullResponse> theirs = on_demand::page(parser, simdjson::padded_string(*page));
    const std::optional<records::PullResponse> ours = records::read_plain_pull_page(*page);
    if (!theirs || !ours || !(*theirs == *ours)) die("simdjson's page record differs from the one pass's");
  }
  // The answer's text is a std::string; simdjson needs padding past its end,
  // so each read copies it unless the body is received into a padded buffer.
  row("simdjson: every value visited",
      best_of(kRepeats, [&] { on_demand::visit_all(parser, simdjson::padded_string(text)); }), text.size());
  row("simdjson: sorted keys: page record",
      best_of(kRepeats,
              [&] {
                if (!on_demand::page(parser, simdjson::padded_string(sorted))) die("simdjson does not take the page");
              }),
      sorted.size());
  const simdjson::padded_string padded_sorted(sorted);
  row("simdjson: sorted keys: page record, text padded already",
      best_of(kRepeats,
              [&] {
                if (!on_demand::page(parser, padded_sorted)) die("simdjson does not take the page");
              }),
      sorted.size());
  row("simdjson: push body: every value visited",
      best_of(kRepeats, [&] { on_demand::visit_all(parser, simdjson::padded_string(push)); }), push.size());
#endif
  return 0;
}
