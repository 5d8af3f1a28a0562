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

// Starts and stops one connection may have waiting for or running on the blocking pool. They all
// take one lock in turn, so a client gains nothing from more; without a bound one HTTP/2
// connection could queue thousands in front of another client's stop. An HTTP/1 connection has
// one at most by construction; an HTTP/2 stream past the bound is refused with REFUSED_STREAM.
inline constexpr std::size_t kJobsPerConnection = 4;

// Out of descriptors, the connections idle longest are closed to admit new clients: this many at a
// time (a burst of clients then costs one round, not one each), after which the accept loop waits
// this long at most for their descriptors to come back before trying again.
inline constexpr std::size_t kReclaimedAtOnce = 16;
inline constexpr std::chrono::milliseconds kReclaimWait{100};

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

}  // namespace service::limits
