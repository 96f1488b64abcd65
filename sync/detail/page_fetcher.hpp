// The pull's page requests on two threads of their own, each asked as soon as the text before it names its cursor.
//
// The server writes a page's cursor ("has_more":true, "revision":N) ahead of
// its rows, so the next page can be asked for the moment the first piece of a
// text is in: while the rest of it is still arriving on one thread, the next
// request goes out on the other. A text whose cursor shows only at its end is
// read for it once it is whole. The puller takes the pages in order, merges
// them, and says which cursor it needs next: a guess the read page
// contradicts is dropped with every page asked after it, and the right page
// asked. At most kPagesAhead pages, on the wire or fetched, wait to be taken,
// so a slow merge holds the requests back instead of piling up texts. A
// thread with no request to send reads the fetched texts into pages, and a
// page no thread has read yet is read by the puller as it takes it. Either
// way the page is the same, and so is the error of a text that does not read.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "records/base/error.hpp"
#include "records/base/owned_thread.hpp"
#include "records/wire.hpp"
#include "sync/http.hpp"
#include "sync/session.hpp"

namespace th::sync::detail {

// Two pages waiting keep the puller busy while the next one is on the wire.
inline constexpr std::size_t kPagesAhead = 2;

struct FetchedPage {
  std::int64_t from = 0;  // the cursor the page was asked with
  Result<records::PullResponse> page;
};

class PageFetcher {
 public:
  // Starts the threads and asks for the page after `since` at once. An empty
  // `base` sends requests with no address, which fail as a missing server does.
  PageFetcher(const WorkerContext& context, std::string base, std::string workspace_id, std::int64_t since);
  // Waits for the requests on the wire and the texts being read, if any; pages not taken are dropped.
  ~PageFetcher();
  PageFetcher(const PageFetcher&) = delete;
  PageFetcher& operator=(const PageFetcher&) = delete;

  // The next page must be the one asked with `cursor`. When the page fetched
  // or asked next was asked with another cursor, it and all after it are
  // dropped and `cursor` is asked instead.
  void follow(std::int64_t cursor);

  // The oldest page not yet taken, waiting for it when it is still on the
  // wire. What the thread's request or read threw is thrown here.
  FetchedPage take();

 private:
  struct Slot {
    std::int64_t from = 0;
    bool sent = false;     // a thread has taken it to the wire
    bool in = false;       // the answer is here, or what the request threw
    bool guessed = false;  // the page after it was asked for from its text
    bool dropped = false;  // by follow() or the end: whatever comes of it is thrown away
    bool reading = false;
    Result<HttpResponse> answer;
    std::optional<Result<records::PullResponse>> page;  // once read
    std::exception_ptr thrown;  // by the request or the read on a thread, thrown again by take()
  };

  void run();
  void serve();
  void fetch(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Slot>& slot);
  void read_on_thread(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Slot>& slot);
  // The slot's text names `cursor`: asked next when nothing was asked after it.
  void guess_after(Slot& slot, std::int64_t cursor);
  // Puts the next cursor on the list when there is room.
  void claim_next();
  // The oldest page asked for and not yet sent, or none.
  std::shared_ptr<Slot> unsent() const;
  // A fetched text nobody reads yet, or none.
  std::shared_ptr<Slot> unread() const;
  static Result<records::PullResponse> read(const Result<HttpResponse>& answer);

  const WorkerContext& context_;
  const std::string base_;
  const std::string workspace_id_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Slot>> pages_;  // in the order asked: to send, on the wire, fetched
  std::optional<std::int64_t> next_;         // to be asked once there is room
  bool stopping_ = false;
  std::exception_ptr broken_;  // what escaped a thread; the puller fails with it
  // One receives a page while the other sends the next request, then reads the page it received.
  records::OwnedThread threads_[2];
};

}  // namespace th::sync::detail
