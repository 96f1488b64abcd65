// The cycle's pull: its pages in the server's order, the cursor read ahead of the rows, the pages fetched ahead of
// the merge, and what a failed page leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "state/messages.hpp"
#include "store/database.hpp"
#include "store/sql.hpp"
#include "store/sync_bookkeeping.hpp"
#include "sync/cycle.hpp"
#include "sync/detail/page_fetcher.hpp"
#include "sync/tests/cycle_fixture.hpp"

namespace th::sync {
namespace {

using namespace test;

TEST_F(Cycle, PagingStopsWhenTheRevisionStopsMoving) {
  struct Case {
    const char* name;
    std::vector<json::Value> pages;
    std::vector<std::string> requests;
    std::int64_t stored;
    std::string last_pull;
  } cases[] = {
      {"pages until has_more is false",
       {json::Value{{"revision", 5}, {"has_more", true}, {"server_time", "2024-05-01T12:00:00+00:00"}},
        json::Value{{"revision", 9}, {"has_more", false}}},
       {"GET /sync/pull?since_revision=0&workspace_id=ws-personal",
        "GET /sync/pull?since_revision=5&workspace_id=ws-personal"},
       9,
       "2024-05-01T12:00:00+00:00"},
      {"a revision that does not grow ends the paging",
       {json::Value{{"revision", 9}, {"has_more", true}, {"server_time", "2024-05-02T12:00:00+00:00"}}},
       {"GET /sync/pull?since_revision=9&workspace_id=ws-personal"},
       9,
       "2024-05-02T12:00:00+00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t next = 0;
    server_->lines.clear();
    server_->handlers["GET /sync/pull"] = [&](const HttpRequest&) { return answer(200, c.pages[next++]); };
    ASSERT_TRUE(cycle());
    std::vector<std::string> pulls;
    for (const std::string& line : server_->lines) {
      if (line.starts_with("GET /sync/pull")) pulls.push_back(line);
    }
    EXPECT_EQ(pulls, c.requests);
    EXPECT_EQ(store::load_last_revision(db_, "u1", "ws-personal").value(), c.stored);
    EXPECT_EQ(status().last_pull, c.last_pull);
  }
}

TEST(NextPullCursor, ReadsOnlyThePagesOwnMembers) {
  struct Case {
    const char* name;
    std::string_view text;
    std::int64_t since;
    std::optional<std::int64_t> cursor;
  } cases[] = {
      {"the server's own order",
       R"({"clients":[],"has_more":true,"projects":[],"revision":42,"server_time":"x","tags":[]})", 3, 42},
      {"a cursor of several digits",
       R"({"clients":[],"has_more":true,"projects":[],"revision":4217,"server_time":"x","tags":[]})", 3, 4217},
      {"trailing white space", "{\"revision\":42,\"has_more\":true}\r\n", 3, 42},
      {"the last page asks for nothing more", R"({"revision":42,"has_more":false})", 3, std::nullopt},
      {"a cursor that does not move", R"({"revision":42,"has_more":true})", 42, std::nullopt},
      {"the look-alikes inside rows",
       R"({"clients":[{"has_more":true,"name":"\"revision\":9","revision":9}],"has_more":false})", 3, std::nullopt},
      {"a row's text that looks like the members",
       R"({"clients":[{"name":"x\",\"has_more\":true,\"revision\":9"}],"has_more":false,"revision":5})", 3,
       std::nullopt},
      {"spaces between the tokens", R"({"revision": 42, "has_more": true})", 3, std::nullopt},
      {"no digits", R"({"revision":"42","has_more":true})", 3, std::nullopt},
      {"a negative cursor", R"({"revision":-42,"has_more":true})", -100, std::nullopt},
      {"too large for a cursor", R"({"revision":99999999999999999999,"has_more":true})", 3, std::nullopt},
      {"a key that only ends in revision", R"({"xrevision":42,"has_more":true})", 3, std::nullopt},
      {"empty", "", 3, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(next_pull_cursor(c.text, c.since), c.cursor);
    // Told in two pieces cut anywhere, the reader never guesses from a
    // member cut off (a number's first digits) and ends where the whole text does.
    for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      PullCursorReader reader(c.since);
      reader.add(c.text.substr(0, cut));
      if (reader.cursor()) {
        EXPECT_EQ(reader.cursor(), c.cursor);
      }
      reader.add(c.text.substr(cut));
      EXPECT_EQ(reader.cursor(), c.cursor);
    }
  }
}

// Pages written as the server writes them, the cursor at the end, so the
// next page is asked for before this one is read.
// Pages after an unreadable one may already be on the wire when the pull
// stops; whether one is, the scheduler decides, so only the bound is held.
TEST_F(Cycle, PagesInTheServersOwnOrderAreAskedForOnceEachAndInOrder) {
  struct Case {
    const char* name;
    std::vector<HttpResponse> pages;
    std::vector<std::string> requests;  // every request that may come, in order
    std::size_t least_requests;         // how many of them must come
    bool fails;
    std::int64_t entries;
    std::int64_t stored;
  } cases[] = {
      {"three pages, each asked for once with the cursor the one before gave",
       {server_page(server_entry("c1"), 5, true), server_page(server_entry("c2"), 7, true),
        server_page(server_entry("c3"), 9, false)},
       {"GET /sync/pull?since_revision=3&workspace_id=ws-personal",
        "GET /sync/pull?since_revision=5&workspace_id=ws-personal",
        "GET /sync/pull?since_revision=7&workspace_id=ws-personal"},
       3,
       false,
       3,
       9},
      {"a page that cannot be read although its end asks for more: a page asked for early is not merged",
       {server_page(server_entry("d1"), 5, true), server_page(R"({"task":"no id"})", 7, true),
        server_page(server_entry("d3"), 9, false)},
       {"GET /sync/pull?since_revision=3&workspace_id=ws-personal",
        "GET /sync/pull?since_revision=5&workspace_id=ws-personal",
        "GET /sync/pull?since_revision=7&workspace_id=ws-personal"},
       2,
       true,
       1,
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store::execute(db_, "DELETE FROM time_entries"));
    ASSERT_TRUE(store::store_last_revision(db_, "u1", "ws-personal", 3));
    std::size_t next = 0;
    server_->lines.clear();
    server_->handlers["GET /sync/pull"] = [&](const HttpRequest&) -> Result<HttpResponse> {
      return c.pages[std::min(next++, c.pages.size() - 1)];
    };
    Status done = cycle();
    EXPECT_EQ(done.has_value(), !c.fails);
    if (!done) {
      EXPECT_TRUE(done.error().text().starts_with("Failed to read JSON: missing field `id`")) << done.error().text();
    }
    std::vector<std::string> pulls;
    for (const std::string& line : server_->lines) {
      if (line.starts_with("GET /sync/pull")) pulls.push_back(line);
    }
    ASSERT_GE(pulls.size(), c.least_requests);
    ASSERT_LE(pulls.size(), c.requests.size());
    EXPECT_EQ(pulls, std::vector<std::string>(c.requests.begin(),
                                              c.requests.begin() + static_cast<std::ptrdiff_t>(pulls.size())))
        << "in order, each once";
    EXPECT_EQ(store::query_one_integer(db_, "SELECT COUNT(*) FROM time_entries").value(), c.entries);
    EXPECT_EQ(store::load_last_revision(db_, "u1", "ws-personal").value(), c.stored);
  }
}

// Pages after the failing one may already have been asked for; none of them is merged.
TEST_F(Cycle, AFailureEndsThePullAndNoPageFetchedAheadIsMerged) {
  struct Case {
    const char* name;
    std::vector<Result<HttpResponse>> pages;
    std::size_t least_requests;
    std::string error;  // the start of the cycle's error text
  } cases[] = {
      {"the store refuses the second page while the pages after it are fetched",
       {server_page(server_entry("e1"), 5, true), server_page(server_entry("e2", "   "), 7, true),
        server_page(server_entry("e3"), 9, true), server_page(server_entry("e4"), 11, false)},
       2,
       ""},
      {"the second request fails: nothing after it is asked",
       {server_page(server_entry("f1"), 5, true), answer(500, json::Value::object()),
        server_page(server_entry("f3"), 9, false)},
       2,
       state::tr("sync.server_error")},
      {"the second answer breaks off",
       {server_page(server_entry("g1"), 5, true),
        [] {
          HttpResponse broken = server_page(server_entry("g2"), 7, true);
          broken.body_fault = BodyFault::broken;
          broken.body_error = "transfer closed";
          return broken;
        }(),
        server_page(server_entry("g3"), 9, false)},
       2,
       "Failed to read JSON: transfer closed"},
  };
  const std::vector<std::string> asked = {"GET /sync/pull?since_revision=3&workspace_id=ws-personal",
                                          "GET /sync/pull?since_revision=5&workspace_id=ws-personal",
                                          "GET /sync/pull?since_revision=7&workspace_id=ws-personal",
                                          "GET /sync/pull?since_revision=9&workspace_id=ws-personal"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store::execute(db_, "DELETE FROM time_entries"));
    ASSERT_TRUE(store::store_last_revision(db_, "u1", "ws-personal", 3));
    server_->lines.clear();
    server_->handlers["GET /sync/pull"] = [&](const HttpRequest& request) -> Result<HttpResponse> {
      const std::int64_t since = asked_cursor(request);
      return c.pages[std::min(static_cast<std::size_t>(since - 3) / 2, c.pages.size() - 1)];
    };
    Status failed = cycle();
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().text().starts_with(c.error)) << failed.error().text();
    std::vector<std::string> pulls;
    for (const std::string& line : server_->lines) {
      if (line.starts_with("GET /sync/pull")) pulls.push_back(line);
    }
    ASSERT_GE(pulls.size(), c.least_requests);
    ASSERT_LE(pulls.size(), asked.size());
    EXPECT_EQ(pulls, std::vector<std::string>(asked.begin(), asked.begin() + static_cast<std::ptrdiff_t>(pulls.size())))
        << "in order, each once";
    EXPECT_EQ(store::query_one_integer(db_, "SELECT COUNT(*) FROM time_entries").value(), 1) << "only the first page";
    EXPECT_EQ(store::load_last_revision(db_, "u1", "ws-personal").value(), 3);
  }
}

// The fetcher on its own: what it asks for ahead, and how far.
class Fetcher : public Cycle {
 protected:
  std::vector<std::int64_t> asked() {
    std::lock_guard lock(asked_mutex_);
    return asked_;
  }
  // Every page asked with N ends asking for N + step, and all but the one
  // asked with `last` say there is more. The request asked with `held` is
  // answered only once release() is called (or after ten seconds).
  void serve_pages(std::int64_t step, std::int64_t last, std::optional<std::int64_t> held = std::nullopt) {
    server_->handlers["GET /sync/pull"] = [this, step, last, held](const HttpRequest& request) -> Result<HttpResponse> {
      const std::int64_t since = asked_cursor(request);
      std::unique_lock lock(asked_mutex_);
      asked_.push_back(since);
      if (since == held) released_changed_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
      lock.unlock();
      return server_page(server_entry("p" + std::to_string(since)), since + step, since != last);
    };
  }
  void release() {
    {
      std::lock_guard lock(asked_mutex_);
      released_ = true;
    }
    released_changed_.notify_all();
  }
  // Calls release() at its end.
  struct ReleaseAtEnd {
    Fetcher& fetcher;
    ~ReleaseAtEnd() { fetcher.release(); }
  };
  // Waits until `count` pages have been asked for; false after ten seconds.
  bool wait_for_asked(std::size_t count) {
    for (int i = 0; i < 1000; ++i) {
      if (asked().size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::mutex asked_mutex_;
  std::vector<std::int64_t> asked_;
  bool released_ = false;  // under asked_mutex_
  std::condition_variable released_changed_;
};

// The puller takes page 3 and asks for 4, where page 3's text made the
// fetcher guess 5. Whether the wrong guess is still on the wire or its text
// has already had page 7 asked for, neither is merged, nothing more is asked
// from their texts, and the right page is asked once. The two threads' requests
// reach the server in no order the fetcher sets, so an answer held at the
// server fixes which of the two cases the fetcher meets.
TEST_F(Fetcher, AGuessThePageContradictsIsDroppedAndTheRightPageAsked) {
  struct Case {
    const char* name;
    std::int64_t held;                   // answered only once the guess is contradicted
    std::size_t asked_before;            // requests in before it is
    std::vector<std::int64_t> requests;  // all of them, in order
  } cases[] = {
      {"the guessed page still on the wire", 5, 2, {3, 5, 4, 6}},
      {"the guessed page in and the page after it on the wire", 7, 3, {3, 5, 7, 4, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(asked_mutex_);
      asked_.clear();
      released_ = false;
    }
    serve_pages(2, 6, c.held);
    {
      detail::PageFetcher fetcher(context_, std::string(kBase), "", 3);
      // Made after the fetcher, so gone before it: a failed check frees the held request before the join.
      const ReleaseAtEnd release_at_end{*this};
      EXPECT_EQ(fetcher.take().from, 3);
      ASSERT_TRUE(wait_for_asked(c.asked_before)) << "each guess is asked for as soon as the text before it is in";
      fetcher.follow(4);
      release();
      detail::FetchedPage second = fetcher.take();
      EXPECT_EQ(second.from, 4);
      ASSERT_TRUE(second.page);
      ASSERT_EQ(second.page->time_entries.size(), 1u);
      EXPECT_EQ(second.page->time_entries[0].id, "p4");
      fetcher.follow(6);
      detail::FetchedPage third = fetcher.take();
      EXPECT_EQ(third.from, 6) << "the guess that page 4 gave holds";
      ASSERT_TRUE(third.page);
      ASSERT_EQ(third.page->time_entries.size(), 1u);
      EXPECT_EQ(third.page->time_entries[0].id, "p6");
    }  // joined: every request it made is counted
    EXPECT_EQ(asked(), c.requests) << "each once, and nothing asked from the dropped pages' texts";
  }
}

TEST_F(Fetcher, AtMostTwoPagesWaitToBeTaken) {
  // Each request notes how far it runs ahead of the pages taken; a take is
  // counted before it is made, so a fetcher that keeps to its limit never
  // shows more than it.
  std::atomic<std::size_t> taken{0};
  std::size_t most_ahead = 0;  // under asked_mutex_
  server_->handlers["GET /sync/pull"] = [&](const HttpRequest& request) -> Result<HttpResponse> {
    const std::int64_t since = asked_cursor(request);
    {
      std::lock_guard lock(asked_mutex_);
      asked_.push_back(since);
      most_ahead = std::max(most_ahead, asked_.size() - std::min(asked_.size(), taken.load()));
    }
    return server_page(server_entry("p" + std::to_string(since)), since + 1, since < 1000);
  };
  {
    detail::PageFetcher fetcher(context_, std::string(kBase), "", 1);
    for (std::int64_t page = 1; page <= 4; ++page) {
      ASSERT_TRUE(wait_for_asked(taken.load() + detail::kPagesAhead));
      taken.fetch_add(1);
      EXPECT_EQ(fetcher.take().from, page);
    }
  }  // the fetcher's end joins its thread: no request comes after this
  std::lock_guard lock(asked_mutex_);
  EXPECT_EQ(most_ahead, detail::kPagesAhead);
}

// As a throwing cycle is one failed cycle for the worker, so is a request that throws on the fetcher's thread.
TEST_F(Cycle, ARequestThatThrowsOnTheFetchingThreadIsThrownByTheCycle) {
  ASSERT_TRUE(store::store_last_revision(db_, "u1", "ws-personal", 3));
  server_->handlers["GET /sync/pull"] = [](const HttpRequest& request) -> Result<HttpResponse> {
    if (asked_cursor(request) == 5) throw std::runtime_error("out of memory");
    return server_page(server_entry("t" + std::to_string(asked_cursor(request))), asked_cursor(request) + 2, true);
  };
  EXPECT_THROW((void)cycle(), std::runtime_error);
  EXPECT_EQ(store::query_one_integer(db_, "SELECT COUNT(*) FROM time_entries").value(), 1);
  EXPECT_EQ(store::load_last_revision(db_, "u1", "ws-personal").value(), 3);
}

TEST_F(Fetcher, WithoutACursorInATextNothingIsAskedAhead) {
  server_->handlers["GET /sync/pull"] = [this](const HttpRequest& request) -> Result<HttpResponse> {
    {
      std::lock_guard lock(asked_mutex_);
      asked_.push_back(asked_cursor(request));
    }
    // The page says more follows only in a form the one-pass look does not read.
    return answer(200, json::Value{{"revision", asked_cursor(request) + 1}, {"has_more", json::Value::array({true})}});
  };
  {
    detail::PageFetcher fetcher(context_, std::string(kBase), "", 1);
    EXPECT_EQ(fetcher.take().from, 1);
    fetcher.follow(2);
    EXPECT_EQ(fetcher.take().from, 2);
  }  // joined: every request it made is counted
  EXPECT_EQ(asked(), (std::vector<std::int64_t>{1, 2}));
}

// A page in the server's own order, keys in byte order: the cursor ahead of the rows.
std::string ordered_page(const std::string& entries, std::int64_t revision, bool more) {
  return R"({"clients":[],"has_more":)" + std::string(more ? "true" : "false") + R"(,"projects":[],"revision":)" +
         std::to_string(revision) + R"(,"server_time":"2024-05-01T12:00:00+00:00","tags":[],"time_entries":[)" +
         entries + R"(],"user_settings":[]})";
}

// Pull pages told to the client in pieces, as a long answer arrives: the
// piece that names the cursor first, and the rest only once the page after
// it has been asked for (or after ten seconds). Everything else goes to the
// scripted server.
class PiecewisePages final : public Transport {
 public:
  explicit PiecewisePages(std::shared_ptr<ScriptedServer> others) : others_(std::move(others)) {}

  Result<HttpResponse> send(const HttpRequest& request) override {
    if (request.url.find("/sync/pull") == std::string::npos) return others_->send(request);
    const std::int64_t since = asked_cursor(request);
    const bool more = since < 7;
    HttpResponse page;
    page.status = 200;
    page.body = ordered_page(server_entry("p" + std::to_string(since)), since + 2, more);
    std::unique_lock lock(mutex_);
    asked.push_back(since);
    changed_.notify_all();
    lock.unlock();
    const std::size_t cut = page.body.find("\"server_time\"");
    if (request.on_body_piece) request.on_body_piece(std::string_view(page.body).substr(0, cut));
    lock.lock();
    if (more && changed_.wait_for(lock, std::chrono::seconds(10),
                                  [&] { return std::find(asked.begin(), asked.end(), since + 2) != asked.end(); })) {
      asked_while_arriving.push_back(since + 2);
    }
    lock.unlock();
    if (request.on_body_piece) request.on_body_piece(std::string_view(page.body).substr(cut));
    return page;
  }

  std::vector<std::int64_t> asked;                 // under the mutex
  std::vector<std::int64_t> asked_while_arriving;  // pages asked before the text ahead of them was in

 private:
  std::shared_ptr<ScriptedServer> others_;
  std::mutex mutex_;
  std::condition_variable changed_;
};

TEST_F(Cycle, TheNextPageIsAskedWhileTheTextAheadOfItIsStillArriving) {
  ASSERT_TRUE(store::store_last_revision(db_, "u1", "ws-personal", 3));
  auto pages = std::make_shared<PiecewisePages>(server_);
  use_http_agents(pages, pages);
  ASSERT_TRUE(cycle());
  EXPECT_EQ(pages->asked, (std::vector<std::int64_t>{3, 5, 7})) << "each page once, in order";
  EXPECT_EQ(pages->asked_while_arriving, (std::vector<std::int64_t>{5, 7}));
  EXPECT_EQ(store::query_one_integer(db_, "SELECT COUNT(*) FROM time_entries").value(), 3);
  EXPECT_EQ(store::load_last_revision(db_, "u1", "ws-personal").value(), 9);
}

TEST_F(Cycle, UnreadablePageFailsTheCycleAndKeepsTheCursor) {
  ASSERT_TRUE(store::store_last_revision(db_, "u1", "ws-personal", 3));
  server_->handlers["GET /sync/pull"] = [](const HttpRequest&) {
    return answer(200, json::Value{{"time_entries", {{{"task", "no id"}}}}, {"revision", 8}});
  };
  Status failed = cycle();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text().starts_with("Failed to read JSON: missing field `id`")) << failed.error().text();
  EXPECT_EQ(store::load_last_revision(db_, "u1", "ws-personal").value(), 3);
  EXPECT_TRUE(status().syncing) << "the worker clears it when it records the failure";
}

TEST_F(Cycle, AFailedPageEndsThePullAndLaterPagesAreNotMerged) {
  auto entry = [](const std::string& id, const std::string& task) {
    return json::Value{{"id", id},
                       {"task", task},
                       {"start_time", "2024-03-01T09:00:00+00:00"},
                       {"updated_at", "2024-03-01T10:00:00+00:00"},
                       {"version", 1}};
  };
  struct Case {
    const char* name;
    std::vector<json::Value> pages;
    std::string error_start;
    std::int64_t entries;
  } cases[] = {
      {"a page the store refuses rolls back and the next one is never merged",
       {json::Value{{"time_entries", {entry("a1", "   ")}}, {"revision", 5}, {"has_more", true}},
        json::Value{{"time_entries", {entry("a2", "Fine")}}, {"revision", 9}, {"has_more", false}}},
       "",
       0},
      {"a page that cannot be read after one was merged keeps the merged one",
       {json::Value{{"time_entries", {entry("b1", "Fine")}}, {"revision", 5}, {"has_more", true}},
        json::Value{{"time_entries", {{{"task", "no id"}}}}, {"revision", 9}}},
       "Failed to read JSON: missing field `id`",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store::execute(db_, "DELETE FROM time_entries"));
    ASSERT_TRUE(store::store_last_revision(db_, "u1", "ws-personal", 3));
    std::size_t next = 0;
    server_->handlers["GET /sync/pull"] = [&](const HttpRequest&) {
      return answer(200, c.pages[std::min(next++, c.pages.size() - 1)]);
    };
    Status failed = cycle();
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().text().starts_with(c.error_start)) << failed.error().text();
    EXPECT_EQ(store::query_one_integer(db_, "SELECT COUNT(*) FROM time_entries").value(), c.entries);
    EXPECT_EQ(store::load_last_revision(db_, "u1", "ws-personal").value(), 3);
  }
}

}  // namespace
}  // namespace th::sync
