// The pull's page requests on one thread of their own, each asked as soon as the text before it names its cursor.
//
// A page's text ends with the next cursor in the form the server writes
// ("revision": N, "has_more": true), so the next page can be asked for the
// moment a text is in, before anyone has read it. The puller takes the pages
// in order, merges them, and says which cursor it needs next: a guess the
// read page contradicts is dropped with every page fetched after it, and the
// right page asked. At most kPagesAhead fetched pages wait to be taken, so a
// slow merge holds the requests back instead of piling up texts; while the
// thread waits so, it reads the waiting texts into pages, and a page the
// thread has not read yet is read by the puller as it takes it. Either way
// the page is the same, and so is the error of a text that does not read.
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
  // Starts the thread and asks for the page after `since` at once. An empty
  // `base` sends requests with no address, which fail as a missing server does.
  PageFetcher(const WorkerContext& context, std::string base, std::string workspace_id, std::int64_t since);
  // Waits for the request on the wire or the text being read, if any; pages not taken are dropped.
  ~PageFetcher();
  PageFetcher(const PageFetcher&) = delete;
  PageFetcher& operator=(const PageFetcher&) = delete;

  // The next page must be the one asked with `cursor`. When the page fetched
  // or asked next was asked with another cursor, it and all after it are
  // dropped and `cursor` is asked instead.
  void follow(std::int64_t cursor);

  // The oldest fetched page not yet taken, waiting for it when it is still on
  // the wire. What the thread's request or read threw is thrown here.
  FetchedPage take();

 private:
  struct Slot {
    std::int64_t from = 0;
    Result<HttpResponse> answer;
    std::optional<Result<records::PullResponse>> page;  // once read
    std::exception_ptr thrown;  // by the request or the read on the thread, thrown again by take()
    bool reading = false;
  };

  void run();
  void serve();
  // Hands the next cursor to the thread when nothing is on the wire and there is room.
  void claim_next();
  // A waiting text nobody reads yet, or none.
  std::shared_ptr<Slot> unread() const;
  static Result<records::PullResponse> read(const Result<HttpResponse>& answer);

  const WorkerContext& context_;
  const std::string base_;
  const std::string workspace_id_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Slot>> waiting_;
  std::optional<std::int64_t> next_;     // to be asked once there is room
  std::optional<std::int64_t> claimed_;  // being asked (or about to be) by the thread
  std::uint64_t generation_ = 0;         // raised when the puller drops what was fetched ahead
  std::uint64_t claimed_generation_ = 0;
  bool stopping_ = false;
  std::exception_ptr broken_;  // what escaped the thread, which then asks for nothing more
  records::OwnedThread thread_;
};

}  // namespace th::sync::detail
