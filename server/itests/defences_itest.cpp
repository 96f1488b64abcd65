// Defences that must not turn against the people they protect, on the real
// server: what a refusal hands back, removal and its invite code, the invite
// throttle, the connection caps and the storage budgets.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "server/limits.hpp"
#include "test_support/team_client.hpp"

namespace th::server::itest {

using namespace th::test_support;
namespace fs = std::filesystem;
namespace {

// An owner, two members and an observer in one team.
class Defences : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start()) << server_.banner();
    owner_ = register_account(server_, "owner");
    member_ = register_account(server_, "member");
    colleague_ = register_account(server_, "colleague");
    observer_ = register_account(server_, "observer");
    team_ = create_team(server_, owner_, "Team");
    join_team(server_, owner_, member_, team_, "member");
    join_team(server_, owner_, colleague_, team_, "member");
    join_team(server_, owner_, observer_, team_, "observer");
  }
  RawReply call(const std::string& method, const std::string& path, const Account& account,
                const std::string& body = "") {
    return server_.call(method, "/api/v1/workspaces/" + team_ + path, body, account.token);
  }

  ServerProcess server_;
  Account owner_, member_, colleague_, observer_;
  std::string team_;
};

// A refused change brings back the stored row only when the caller's pull
// would list it: an observer narrowed to one member learns nothing of
// another's entry by naming its id in a push.
TEST_F(Defences, ARefusedPushHandsBackOnlyRowsTheCallerMaySee) {
  json::Value seen = entry_payload("seen", team_, "2024-03-02T00:00:00Z");
  json::Value hidden = entry_payload("hidden", team_, "2024-03-02T00:00:00Z");
  hidden["description"] = "the colleague's secret";
  ASSERT_EQ(push_one(server_, member_, operation("1", "time_entry", "create", seen)), "applied");
  ASSERT_EQ(push_one(server_, colleague_, operation("2", "time_entry", "create", hidden)), "applied");
  ASSERT_EQ(call("PUT", "/visibility/" + observer_.id, owner_,
                 json::write(json::Value{{"visible_user_ids", json::Value::array({member_.id})}}))
                .status,
            200);

  struct Case {
    const char* name;
    std::string id;
    std::size_t kept;
  } cases[] = {
      {"an entry the observer may see comes back", "seen", 1},
      {"an entry hidden from the observer does not", "hidden", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value change = entry_payload(c.id, team_, "2024-03-03T00:00:00Z", 2);
    change["task"] = "Renamed";
    json::Value answer = push(server_, observer_, json::Value::array({operation("9", "time_entry", "update", change)}));
    ASSERT_EQ(answer["rejected"].size(), 1u);
    EXPECT_EQ(answer["rejected"][0]["reason"], "forbidden");
    const std::string text = json::write(answer);
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    const std::size_t kept = answer.contains("kept") ? answer["kept"]["time_entries"].size() : 0;
    EXPECT_EQ(kept, c.kept) << text;
  }
}

// A refused change of an entry's request brings the request as stored even
// when the entry's stamp and version are the ones pushed: a request never
// moves them, so they cannot tell the device already holds it. A refused
// resend of the content as stored still brings nothing.
TEST_F(Defences, ARefusedRequestChangeHandsBackTheStoredRequest) {
  const json::Value stored = entry_payload("asked", team_, "2024-03-02T00:00:00Z");
  ASSERT_EQ(push_one(server_, owner_, operation("1", "time_entry", "create", stored)), "applied");
  json::Value ask = stored;
  ask["fix_requested"] = true;
  ask["fix_request_text"] = "wrong day";
  ask["fix_requested_by"] = member_.id;
  ASSERT_EQ(push_one(server_, member_, operation("2", "time_entry", "fix_request", ask)), "applied");

  struct Case {
    const char* name;
    const Account* actor;
    const char* action;
    bool asking;  // the payload's request is open
    std::size_t kept;
  } cases[] = {
      {"a second member asks over the open request", &colleague_, "fix_request", true, 1},
      {"a second member takes it back", &colleague_, "fix_cancel", false, 1},
      {"a second member resolves it", &colleague_, "fix_resolve", false, 1},
      {"a second member rejects it", &colleague_, "fix_reject", false, 1},
      {"an observer resends the content as stored", &observer_, "update", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value payload = stored;
    payload["fix_requested"] = c.asking;
    payload["fix_request_text"] = c.asking ? json::Value("mine instead") : json::Value(nullptr);
    payload["fix_requested_by"] = c.asking ? json::Value(c.actor->id) : json::Value(nullptr);
    const json::Value answer =
        push(server_, *c.actor, json::Value::array({operation("9", "time_entry", c.action, payload)}));
    ASSERT_EQ(answer["rejected"].size(), 1u) << json::write(answer);
    EXPECT_EQ(answer["rejected"][0]["reason"], "forbidden");
    const std::size_t kept = answer.contains("kept") ? answer["kept"]["time_entries"].size() : 0;
    EXPECT_EQ(kept, c.kept) << json::write(answer);
    if (kept != 1) continue;
    const json::Value& copy = answer["kept"]["time_entries"][0];
    EXPECT_EQ(copy["id"], "asked");
    EXPECT_EQ(copy["fix_requested"], true);
    EXPECT_EQ(copy["fix_request_text"], "wrong day");
    EXPECT_EQ(copy["fix_requested_by"], member_.id);
  }

  // A resend of the content that brings nothing does not hold back the copy
  // a refused request of the same entry in the same push brings.
  json::Value over = stored;
  over["fix_requested"] = true;
  over["fix_request_text"] = "mine instead";
  over["fix_requested_by"] = colleague_.id;
  const json::Value both = push(server_, colleague_,
                                json::Value::array({operation("10", "time_entry", "update", stored),
                                                    operation("11", "time_entry", "fix_request", over)}));
  EXPECT_EQ(both["rejected"].size(), 2u) << json::write(both);
  ASSERT_EQ(both.contains("kept") ? both["kept"]["time_entries"].size() : 0, 1u) << json::write(both);
  EXPECT_EQ(both["kept"]["time_entries"][0]["fix_requested_by"], member_.id);
}

// The code a removed member joined with admits nobody from the removal on,
// not even the same person under a second account; the owner's other codes
// and a new invite work as before.
TEST_F(Defences, TheCodeARemovedMemberJoinedWithIsRevokedByTheRemoval) {
  auto invite = [&] {
    RawReply created = call("POST", "/invites", owner_, R"({"role":"member"})");
    EXPECT_EQ(created.status, 201) << created.body;
    return created.json["code"].get<std::string>();
  };
  auto join = [&](const Account& account, const std::string& code) {
    return server_.call("POST", "/api/v1/workspaces/join", json::write(json::Value{{"code", code}}), account.token);
  };
  auto listed = [&](const std::string& code) {
    const RawReply list = call("GET", "/invites", owner_);
    for (const json::Value& item : list.json["invites"]) {
      if (item["code"] == code) return true;
    }
    return false;
  };
  const Account leaver = register_account(server_, "leaver");
  const std::string leavers_code = invite();
  const std::string other_code = invite();
  ASSERT_EQ(join(leaver, leavers_code).status, 200);
  ASSERT_EQ(call("DELETE", "/members/" + leaver.id, owner_).status, 200);
  // Revoked, so no longer offered: it stays listed only as the code a former member joined with.
  const RawReply after_removal = call("GET", "/invites", owner_);
  bool shown_as_used = false;
  for (const json::Value& item : after_removal.json["invites"]) {
    if (item["code"] == leavers_code) shown_as_used = item.value("used_by_removed", false);
  }
  EXPECT_TRUE(shown_as_used) << after_removal.body;
  EXPECT_TRUE(listed(other_code));

  const Account second = register_account(server_, "leaver-again");
  RawReply again = join(second, leavers_code);
  EXPECT_EQ(again.status, 400) << again.body;
  EXPECT_EQ(again.json["error"]["message"], "invalid invite code");
  EXPECT_EQ(call("GET", "/members", second).status, 403) << "no member";
  // The removed account itself hears that it was removed, as before.
  RawReply removed = join(leaver, leavers_code);
  EXPECT_EQ(removed.status, 403) << removed.body;
  EXPECT_EQ(removed.json["error"]["message"],
            "forbidden: you were removed from this workspace after this invite was made; ask the owner for a new one");

  const Account newcomer = register_account(server_, "newcomer");
  EXPECT_EQ(join(newcomer, other_code).status, 200) << "other codes are untouched";
  EXPECT_EQ(join(leaver, invite()).status, 200) << "a new invite admits as before";
  EXPECT_EQ(call("GET", "/members", leaver).status, 200);
}

// Whose entries an observer sees is for the owner and that observer to read.
TEST_F(Defences, AnObserversVisibilityListIsReadByTheOwnerAndTheObserverOnly) {
  ASSERT_EQ(call("PUT", "/visibility/" + observer_.id, owner_,
                 json::write(json::Value{{"visible_user_ids", json::Value::array({member_.id})}}))
                .status,
            200);
  struct Case {
    const char* name;
    const Account* caller;
    int status;
  } cases[] = {
      {"the owner", &owner_, 200},
      {"the observer", &observer_, 200},
      {"the member it names", &member_, 403},
      {"another member", &colleague_, 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawReply reply = call("GET", "/visibility/" + observer_.id, *c.caller);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.body.find(member_.id) != std::string::npos, c.status == 200) << reply.body;
  }
}

RawReply join_from(const ServerProcess& server, const char* from, const Account& account, const std::string& code) {
  return server.call_from(from, "POST", "/api/v1/workspaces/join", json::write(json::Value{{"code", code}}),
                          account.token);
}

std::string wrong_code(std::size_t i) { return "TH-WRNG-" + std::to_string(100000 + i); }

// A guesser's right code (of a team of their own) does not wipe their wrong
// ones, and a colleague behind the same address is never refused for them.
TEST_F(Defences, TheInviteThrottleCountsTheGuessersAccountNotTheirAddress) {
  const char* office = "127.0.0.7";
  const Account guesser = register_account(server_, "guesser");
  const Account colleague = register_account(server_, "office-colleague");
  const std::string own_team = create_team(server_, guesser, "Own");
  const std::string own_code =
      server_.call("POST", "/api/v1/workspaces/" + own_team + "/invites", "{}", guesser.token).json["code"];
  const std::string right_code = call("POST", "/invites", owner_, "{}").json["code"];

  for (std::uint32_t i = 0; i < limits::kFreeWrongInviteCodes; ++i) {
    ASSERT_EQ(join_from(server_, office, guesser, wrong_code(i)).status, 400);
  }
  EXPECT_EQ(join_from(server_, office, guesser, own_code).status, 200);
  EXPECT_EQ(join_from(server_, office, guesser, wrong_code(90)).status, 400);
  EXPECT_EQ(join_from(server_, office, guesser, wrong_code(91)).status, 429) << "a right code cleared nothing";
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(join_from(server_, office, colleague, right_code).status, 200);
  }
}

// Many accounts guessing from one address, or from everywhere at once, meet
// a budget far above one person's: past it, each wrong code of an account
// past its own free codes makes it wait at once, while a first typo makes
// nobody wait and a right code is still let in.
TEST_F(Defences, AddressAndServerBudgetsStopGuessingWithManyAccounts) {
  const std::string right_code = call("POST", "/invites", owner_, "{}").json["code"];
  struct Case {
    const char* name;
    std::vector<const char*> addresses;  // the guessers' and, first, the late comers' address
    std::uint32_t budget;                // wrong codes counted, those of the cases before included
  } cases[] = {
      {"one address", {"127.0.0.8"}, limits::kWrongInviteCodesPerAddress},
      {"the whole server", {"127.0.0.9", "127.0.0.10", "127.0.0.11", "127.0.0.12"}, limits::kWrongInviteCodesPerMinute},
  };
  std::size_t made = 0;
  std::uint32_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    while (sent < c.budget) {
      const Account guesser = register_account(server_, "many-" + std::to_string(made++));
      for (std::uint32_t i = 0; i < limits::kFreeWrongInviteCodes && sent < c.budget; ++i, ++sent) {
        const char* from = c.addresses[sent % c.addresses.size()];
        ASSERT_EQ(join_from(server_, from, guesser, wrong_code(sent)).status, 400) << sent;
      }
    }
    const Account late = register_account(server_, "late-" + std::to_string(made));
    const Account innocent = register_account(server_, "innocent-" + std::to_string(made));
    // Within its own free codes an account never waits for the others' guesses...
    for (std::uint32_t i = 0; i < limits::kFreeWrongInviteCodes; ++i) {
      EXPECT_EQ(join_from(server_, c.addresses[0], late, wrong_code(sent++)).status, 400);
    }
    RawReply joins = join_from(server_, c.addresses[0], late, right_code);
    EXPECT_EQ(joins.status, 200) << joins.body;
    // ...past them, with the budget spent, it waits the longest wait at once.
    EXPECT_EQ(join_from(server_, c.addresses[0], late, wrong_code(sent++)).status, 400);
    RawReply waits = join_from(server_, c.addresses[0], late, right_code);
    EXPECT_EQ(waits.status, 429) << waits.body;
    EXPECT_EQ(waits.json["error"]["retry_after"],
              std::chrono::duration_cast<std::chrono::seconds>(limits::kLongestInviteGuessWait).count());
    EXPECT_EQ(join_from(server_, c.addresses[0], innocent, right_code).status, 200);
  }
}

// Everything the connection sends back until the server closes it.
std::string read_to_end(int fd) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

// Sockets from one address that each send a byte and then nothing, opened
// again as soon as the server closes one: a slowloris at the address's cap.
class Slowloris {
 public:
  Slowloris(std::uint16_t port, std::vector<const char*> addresses, std::size_t per_address)
      : port_(port), addresses_(std::move(addresses)), per_address_(per_address) {
    thread_ = std::thread([this] { run(); });
    // The first round is in before the victim starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ~Slowloris() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run() {
    std::vector<int> held(addresses_.size() * per_address_, -1);
    while (!stop_) {
      for (std::size_t i = 0; i < held.size() && !stop_; ++i) {
        if (held[i] >= 0) {
          char byte = 0;
          // Closed by the server: open it again.
          const ssize_t n = ::recv(held[i], &byte, 1, MSG_DONTWAIT);
          if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
          ::close(held[i]);
        }
        held[i] = connect_loopback(port_, addresses_[i / per_address_]);
        if (held[i] >= 0) (void)::send(held[i], "G", 1, MSG_NOSIGNAL);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (int fd : held) {
      if (fd >= 0) ::close(fd);
    }
  }

  std::uint16_t port_;
  std::vector<const char*> addresses_;
  std::size_t per_address_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A connection past its address's cap, while every one of the address's
// connections is sending at a normal rate (none may make room), is told so:
// 503 with Retry-After, not a connection closed without a word.
TEST_F(Defences, AConnectionPastItsAddressCapIsAnswered503WithRetryAfter) {
  const char* address = "127.0.0.21";
  // Heads well on their way, so each counts as sending at a normal rate for
  // a few seconds.
  const std::string partial = "GET /health HTTP/1.1\r\nX-Pad: " + std::string(6000, 'p');
  std::vector<int> held;
  for (std::size_t i = 0; i < limits::kMaxConnectionsPerAddress; ++i) {
    const int fd = connect_loopback(server_.port(), address);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL), static_cast<ssize_t>(partial.size()));
    held.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  RawReply refused = server_.call_from(address, "GET", "/health");
  EXPECT_EQ(refused.status, 503) << refused.head;
  EXPECT_NE(refused.head.find("Retry-After: 1\r\n"), std::string::npos) << refused.head;
  EXPECT_EQ(refused.json["error"]["code"], "unavailable");
  EXPECT_EQ(server_.call("GET", "/health").status, 200) << "other addresses are served";
  for (int fd : held) ::close(fd);
}

// A push of half a megabyte sent at a steady rate from the same address as
// a crowd of one-byte sockets is answered: at the cap the idle ones go.
TEST_F(Defences, ASteadyUploadIsNeverCutForIdleSocketsOfItsAddress) {
  const char* address = "127.0.0.13";
  json::Value operations = json::Value::array();
  for (int i = 0; operations.size() < 100; ++i) {
    json::Value payload = entry_payload("upload-" + std::to_string(i), team_, "2024-03-02T00:00:00Z");
    payload["description"] = std::string(5000, 'd');
    operations.push_back(operation(std::to_string(i), "time_entry", "create", std::move(payload)));
  }
  const std::string request =
      request_text("POST", "/api/v1/sync/push", json::write(json::Value{{"entries", operations}}), member_.token);
  ASSERT_GT(request.size(), 500'000u);
  const int upload = connect_loopback(server_.port(), address);
  ASSERT_GE(upload, 0);
  const std::size_t chunk = 16 * 1024;
  std::size_t sent = 0;
  bool cut = false;
  // Stops sending once the server has closed the upload.
  auto send_chunk = [&] {
    const std::size_t size = std::min(chunk, request.size() - sent);
    if (cut || ::send(upload, request.data() + sent, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) cut = true;
    sent += size;
  };
  send_chunk();
  std::vector<int> idle;
  for (std::size_t i = 0; i < limits::kMaxConnectionsPerAddress + 4; ++i) {
    idle.push_back(connect_loopback(server_.port(), address));
    ASSERT_GE(idle.back(), 0);
    ASSERT_EQ(::send(idle.back(), "G", 1, MSG_NOSIGNAL), 1);
    // A megabyte a second, the idle sockets arriving meanwhile.
    send_chunk();
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  while (sent < request.size()) {
    send_chunk();
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  const RawReply reply = parse_reply(read_to_end(upload));
  ::close(upload);
  for (int fd : idle) ::close(fd);
  EXPECT_FALSE(cut) << "the upload was closed midway";
  EXPECT_EQ(reply.status, 200) << reply.bytes.size() << " bytes back";
  EXPECT_EQ(reply.json["applied"].size(), 100u);
}

// A clean client beside a slowloris of its own address keeps its answers:
// the connection made room for is never the one accepted a moment ago.
TEST_F(Defences, ACleanClientBesideASlowlorisOfItsAddressIsAnswered) {
  const char* address = "127.0.0.14";
  int answered = 0;
  {
    Slowloris slowloris(server_.port(), {address}, limits::kMaxConnectionsPerAddress + 4);
    for (int i = 0; i < 100; ++i) {
      if (server_.call_from(address, "GET", "/health").status == 200) ++answered;
    }
  }
  EXPECT_GE(answered, 99);
}

}  // namespace
}  // namespace th::server::itest

namespace th::server::itest {
namespace {

// One account's writes meet its budgets (set in the server's settings file)
// with a clear refusal, while another account and the account's own rows are
// untouched.
TEST(AccountBudgets, OneAccountCannotFillTheServerForEveryone) {
  struct Case {
    const char* name;
    std::string settings;
    std::size_t description_bytes;
    int status;
    std::string code;
  } cases[] = {
      {"rows a minute", R"({"account_max_rows_per_minute":150})", 10, 429, "account_write_rate"},
      {"stored bytes", R"({"account_max_stored_bytes":1200000})", 5000, 507, "account_storage_full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerProcess server;
    fs::create_directories(server.data_folder());
    std::ofstream(server.data_folder() / "settings.json") << c.settings;
    ASSERT_TRUE(server.start()) << server.banner();
    const Account writer = register_account(server, "writer");
    const Account other = register_account(server, "other");
    auto batch = [&](const Account& account, int first, std::size_t description_bytes) {
      json::Value operations = json::Value::array();
      for (int i = first; i < first + 100; ++i) {
        json::Value payload =
            entry_payload("e-" + account.id + "-" + std::to_string(i), account.personal, "2024-03-02T00:00:00Z");
        payload["description"] = std::string(description_bytes, 'd');
        operations.push_back(operation(std::to_string(i), "time_entry", "create", std::move(payload)));
      }
      return server.call("POST", "/api/v1/sync/push", json::write(json::Value{{"entries", operations}}), account.token);
    };
    RawReply refused;
    int stored = 0;
    for (int round = 0; round < 10; ++round) {
      refused = batch(writer, round * 100, c.description_bytes);
      if (refused.status != 200) break;
      stored += 100;
    }
    EXPECT_EQ(refused.status, c.status) << refused.body;
    EXPECT_EQ(refused.json["error"]["code"], c.code);
    EXPECT_GT(stored, 0);
    EXPECT_EQ(
        DatabaseFile(server.database()).value("SELECT COUNT(*) FROM time_entries WHERE user_id = '" + writer.id + "'"),
        std::to_string(stored))
        << "nothing else of the account's data is touched";
    EXPECT_EQ(batch(other, 0, 10).status, 200) << "another account writes on";
    EXPECT_EQ(server.call("GET", "/health").status, 200) << "the server is not full";
  }
}

// The rows-a-minute refusal says what would pass the budget, and holds to
// the wait it names: a one-row push right after it meets the same wait.
TEST(AccountBudgets, ARateRefusalSaysWhatItMeansAndHoldsToItsWait) {
  ServerProcess server;
  fs::create_directories(server.data_folder());
  std::ofstream(server.data_folder() / "settings.json") << R"({"account_max_rows_per_minute":150})";
  ASSERT_TRUE(server.start()) << server.banner();
  const Account writer = register_account(server, "writer");
  auto batch = [&](int first, int count) {
    json::Value operations = json::Value::array();
    for (int i = first; i < first + count; ++i) {
      operations.push_back(operation(std::to_string(i), "time_entry", "create",
                                     entry_payload("e" + std::to_string(i), writer.personal, "2024-03-02T00:00:00Z")));
    }
    return server.call("POST", "/api/v1/sync/push", json::write(json::Value{{"entries", operations}}), writer.token);
  };
  ASSERT_EQ(batch(0, 100).status, 200);
  RawReply refused = batch(100, 100);
  ASSERT_EQ(refused.status, 429) << refused.body;
  const std::string message = refused.json["error"]["message"];
  EXPECT_NE(message.find("would pass this account's budget of 150 rows a minute (100 written"), std::string::npos)
      << message;
  const std::int64_t wait = refused.json["error"]["retry_after"];
  EXPECT_GT(wait, 0);

  RawReply one = batch(200, 1);
  EXPECT_EQ(one.status, 429) << "the 429 said to wait; " << one.body;
  EXPECT_LE(one.json["error"]["retry_after"].get<std::int64_t>(), wait);
  EXPECT_GE(one.json["error"]["retry_after"].get<std::int64_t>(), wait - 2);
  EXPECT_NE(one.head.find("Retry-After: "), std::string::npos);
  EXPECT_EQ(DatabaseFile(server.database()).value("SELECT COUNT(*) FROM time_entries"), "100");
}

// The settings file is read only when it is a plain file (a FIFO would hang
// the start after the port was taken), and a key it does not know is named.
TEST(AccountBudgets, OnlyAPlainSettingsFileIsReadAndUnknownKeysAreNamed) {
  struct Case {
    const char* name;
    void (*make)(const fs::path& settings);
    std::string banner_holds;
    std::string quota;
  } cases[] = {
      {"a FIFO", [](const fs::path& settings) { ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0); },
       "settings.json is not a regular file; the defaults hold",
       "quota     " + std::to_string(limits::kDefaultAccountStoredBytes) + " bytes, " +
           std::to_string(limits::kDefaultAccountRowsPerMinute) + " rows a minute"},
      {"a folder", [](const fs::path& settings) { fs::create_directories(settings); },
       "settings.json is not a regular file; the defaults hold",
       "quota     " + std::to_string(limits::kDefaultAccountStoredBytes) + " bytes, "},
      {"a misspelt key",
       [](const fs::path& settings) {
         std::ofstream(settings) << R"({"account_max_rows_per_minute":150,"acount_max_stored_bytes":5})";
       },
       "settings  unknown key \"acount_max_stored_bytes\" is ignored",
       "quota     " + std::to_string(limits::kDefaultAccountStoredBytes) + " bytes, 150 rows a minute"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerProcess server;
    fs::create_directories(server.data_folder());
    c.make(server.data_folder() / "settings.json");
    ASSERT_TRUE(server.start()) << server.banner();
    EXPECT_NE(server.banner().find(c.banner_holds), std::string::npos) << server.banner();
    EXPECT_NE(server.banner().find(c.quota), std::string::npos) << server.banner();
    EXPECT_EQ(server.call("GET", "/health").status, 200);
  }
}

}  // namespace
}  // namespace th::server::itest
