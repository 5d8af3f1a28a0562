// Every bound the service puts on what clients and cores may make it hold or do, each with its
// reason. All are fixed at build time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace service::limits {

// Bytes of a request head (HTTP/1's request line and fields, HTTP/2's decoded field list) read
// before the request is refused (431 on HTTP/1): far above what any client of ours sends, and
// small enough that a connection cannot make us hold much.
inline constexpr std::size_t kHeadBytes = 16 * 1024;

// HTTP/2 streams one connection may have open at once: what clients commonly expect, and a bound
// on the replies and bodies one connection can make us hold.
inline constexpr std::uint32_t kStreams = 100;

// After a reply that leaves a client's request unread, how long and how much of the rest is read
// and dropped before closing: enough for a client pushing a body many times our bound over
// loopback to finish and read the reply, too little for one to keep us busy.
inline constexpr std::chrono::seconds kLingerTime{2};
inline constexpr std::size_t kLingerBytes = 16 * 1024 * 1024;

// Connections the kernel queues for the accept loop: a burst of clients waits rather than fails.
inline constexpr int kBacklog = 128;

// The most bytes of a start body: a path and a few arguments take a tiny part of it.
inline constexpr std::size_t kStartBodyBytes = 1 << 20;

// The most entries the log holds: what a client needs to see why a core failed, in a fixed
// amount of memory.
inline constexpr std::size_t kLogEntries = 100;

// Relaunches of a core that keeps ending within a window: a core that cannot stay up is given up
// on instead of being started for ever.
inline constexpr std::size_t kRelaunches = 3;
inline constexpr std::chrono::seconds kRelaunchWindow{60};

// The largest file launched as a core, checked on the opened file before its first byte is read.
// Executables of a gigabyte are already rare (cores of this kind weigh tens of megabytes); the
// bound keeps a digest to about a second at the 1.5 GB/s the hashing runs at, where a sparse file
// of exabytes would otherwise be read for centuries.
inline constexpr std::uint64_t kProgramBytes = std::uint64_t{1} << 30;

}  // namespace service::limits
