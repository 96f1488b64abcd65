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

// Live connection threads; at the cap the accept loop waits for one to end,
// so a flood of idle connections cannot exhaust threads or memory. An idle
// thread costs a few pages and ends at the head deadline; the cap is high
// enough that a few hundred idle or slow clients never keep a desktop's
// request waiting in the listen queue behind them.
inline constexpr std::size_t kMaxConnectionThreads = 1024;

// A failed accept (out of descriptors, say) pauses the loop instead of spinning.
inline constexpr std::chrono::milliseconds kAcceptRetryDelay{50};

inline constexpr int kListenBacklog = 128;
inline constexpr std::uint16_t kFirstPort = 8080;
inline constexpr std::uint16_t kLastPort = 8099;

}  // namespace th::server::limits
