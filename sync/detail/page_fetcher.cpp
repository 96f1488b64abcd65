// The pull's page requests on two threads of their own, each asked as soon as the text before it names its cursor.
#include "sync/detail/page_fetcher.hpp"

#include <utility>

#include "sync/answers.hpp"
#include "sync/cycle.hpp"

namespace th::sync::detail {

PageFetcher::PageFetcher(const WorkerContext& context, std::string base, std::string workspace_id, std::int64_t since)
    : context_(context), base_(std::move(base)), workspace_id_(std::move(workspace_id)) {
  next_ = since;
  claim_next();
  for (records::OwnedThread& thread : threads_) thread = records::OwnedThread("th-page-fetch", [this] { run(); });
}

PageFetcher::~PageFetcher() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    next_.reset();
    for (const std::shared_ptr<Slot>& slot : pages_) slot->dropped = true;
    pages_.clear();
  }
  changed_.notify_all();
  for (records::OwnedThread& thread : threads_) thread.join();
}

void PageFetcher::claim_next() {
  if (!next_ || stopping_ || broken_ || pages_.size() >= kPagesAhead) return;
  auto slot = std::make_shared<Slot>();
  slot->from = *next_;
  next_.reset();
  pages_.push_back(std::move(slot));
}

std::shared_ptr<PageFetcher::Slot> PageFetcher::unsent() const {
  for (const std::shared_ptr<Slot>& slot : pages_) {
    if (!slot->sent) return slot;
  }
  return nullptr;
}

std::shared_ptr<PageFetcher::Slot> PageFetcher::unread() const {
  for (const std::shared_ptr<Slot>& slot : pages_) {
    if (slot->in && !slot->page && !slot->thrown && !slot->reading) return slot;
  }
  return nullptr;
}

Result<records::PullResponse> PageFetcher::read(const Result<HttpResponse>& answer) {
  if (!answer) return fail(answer.error());
  return read_json_answer<records::PullResponse>(*answer);
}

void PageFetcher::guess_after(Slot& slot, std::int64_t cursor) {
  if (slot.guessed || slot.dropped || stopping_) return;
  slot.guessed = true;
  // Anything asked after the slot was asked by follow(), which dropped the slot.
  if (pages_.empty() || pages_.back().get() != &slot || next_) return;
  next_ = cursor;
  claim_next();
  changed_.notify_all();
}

void PageFetcher::follow(std::int64_t cursor) {
  {
    std::lock_guard lock(mutex_);
    const bool coming = !pages_.empty() ? pages_.front()->from == cursor : next_ == cursor;
    if (coming) return;
    // A page on the wire with the wrong cursor is thrown away when it comes,
    // and a text being read once read.
    for (const std::shared_ptr<Slot>& slot : pages_) slot->dropped = true;
    pages_.clear();
    next_ = cursor;
    claim_next();
  }
  changed_.notify_all();
}

FetchedPage PageFetcher::take() {
  std::unique_lock lock(mutex_);
  const auto front_ready = [&] { return !pages_.empty() && pages_.front()->in && !pages_.front()->reading; };
  changed_.wait(lock, [&] { return front_ready() || broken_ || (pages_.empty() && !next_); });
  if (!front_ready()) {
    if (broken_) std::rethrow_exception(broken_);
    return FetchedPage{0, fail_message("no pull page was asked for")};
  }
  std::shared_ptr<Slot> slot = std::move(pages_.front());
  pages_.pop_front();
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
    if (!broken_) broken_ = std::current_exception();
    next_.reset();
  }
  changed_.notify_all();
}

void PageFetcher::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // A request to send goes before a text to read: the server works on the
    // next page while this thread reads.
    std::shared_ptr<Slot> to_send;
    std::shared_ptr<Slot> to_read;
    changed_.wait(lock, [&] {
      if (stopping_ || broken_) return true;
      to_send = unsent();
      if (!to_send) to_read = unread();
      return to_send || to_read;
    });
    if (stopping_ || broken_) return;
    if (to_send) {
      fetch(lock, to_send);
    } else {
      read_on_thread(lock, to_read);
    }
  }
}

void PageFetcher::fetch(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Slot>& slot) {
  slot->sent = true;
  const std::int64_t from = slot->from;
  lock.unlock();

  Result<HttpResponse> answer;
  std::optional<std::int64_t> hint;
  std::exception_ptr thrown;
  try {
    const std::string url = base_.empty() ? std::string() : pull_url(base_, from, workspace_id_);
    HttpRequest request = server_call(Method::get, url);
    PullCursorReader reader(from);
    bool told = false;
    request.on_body_piece = [&](std::string_view piece) {
      if (told) return;
      try {
        reader.add(piece);
        if (const std::optional<std::int64_t> cursor = reader.cursor()) {
          told = true;
          std::lock_guard guess_lock(mutex_);
          guess_after(*slot, *cursor);
        }
      } catch (...) {
        // A guess that cannot be made is not made: the page is asked once this one is read.
      }
    };
    answer = send_with_renewal(context_, std::move(request));
    if (!told && answer && answer->body_fault == BodyFault::none) hint = next_pull_cursor(answer->body, from);
  } catch (...) {
    thrown = std::current_exception();
  }

  lock.lock();
  if (slot->dropped) return;
  slot->answer = std::move(answer);
  slot->thrown = thrown;
  slot->in = true;
  if (hint) guess_after(*slot, *hint);
  changed_.notify_all();
}

void PageFetcher::read_on_thread(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Slot>& slot) {
  slot->reading = true;
  lock.unlock();
  std::optional<Result<records::PullResponse>> page;
  std::exception_ptr thrown;
  try {
    page = read(slot->answer);
  } catch (...) {
    thrown = std::current_exception();
  }
  lock.lock();
  slot->page = std::move(page);
  slot->thrown = thrown;
  slot->reading = false;
  changed_.notify_all();
}

}  // namespace th::sync::detail
