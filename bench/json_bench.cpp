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
// written), a Value moved out of the text tree (as the server takes a pushed
// payload), a Value tree and the page record. Under callgrind the first
// row's cost divided by the bytes is the parser's instructions per byte.
#include <cstdio>
#include <string>

#include "bench/bench_support.hpp"
#include "records/detail/json_sax.hpp"  // the parser itself, measured apart from what it builds
#include "records/detail/pull_page_reader.hpp"  // the record reader over the tree, beside the one pass
#include "records/json.hpp"
#include "records/json_reader.hpp"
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
  std::printf("%-44s %8s MB/s\n", name, number(static_cast<double>(bytes) / seconds / 1e6, 1).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  program_name = "json_bench";
  const long long rows = rows_argument(argc, argv, 10000, 1);
  const std::string text = page_text(rows);
  std::printf("json_bench: a pull page of %lld entries, %zu bytes\n", rows, text.size());
  constexpr int kRepeats = 5;
  row("parser alone", best_of(kRepeats, [&] {
        NullSink sink;
        if (json::detail::run_sax(text, sink)) die("the page does not parse");
      }), text.size());
  row("text tree (TextDocument::parse)", best_of(kRepeats, [&] {
        must(json::TextDocument::parse(text), "text tree");
      }), text.size());
  row("page record (pull_response_from_json_text)", best_of(kRepeats, [&] {
        must(records::pull_response_from_json_text(text), "page record");
      }), text.size());
  row("page record over the text tree", best_of(kRepeats, [&] {
        must(records::detail::read_pull_page_from_tree(text), "page record from the tree");
      }), text.size());
  row("Value tree (json::parse)", best_of(kRepeats, [&] {
        must(json::parse(text), "Value tree");
      }), text.size());
  // Push bodies go out with their keys in byte order; the server takes each
  // payload out of the text tree as a Value.
  const std::string sorted = json::write(must(json::parse(text), "Value tree"));
  row("sorted keys: Value moved out of the tree", best_of(kRepeats, [&] {
        json::TextDocument document = must(json::TextDocument::parse(sorted), "text tree");
        must(document.take_value(document.root()), "Value from the tree");
      }), sorted.size());
  row("sorted keys: Value tree (json::parse)", best_of(kRepeats, [&] {
        must(json::parse(sorted), "Value tree");
      }), sorted.size());
  // Our server writes its pull pages in that order too.
  row("sorted keys: page record", best_of(kRepeats, [&] {
        must(records::pull_response_from_json_text(sorted), "page record");
      }), sorted.size());
  return 0;
}
