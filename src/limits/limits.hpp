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

// Starts waiting for or running on the blocking pool, across every connection and per client
// user. Each holds a pool thread or waits for one, and may be stuck in a file system that never
// answers; a client launches one core, so a handful covers every honest use. Past either bound a
// start is refused at once (503 on HTTP/1, REFUSED_STREAM on HTTP/2) instead of queueing without
// end, and one user cannot take every place: the total leaves room for four users' shares. Stops
// are not counted: they run on a lane of their own.
inline constexpr std::size_t kQueuedStarts = 32;
inline constexpr std::size_t kQueuedStartsPerUser = 8;

// Out of descriptors, the connections idle longest are closed to admit new clients: this many at a
// time (a burst of clients then costs one round, not one each), after which the accept loop waits
// this long at most for their descriptors to come back before trying again.
inline constexpr std::size_t kReclaimedAtOnce = 16;
inline constexpr std::chrono::milliseconds kReclaimWait{100};

// Connections the kernel queues for the accept loop: a burst of clients waits rather than fails.
inline constexpr int kBacklog = 128;

// The most bytes of a start body: a path and a few arguments take a tiny part of it.
inline constexpr std::size_t kStartBodyBytes = 1 << 20;

// The bytes that the bodies of unfinished requests may hold, across every connection together.
// Past it a body is refused (503, and its connection or stream closed) rather than held back:
// the start bodies we serve take far less than a kilobyte, so only clients that keep bodies
// unfinished reach it, and a refusal frees their memory at once where holding back would leave
// every other body waiting, with no timeout, behind them.
inline constexpr std::size_t kUnfinishedBodyBytes = 64 << 20;

// Once bodies that held at least this much, or at least this many connections, are mostly gone,
// the allocator is asked to hand its free pages back to the system: memory an attack made us take
// comes back when it ends. Below these, what the arenas keep is a few megabytes at most.
inline constexpr std::size_t kReleaseAfterBytes = 8 << 20;
inline constexpr std::size_t kReleaseAfterConnections = 256;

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
