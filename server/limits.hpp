// The caps and deadlines of the sync server, each with the reason for its size.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace th::server::limits {

// The buffered reader's chunk: one read from the socket fills at most this much.
inline constexpr std::size_t kReaderBufferBytes = 8192;

// A request line or header line longer than this is refused (400): real
// clients send a few hundred bytes; a long line is a mistake or an attack.
inline constexpr std::size_t kMaxRequestLineBytes = 8192;
inline constexpr std::size_t kMaxHeaderLineBytes = 8192;

// The desktop sends under ten headers; a hundred leaves room for proxies.
inline constexpr std::size_t kMaxHeaderCount = 100;

// The largest body read. A push of 100 operations (the desktop's batch) is a
// few hundred KiB at most; the body buffer grows as bytes arrive, so a large
// announced length costs nothing until the bytes are really sent.
inline constexpr std::uint64_t kMaxBodyBytes = 4 * 1024 * 1024;

// A client must send its request line and headers within this time...
inline constexpr std::chrono::seconds kHeadDeadline{10};
// ...and the whole request within this one, so a slow sender holds a thread
// for a bounded time only.
inline constexpr std::chrono::seconds kRequestDeadline{30};
// Writing the answer: a client that stops reading is given up on.
inline constexpr std::chrono::seconds kSendDeadline{30};

// After the answer: how long and how much we read and drop from a client that
// is still sending, so it reads the answer instead of a connection reset.
inline constexpr std::chrono::milliseconds kDrainDeadline{500};
inline constexpr std::size_t kDrainMaxBytes = 256 * 1024;

// Connection workers: a fixed pool serving complete requests (one thread
// gathers every request's bytes first), so a flood of connections costs
// poll slots, not threads. Requests are served one at a time under the
// database lock; the workers beside it write answers, and a client that
// reads slowly holds one for at most the send deadline. The floor is twice
// the per-address cap, so no one address can hold every worker.
inline constexpr std::size_t kMinWorkers = 32;
inline constexpr std::size_t kWorkersPerCore = 2;
inline constexpr std::size_t kMaxWorkers = 64;

// Complete requests waiting for a worker. Beyond this the server is
// overloaded and closes the connection rather than queueing without end.
inline constexpr std::size_t kMaxQueuedRequests = 256;

// Connections open at once, and from one client address. A desktop opens at
// most a handful at a time (the sync worker and a command or two); sixteen
// leaves room for a few desktops behind one address while one client can
// never hold more than a small share of the server. At either cap the
// connection (of that address, at the per-address cap) that has done least
// for the longest goes to make room, so a crowd of idle sockets shuts out
// neither everyone else nor the other clients behind the same address (a
// NAT, a terminal server). Never one sending at a normal rate (an upload),
// and one accepted a moment ago and not read yet (a new client's request is
// on its way) only when no other may go; only when every one of them is
// being served or sending is the new connection closed at once.
// The total stays well under the 1024 descriptors a process commonly gets,
// so accept never fails for want of one.
inline constexpr std::size_t kMaxConnections = 512;
inline constexpr std::size_t kMaxConnectionsPerAddress = 16;
// A connection refused at a cap is answered 503 with Retry-After once its
// request line is in: it waits this long for it, a few wait at once (beyond
// them one is closed unanswered), and the answer is written within the
// second deadline, so the thread that gathers is never held for long.
inline constexpr std::chrono::milliseconds kRefusedLineWait{1000};
inline constexpr std::size_t kMaxRefusedWaiting = 64;
inline constexpr std::chrono::milliseconds kRefusalSendDeadline{20};
// "A moment": a client sends its request right after connecting; on a LAN
// its first bytes are in within milliseconds.
inline constexpr std::chrono::milliseconds kNewConnectionGrace{250};
// A normal rate: the slowest network a desktop syncs over moves far more; a
// slowloris trickles a byte now and then.
inline constexpr std::size_t kMinRequestBytesPerSecond = 2048;

// Request bytes (heads and bodies) held in memory at once, over every
// connection: sixteen of the largest bodies. A connection whose bytes would
// pass it is closed without an answer; the desktop tries again later.
inline constexpr std::size_t kMaxRequestBytesInFlight = 64 * 1024 * 1024;

// A request larger than this is served by at most a few workers at once:
// parsing JSON takes several times the body's bytes, and the byte budget
// counts only the bytes. The rest of the pool goes on with small requests.
inline constexpr std::size_t kLargeRequestBytes = 256 * 1024;
inline constexpr std::size_t kMaxLargeRequestsAtOnce = 2;

// After an answer larger than this the allocator is asked to hand its free
// pages back, so the memory a big request took returns after the load.
inline constexpr std::size_t kTrimAfterBytes = 256 * 1024;

// Push: operations in one request. The desktop sends at most 100; every
// operation is its own transaction under the one database lock, so the cap
// bounds how long one request keeps every other waiting. Over it: 413.
inline constexpr std::size_t kMaxPushOperations = 200;

// Push: the size of each text of a pushed record, in bytes. A text over its
// cap rejects that operation and writes nothing; the caps are far above what
// a person types and keep one row, and so one pull page, small.
inline constexpr std::size_t kMaxIdBytes = 200;              // ids and references
inline constexpr std::size_t kMaxTaskBytes = 4 * 1024;       // an entry's task
inline constexpr std::size_t kMaxLongTextBytes = 16 * 1024;  // description, fix request
inline constexpr std::size_t kMaxShortTextBytes = 1024;      // names, colours, stamps, settings
// Tags on one entry: each is an id; a person tags with a few.
inline constexpr std::size_t kMaxTagsPerEntry = 100;

// Stamps: an updated_at further than this past the server's clock is refused;
// a day covers any clock drift and time-zone mistake of a desktop.
inline constexpr std::chrono::hours kMaxStampAhead{24};

// Pull: besides 500 rows per list, a page holds about this many bytes of
// rows; rows that do not fit wait for the next page (at least one row is
// always sent, so paging moves on).
inline constexpr std::size_t kPullPageBytes = 2 * 1024 * 1024;

// Visibility list of one observer: the ids of the workspace's members it may
// see; a team is far smaller.
inline constexpr std::size_t kMaxVisibleUsers = 1000;

// Live token rows per account (each sign-in makes two). Past the cap the
// oldest go first: a device that has not synced for that long signs in again.
inline constexpr std::size_t kMaxTokensPerAccount = 100;

// Team workspaces one account may own; each is a few rows, but an endless
// supply would grow the database without bound.
inline constexpr std::size_t kMaxOwnedTeams = 100;

// Memory and latency bounds the load suite asserts under each attack, at the
// caps above: the server's resident memory, how long GET /health takes for
// 95 of 100 asks, and the longest any single ask may take (the machine runs
// other tests beside it, so one late sample is the scheduler's, a stall is not).
inline constexpr std::size_t kLoadMaxResidentBytes = 300 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kLoadMaxHealthLatency{200};
inline constexpr std::chrono::milliseconds kLoadMaxHealthStall{1000};

// How often the server looks whether its database file and its log are
// still the ones it opened, between requests. Until it has put a removed one
// back, a kill loses what only the open file holds, so the look comes often;
// it costs two file looks.
inline constexpr std::chrono::milliseconds kFileWatchInterval{200};
// A removed or replaced file whose put-back failed (a full disk) is tried
// again this often, by the next look or request.
inline constexpr std::chrono::seconds kPutBackRetryInterval{1};

// GET /health commits a write that changes nothing to prove the database
// still takes writes; at most this often, so a monitor asking every second
// costs the file a few pages a minute.
inline constexpr std::chrono::seconds kDatabaseProbeInterval{5};

// Wrong invite codes. Joins are signed in, so the budget is the account's:
// this many are let be (a mistyped code); each further one makes the account
// wait before its next try, from the first wait doubling up to the longest.
// A right code does not clear the count; an account quiet for the memory
// time starts afresh. The server remembers at most so many accounts and
// addresses.
inline constexpr std::uint32_t kFreeWrongInviteCodes = 5;
inline constexpr std::chrono::seconds kFirstInviteGuessWait{1};
inline constexpr std::chrono::seconds kLongestInviteGuessWait{60};
inline constexpr std::chrono::minutes kInviteGuessMemory{15};
inline constexpr std::size_t kMaxGuessingAddresses = 4096;
// Accounts are cheap to make, so one address (twenty people of a shared
// office each mistyping five times) and the whole server have budgets of
// their own: past either, a wrong code of an account past its own free codes
// makes it wait the longest wait at once. An account within its free codes
// never waits, and a right code from an account that is not waiting is
// always looked at, so nobody is refused for someone else's guesses.
inline constexpr std::uint32_t kWrongInviteCodesPerAddress = 100;  // per memory time
inline constexpr std::uint32_t kWrongInviteCodesPerMinute = 300;   // over every client

// What one account may write, so one account cannot fill the disk and stop
// everyone else (settable in serverdata/settings.json): the bytes its rows
// hold on the server, and the rows it writes in a minute. Both far above
// what a person tracking time does in years, or in a whole day's sync.
inline constexpr std::int64_t kDefaultAccountStoredBytes = std::int64_t{2} * 1024 * 1024 * 1024;
inline constexpr std::int64_t kDefaultAccountRowsPerMinute = 200'000;
// The settings file holds two numbers; a larger file is none we wrote.
inline constexpr std::uintmax_t kMaxSettingsBytes = 64 * 1024;
// Accounts whose minute is remembered at once; past it the finished minutes go.
inline constexpr std::size_t kMaxWritingAccounts = 4096;
// The bytes a stored row is counted at beyond its texts (ids, stamps, numbers).
inline constexpr std::int64_t kStoredRowOverheadBytes = 256;

// Connections taken from the listen queue before the waiting ones are looked
// at again: enough to drain a burst, few enough to keep serving meanwhile.
inline constexpr std::size_t kAcceptsPerRound = 64;

// A failed accept (out of descriptors, say) pauses the loop instead of spinning.
inline constexpr std::chrono::milliseconds kAcceptRetryDelay{50};

// Connections the system holds before the server takes them: enough for a
// burst of hundreds at once, so a new client's connect is never dropped and
// retried a second later while the accept loop catches up.
inline constexpr int kListenBacklog = 1024;
inline constexpr std::uint16_t kFirstPort = 8080;
inline constexpr std::uint16_t kLastPort = 8099;

}  // namespace th::server::limits
