// Decoding macOS's TCP table; the layout is declared in os/xnu_tcp_table.hpp.
#include "os/tcp_table.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "os/xnu_tcp_table.hpp"

namespace service::os {

namespace {

namespace xnu = service::os::xnu;

// The table is copied out as bytes with no alignment promised: read each record by value.
template <typename T>
T read_at(std::span<const std::byte> table, std::size_t offset) {
    T value;
    std::memcpy(&value, table.data() + offset, sizeof value);
    return value;
}

constexpr std::size_t kLocalPort =
    offsetof(xnu::xtcpcb64, xt_inpcb) + offsetof(xnu::xinpcb64, inp_lport);

bool is_client_end(const xnu::xtcpcb64& record, const ConnectionEnds& ends) {
    const xnu::xinpcb64& pcb = record.xt_inpcb;
    return (pcb.inp_vflag & xnu::kInpIpv4) != 0 && pcb.inp_lport == ends.client.sin_port &&
           pcb.inp_fport == ends.server.sin_port &&
           pcb.inp_dependladdr.inp46.ia46_addr4 == ends.client.sin_addr.s_addr &&
           pcb.inp_dependfaddr.inp46.ia46_addr4 == ends.server.sin_addr.s_addr;
}

bool is_held_and_open(const xnu::xtcpcb64& record) {
    return record.t_state >= xnu::kTcpsEstablished && record.t_state <= xnu::kTcpsFinWait2 &&
           (record.xt_inpcb.xi_socket.so_state & xnu::kSoNoFdRef) == 0;
}

}  // namespace

TableLookup find_client_socket(std::span<const std::byte> table, const ConnectionEnds& ends) {
    using Outcome = TableLookup::Outcome;
    TableLookup result;
    if (table.size() < sizeof(xnu::xinpgen)) return result;
    const auto header = read_at<xnu::xinpgen>(table, 0);
    if (header.xig_len != sizeof(xnu::xinpgen)) return result;
    // Each record says how long it is; the trailer is the one no longer than a header. The
    // kernel writes sizeof(xtcpcb64) for each, which a shorter length cannot hold.
    std::size_t offset = sizeof(xnu::xinpgen);
    bool found = false;
    for (;;) {
        if (table.size() - offset < sizeof(std::uint32_t)) return result;
        const auto length = read_at<std::uint32_t>(table, offset);
        if (length == sizeof(xnu::xinpgen)) break;
        if (length < sizeof(xnu::xtcpcb64) || table.size() - offset < length) return result;
        ++result.records;
        // Most records are other connections: their local port alone tells.
        if (!found && read_at<std::uint16_t>(table, offset + kLocalPort) == ends.client.sin_port) {
            const auto record = read_at<xnu::xtcpcb64>(table, offset);
            if (is_client_end(record, ends) && is_held_and_open(record)) {
                found = true;
                result.user = record.xt_inpcb.xi_socket.so_uid;
            }
        }
        offset += length;
    }
    // The trailer only ends the table: its generation is not compared (see TableLookup).
    if (table.size() - offset < sizeof(xnu::xinpgen)) return result;
    result.outcome = found ? Outcome::found : Outcome::absent;
    return result;
}

}  // namespace service::os
