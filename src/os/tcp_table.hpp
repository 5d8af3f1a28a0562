// Finding the client's end of a connection in macOS's TCP table (sysctl net.inet.tcp.pcblist64):
// a pure function over the table's bytes, so that it is tested on any system.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <span>

#include "os/client_user.hpp"

namespace service::os {

// What one reading of the table says about the client's end. The reading decides: the trailer's
// generation is not compared with the header's, since the kernel bumps it for every TCP socket
// created anywhere on the machine, and a retry on a change would let any local user who loops
// socket()/close() have every connection refused. The client's socket existed before the
// connection was accepted, so it is in any reading taken after.
struct TableLookup {
    enum class Outcome {
        found,      // `user` created the client's socket, which a process still holds
        absent,     // no open socket with the client's address pair
        malformed,  // the bytes are not a whole table
    };
    Outcome outcome = Outcome::malformed;
    uid_t user = 0;
    std::size_t records = 0;  // records looked at
};

// The client's end of `ends` in `table`, the bytes the sysctl returned: a header, the records,
// a trailer. A match is IPv4 with the client's address and port as the local pair and the
// listener's as the foreign one, in a synchronised state with both ends still open, and with
// a descriptor still referring to its socket (a socket nobody holds belongs to no one).
TableLookup find_client_socket(std::span<const std::byte> table, const ConnectionEnds& ends);

}  // namespace service::os
