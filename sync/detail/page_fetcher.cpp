// The pull's page requests on one thread of their own, each asked as soon as the text before it names its cursor.
#include "sync/detail/page_fetcher.hpp"

#include <utility>

#include "sync/answers.hpp"
#include "sync/cycle.hpp"

namespace th::sync::detail {

PageFetcher::PageFetcher(const WorkerContext& context, std::string base, std::string workspace_id, std::int64_t since)
    : context_(context), base_(std::move(base)), workspace_id_(std::move(workspace_id)) {
  next_ = since;
  claim_next();
  thread_ = records::OwnedThread("th-page-fetch", [this] { run(); });
}

PageFetcher::~PageFetcher() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    next_.reset();
    waiting_.clear();
  }
  changed_.notify_all();
  thread_.join();
}

void PageFetcher::claim_next() {
  if (claimed_ || !next_ || stopping_ || waiting_.size() >= kPagesAhead) return;
  claimed_ = next_;
  claimed_generation_ = generation_;
  next_.reset();
}

std::shared_ptr<PageFetcher::Slot> PageFetcher::unread() const {
  for (const std::shared_ptr<Slot>& slot : waiting_) {
    if (!slot->page && !slot->thrown && !slot->reading) return slot;
  }
  return nullptr;
}

Result<records::PullResponse> PageFetcher::read(const Result<HttpResponse>& answer) {
  if (!answer) return fail(answer.error());
  return read_json_answer<records::PullResponse>(*answer);
}

void PageFetcher::follow(std::int64_t cursor) {
  {
    std::lock_guard lock(mutex_);
    bool coming = false;
    if (!waiting_.empty()) {
      coming = waiting_.front()->from == cursor;
    } else if (claimed_ && claimed_generation_ == generation_) {
      coming = *claimed_ == cursor;
    } else {
      coming = next_ == cursor;
    }
    if (coming) return;
    // A page on the wire with the wrong cursor is dropped when it comes, and
    // a text being read is dropped once read.
    ++generation_;
    waiting_.clear();
    next_ = cursor;
    claim_next();
  }
  changed_.notify_all();
}

FetchedPage PageFetcher::take() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] {
    if (!waiting_.empty()) return !waiting_.front()->reading;
    return broken_ || (!claimed_ && !next_);
  });
  if (waiting_.empty()) {
    if (broken_) std::rethrow_exception(broken_);
    return FetchedPage{0, fail_message("no pull page was asked for")};
  }
  std::shared_ptr<Slot> slot = std::move(waiting_.front());
  waiting_.pop_front();
  claim_next();
  lock.unlock();
  changed_.notify_all();
  if (slot->thrown) std::rethrow_exception(slot->thrown);
  if (!slot->page) slot->page = read(slot->answer);
  return FetchedPage{slot->from, std::move(*slot->page)};
}

void PageFetcher::run() {
  try {
    serve();
  } catch (...) {
    // Only memory running out gets here; the puller fails with it instead of waiting on.
    std::lock_guard lock(mutex_);
    broken_ = std::current_exception();
    claimed_.reset();
    next_.reset();
  }
  changed_.notify_all();
}

void PageFetcher::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // A claimed cursor is always asked, also when the puller stops meanwhile:
    // the page is then dropped, as a page fetched ahead always was.
    std::shared_ptr<Slot> to_read;
    changed_.wait(lock, [&] {
      if (claimed_ || stopping_) return true;
      to_read = unread();
      return to_read != nullptr;
    });
    if (!claimed_ && stopping_) return;
    if (!claimed_) {
      to_read->reading = true;
      lock.unlock();
      std::optional<Result<records::PullResponse>> page;
      std::exception_ptr thrown;
      try {
        page = read(to_read->answer);
      } catch (...) {
        thrown = std::current_exception();
      }
      lock.lock();
      to_read->page = std::move(page);
      to_read->thrown = thrown;
      to_read->reading = false;
      changed_.notify_all();
      continue;
    }
    const std::int64_t from = *claimed_;
    const std::uint64_t generation = claimed_generation_;
    lock.unlock();

    Result<HttpResponse> answer;
    std::optional<std::int64_t> hint;
    std::exception_ptr thrown;
    try {
      const std::string url = base_.empty() ? std::string() : pull_url(base_, from, workspace_id_);
      answer = send_with_renewal(context_, server_call(Method::get, url));
      if (answer && answer->body_fault == BodyFault::none) hint = next_pull_cursor(answer->body, from);
    } catch (...) {
      thrown = std::current_exception();
    }

    lock.lock();
    claimed_.reset();
    if (generation == generation_ && !stopping_) {
      auto slot = std::make_shared<Slot>();
      slot->from = from;
      slot->answer = std::move(answer);
      slot->thrown = thrown;
      waiting_.push_back(std::move(slot));
      if (hint) next_ = hint;
    }
    claim_next();
    changed_.notify_all();
  }
}

}  // namespace th::sync::detail
