// The single-instance guard over real loopback sockets on a free port.
#include "shell/single_instance.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "state/messages.hpp"

namespace th::shell {
namespace {

// Generous: only a broken guard ever waits this long.
constexpr auto kPatience = std::chrono::seconds(10);

// The first instance: a listener on a free port served on its own thread, recording each hand-over.
class FirstInstance {
 public:
  explicit FirstInstance(std::chrono::milliseconds read_timeout = kHandOverReadTimeout) {
    InstanceClaim claim = claim_single_instance(0);
    EXPECT_EQ(claim.role, InstanceRole::first);
    // The port has to be read before the listener is moved into the server thread below.
    port_ = claim.listener->port();
    // The thread owns the listener through the capture, and the lambda is mutable so that it can
    // move the listener on. Destroying the jthread requests a stop through the token and then
    // joins, so serve_single_instance() must return on that request.
    server_ = std::jthread([this, listener = std::move(*claim.listener), read_timeout](std::stop_token stop) mutable {
      serve_single_instance(
          std::move(listener), [this](const std::string& notice) { record(notice); }, stop, read_timeout);
    });
  }

  std::uint16_t port() const { return port_; }

  // Waits until `count` hand-overs arrived; answers their notices.
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The result of the wait is not checked: after a timeout the caller gets the notices that did
    // arrive, so each test compares the size or the content itself.
    changed_.wait_for(lock, kPatience, [&] { return notices_.size() >= count; });
    return notices_;
  }

 private:
  void record(const std::string& notice) {
    std::lock_guard lock(mutex_);
    notices_.push_back(notice);
    changed_.notify_all();
  }

  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> notices_;
  std::jthread server_;  // last: stopped and joined before the members it uses go
};

// The caller owns the returned descriptor and closes it. The checks here are EXPECT, because a
// fatal ASSERT cannot be used in a function that returns a value.
int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  return fd;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The message language outlives a single test, so it is saved here and put back in TearDown().
    // English is fixed because the first test compares the notice's exact text.
    saved_ = state::message_language();
    state::set_message_language(state::Language::english);
  }
  void TearDown() override { state::set_message_language(saved_); }

 private:
  state::Language saved_ = state::Language::russian;
};

TEST_F(SingleInstanceTest, SecondStartHandsOverAndTheFirstComesForward) {
  FirstInstance first;
  // The port is already held by `first`, so this claim must come out as second, with the hand-over
  // done and no listener of its own.
  const InstanceClaim second = claim_single_instance(first.port());
  EXPECT_EQ(second.role, InstanceRole::second);
  EXPECT_TRUE(second.handed_over);
  EXPECT_FALSE(second.listener);
  EXPECT_EQ(first.wait_for(1), std::vector<std::string>{"Tallyhour is already running"});
}

TEST_F(SingleInstanceTest, EveryConnectionCountsWhateverItSends) {
  FirstInstance first;
  ::close(connect_to(first.port()));  // nothing sent, closed at once
  const int chatty = connect_to(first.port());
  const std::string long_message(100, 'x');  // more than one read takes
  // MSG_NOSIGNAL turns a connection the server has already closed into an error the assertion
  // reports, instead of a SIGPIPE that would end the test process.
  ASSERT_EQ(::send(chatty, long_message.data(), long_message.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(long_message.size()));
  ::close(chatty);
  // Switching the language while the guard runs shows that the notice is worded at the hand-over,
  // not when serving began. The two earlier connections may be handled before or after the switch,
  // so only the last notice's text is compared.
  state::set_message_language(state::Language::russian);
  EXPECT_TRUE(signal_running_instance(first.port()));
  const auto notices = first.wait_for(3);
  // Fatal on purpose: after a timeout the list may be empty, and back() on an empty vector is
  // undefined.
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices.back(), "Tallyhour уже запущен");
}

TEST_F(SingleInstanceTest, SilentConnectionDoesNotBlockLaterHandOvers) {
  // The read timeout of 200 ms is far below the 10 s of kPatience, so the silent connection is
  // given up well before wait_for() would be.
  FirstInstance first(std::chrono::milliseconds(200));
  const int silent = connect_to(first.port());  // stays open and says nothing
  EXPECT_TRUE(signal_running_instance(first.port()));
  // Two notices are expected: the silent connection counts as a hand-over as well as the signal
  // sent after it.
  EXPECT_EQ(first.wait_for(2).size(), 2u);
  ::close(silent);
}

TEST_F(SingleInstanceTest, PortHeldByANonListenerStillMeansAnotherInstance) {
  // Bound without listening: the address is in use but nobody answers.
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, so bind() picks a free one; getsockname() then writes the chosen port
  // back into the same structure, in network byte order, which is why ntohs() is applied below.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);

  const InstanceClaim claim = claim_single_instance(ntohs(address.sin_port));
  EXPECT_EQ(claim.role, InstanceRole::second);
  // The role comes from the address being in use, while handed_over needs a connection that was
  // accepted; here the two differ.
  EXPECT_FALSE(claim.handed_over);
  ::close(holder);
}

TEST_F(SingleInstanceTest, FailingCallbackDoesNotEndTheGuard) {
  // Declared before the server thread, so these three outlive it: locals are destroyed in reverse
  // order, and the thread is joined first.
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
  InstanceClaim claim = claim_single_instance(0);
  ASSERT_EQ(claim.role, InstanceRole::first);
  const std::uint16_t port = claim.listener->port();
  std::jthread server([&, listener = std::move(*claim.listener)](std::stop_token stop) mutable {
    serve_single_instance(
        std::move(listener),
        [&](const std::string&) {
          std::lock_guard lock(mutex);
          // Counted before the throw, so the failing call is included. A count of 2 can only be
          // reached if serving went on after the first exception.
          ++calls;
          changed.notify_all();
          throw std::runtime_error("window gone");
        },
        stop);
  });
  EXPECT_TRUE(signal_running_instance(port));
  EXPECT_TRUE(signal_running_instance(port));
  // Declared after `server`, so it is released before the thread is joined; a callback still
  // waiting for the mutex can then finish.
  std::unique_lock lock(mutex);
  EXPECT_TRUE(changed.wait_for(lock, kPatience, [&] { return calls == 2; }));
}

}  // namespace
}  // namespace th::shell
