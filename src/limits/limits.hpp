// Every bound the service puts on what clients and cores may make it hold or do, each with its
// reason. All are fixed at build time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace service::limits {

// Bytes of a request head (HTTP/1's request line and fields, HTTP/2's decoded field list) read
// before the request is refused (431 on HTTP/1): far above what any client of ours sends, and
// small enough that a connection cannot make us hold much. A request's trailer fields count
// against the same bound, head and trailer together: no client of ours sends trailers at all.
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

// Every bound below that is shared between client users (the user holding a connection's client
// end, as the kernel tells it) gives each user at most this part of the whole: one user can never
// take all of it, and four users' shares fill it. Past a share that user's newest request is
// refused (503 on HTTP/1, REFUSED_STREAM on HTTP/2), never another user's.
inline constexpr std::size_t kSharesOfAWhole = 4;

// Starts waiting for or running on the blocking pool, across every connection (a quarter per
// user). Each holds a pool thread or waits for one, and may be stuck in a file system that never
// answers; a client launches one core, so a handful covers every honest use. Past the bound a
// start is refused at once instead of queueing without end. Stops are not counted: they run on a
// lane of their own.
inline constexpr std::size_t kQueuedStarts = 32;

// Open connections, across every user (a quarter per user), however many descriptors the service
// may have: each may hold a head (16 KiB), buffers and HTTP/2 state, so the count bounds that
// memory where a descriptor limit of 65,536 or more would not. A desktop client keeps a few.
inline constexpr std::size_t kConnections = 4096;

// Descriptors kept back from connections when the descriptor limit is lower than that: the
// listener, the standard streams, a log file, and what a start and a running core take (the
// core's file, its pipes, lookups). Under a limit below twice this, half goes to connections.
inline constexpr std::size_t kReservedDescriptors = 32;

// When no descriptor or no place is left for a new connection, connections on which the service
// only waits for the client (for the rest of a preface, a head or a body, or for window to send
// in) are closed to make room, oldest first: this many at a time (a burst of clients then costs
// one round, not one each), after which the accept loop waits this long at most for their
// descriptors to come back before trying again. A user past its share of connections makes room
// from its own alone.
inline constexpr std::size_t kReclaimedAtOnce = 16;
inline constexpr std::chrono::milliseconds kReclaimWait{100};

// Connections the kernel queues for the accept loop: a burst of clients waits rather than fails.
inline constexpr int kBacklog = 128;

// The most bytes of a start body: a path and a few arguments take a tiny part of it.
inline constexpr std::size_t kStartBodyBytes = 1 << 20;

// The bytes that the bodies of unfinished requests may hold, across every connection (a quarter
// per user), charged as they arrive. Past it a body is refused (503, and its connection or stream
// closed) rather than held back: the start bodies we serve take far less than a kilobyte, so only
// clients that keep bodies unfinished reach it, and a refusal frees their memory at once where
// holding back would leave every other body waiting, with no timeout, behind them. A body's buffer
// holds at most half as much again as it was charged.
inline constexpr std::size_t kUnfinishedBodyBytes = 64 << 20;

// The bytes of replies not yet sent that pin a copy of their own (a GET /logs reply holds the log
// as it was, up to 1.6 MB), across every connection (a quarter per user), counted once per
// connection for each copy; and the copies one HTTP/2 connection may pin at once, bounded as its
// jobs are. A client that stops reading, or gives no flow-control window, would otherwise make us
// keep a copy of the log for each of its requests. Past either a reply is refused (503 on HTTP/1,
// REFUSED_STREAM on HTTP/2); replies that share one copy of an unchanged log cost it once.
inline constexpr std::size_t kPinnedReplyBytes = 64 << 20;
inline constexpr std::size_t kPinnedRepliesPerConnection = 4;

// The bytes of request heads one HTTP/2 connection keeps across its open streams: four heads at
// their bound, where a hundred streams of honest heads keep a few kilobytes. A stream past it is
// refused (REFUSED_STREAM) and its fields dropped as they are decoded.
inline constexpr std::size_t kHeadBytesPerConnection = 4 * kHeadBytes;

// Memory goes back to the system whenever what clients made us hold falls to these marks after
// rising above them (trim_due in http/shares.hpp): connections, and bytes of unfinished bodies.
// Below them, what the allocator's arenas keep is a few megabytes at most, and a client that opens
// one connection at a time never pays for a return.
inline constexpr std::size_t kTrimConnections = 8;
inline constexpr std::size_t kTrimBodyBytes = 1 << 20;

// The most entries the log holds: what a client needs to see why a core failed, in a fixed
// amount of memory.
inline constexpr std::size_t kLogEntries = 100;

// The most bytes of one log entry's message: a longer line of a core's standard error becomes
// successive entries, cut between characters, and the reader holds no more than this of a line
// still in progress. A stack frame or a JSON record of a few kilobytes stays whole; the ring then
// holds at most 1.6 MB, and a GET /logs reply is no larger, whatever the core writes (a progress
// bar drawn with CR and no LF for hours included).
inline constexpr std::size_t kLogEntryBytes = 16 * 1024;

// Bytes asked for by each read of a core's standard error, the output reader's whole buffer.
// 256 KiB drains a Linux pipe grown to 1 MiB in a few reads, and of the ~2,600 lines of 100 bytes
// such a read holds only the last 100 are copied into the ring: log intake ran at 1.2 to 1.5 times
// the speed of `cat` on the same stream (64 KiB: 1.1; 8 KiB: 0.6). Pages a quiet core never fills
// are never touched.
inline constexpr std::size_t kReaderReadSize = 256 * 1024;

// Relaunches of a core that keeps ending within a window: a core that cannot stay up is given up
// on instead of being started for ever.
inline constexpr std::size_t kRelaunches = 3;
inline constexpr std::chrono::seconds kRelaunchWindow{60};

// The largest file launched as a core, checked on the opened file before its first byte is read.
// Executables of a gigabyte are already rare (cores of this kind weigh tens of megabytes); the
// bound keeps a digest to about a second at the 1.5 GB/s the hashing runs at, where a sparse file
// of exabytes would otherwise be read for centuries.
inline constexpr std::uint64_t kProgramBytes = std::uint64_t{1} << 30;

// Symbolic links followed on the way to a core before the path is refused (ELOOP): the fewer of
// the two kernels' own (XNU's MAXSYMLINKS is 32, Linux's 40), so that no path walked here would
// fail when started, and a loop of links ends at once.
inline constexpr std::size_t kSymbolicLinks = 32;

// Bytes asked for by each read of a digest. Reads of 4 KiB made a 64 MiB digest take 1.75 times
// as long as hashing the same bytes in memory, 256 KiB reads 1.2 times, when the same thread read
// and hashed in turn. Since a second thread reads while the first hashes, a read's system call
// costs only that reader; blocks of 64 KiB then keep the whole ring below (four blocks, 256 KiB)
// in the processor's second-level cache, where the hash finds what the kernel has just copied.
// Measured on the development machine (2 vCPUs, 64 MiB cached in large folios), medians of 7:
// 64 KiB blocks with 4 in the ring came to 1.01 to 1.06 times the in-memory hash, 256 KiB with 2
// to 1.03 to 1.11, 128 KiB with 2 to 1.10 to 1.17 (one block of slack is too little).
inline constexpr std::size_t kDigestReadSize = 64 * 1024;

// Blocks of kDigestReadSize a digest holds at once while one thread reads and another hashes:
// all the memory it takes, 256 KiB, as when one buffer of 256 KiB was read and hashed in turn.
// Each block costs its pages' first touch once per digest (about 11 µs a page on these virtual
// machines: 0.7 ms for 256 KiB), so a deeper ring costs more than it hides.
inline constexpr std::size_t kDigestRingDepth = 4;

}  // namespace service::limits
