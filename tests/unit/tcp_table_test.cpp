// Finding the client's socket in macOS's TCP table, from tables built to the kernel's layout.
#include "os/tcp_table.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "os/xnu_tcp_table.hpp"

namespace service::os {
namespace {

namespace xnu = service::os::xnu;
using Outcome = TableLookup::Outcome;

sockaddr_in address(const char* ip, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

const ConnectionEnds kEnds{address("127.0.0.1", 50000), address("127.0.0.1", 47890)};
constexpr uid_t kClientUser = 501;

// The client's end as the kernel reports it: open, held, established.
xnu::xtcpcb64 client_record() {
    xnu::xtcpcb64 r{};
    r.xt_len = sizeof r;
    r.xt_inpcb.xi_len = sizeof r.xt_inpcb;
    r.xt_inpcb.inp_vflag = xnu::kInpIpv4;
    r.xt_inpcb.inp_lport = kEnds.client.sin_port;
    r.xt_inpcb.inp_fport = kEnds.server.sin_port;
    r.xt_inpcb.inp_dependladdr.inp46.ia46_addr4 = kEnds.client.sin_addr.s_addr;
    r.xt_inpcb.inp_dependfaddr.inp46.ia46_addr4 = kEnds.server.sin_addr.s_addr;
    r.xt_inpcb.xi_socket.xso_len = sizeof r.xt_inpcb.xi_socket;
    r.xt_inpcb.xi_socket.so_uid = kClientUser;
    r.t_state = xnu::kTcpsEstablished;
    return r;
}

// The server's end of the same connection, which a lookup must never take for the client's.
xnu::xtcpcb64 server_record() {
    xnu::xtcpcb64 r = client_record();
    std::swap(r.xt_inpcb.inp_lport, r.xt_inpcb.inp_fport);
    r.xt_inpcb.xi_socket.so_uid = 0;
    return r;
}

template <typename T>
void append(std::vector<std::byte>& bytes, const T& value) {
    const auto* begin = reinterpret_cast<const std::byte*>(&value);
    bytes.insert(bytes.end(), begin, begin + sizeof value);
}

// A record as the table holds it, with `appended` bytes past the fields declared here, which its
// xt_len covers: what a kernel that adds fields to the record would write.
struct Entry {
    Entry(const xnu::xtcpcb64& r, std::size_t extra = 0) : record(r), appended(extra) {
        if (appended > 0) record.xt_len = static_cast<std::uint32_t>(sizeof record + appended);
    }
    xnu::xtcpcb64 record;
    std::size_t appended;
};

std::vector<std::byte> table(const std::vector<Entry>& entries, std::uint64_t generation = 7,
                             std::uint64_t trailer_generation = 7) {
    std::vector<std::byte> bytes;
    xnu::xinpgen header{sizeof(xnu::xinpgen), static_cast<std::uint32_t>(entries.size()),
                        generation, 1};
    append(bytes, header);
    for (const auto& entry : entries) {
        append(bytes, entry.record);
        // Not zeros: a decoder that stepped by sizeof(xtcpcb64) would read these as a length.
        bytes.insert(bytes.end(), entry.appended, std::byte{0x5a});
    }
    header.xig_gen = trailer_generation;
    append(bytes, header);
    return bytes;
}

struct TableCase {
    const char* name;
    std::vector<std::byte> bytes;
    Outcome outcome;
    std::size_t records;
};

void PrintTo(const TableCase& c, std::ostream* out) {
    *out << c.name;
}

class TcpTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(TcpTable, FindsOnlyTheClientsOpenHeldSocket) {
    const TableCase& c = GetParam();
    const TableLookup lookup = find_client_socket(c.bytes, kEnds);
    EXPECT_EQ(lookup.outcome, c.outcome);
    EXPECT_EQ(lookup.records, c.records);
    if (c.outcome == Outcome::found) {
        EXPECT_EQ(lookup.user, kClientUser);
    }
}

// One change to the client's record.
template <typename Change>
std::vector<std::byte> with(Change change) {
    xnu::xtcpcb64 r = client_record();
    change(r);
    return table({r});
}

std::vector<std::byte> truncated(std::size_t cut) {
    auto bytes = table({server_record(), client_record()});
    bytes.resize(bytes.size() - cut);
    return bytes;
}

const TableCase kCases[] = {
    {"Match", table({client_record()}), Outcome::found, 1},
    {"MatchAfterOthers",
     table({server_record(), server_record(), client_record(), server_record()}), Outcome::found,
     4},
    {"OnlyTheServersEnd", table({server_record()}), Outcome::absent, 1},
    {"Empty", table({}), Outcome::absent, 0},
    {"WrongLocalPort", with([](auto& r) { r.xt_inpcb.inp_lport = htons(50001); }), Outcome::absent,
     1},
    {"WrongForeignPort", with([](auto& r) { r.xt_inpcb.inp_fport = htons(47891); }),
     Outcome::absent, 1},
    {"WrongLocalAddress",
     with([](auto& r) { r.xt_inpcb.inp_dependladdr.inp46.ia46_addr4 = htonl(0x7f000002); }),
     Outcome::absent, 1},
    {"WrongForeignAddress",
     with([](auto& r) { r.xt_inpcb.inp_dependfaddr.inp46.ia46_addr4 = htonl(0x7f000002); }),
     Outcome::absent, 1},
    {"Ipv6Only", with([](auto& r) { r.xt_inpcb.inp_vflag = 0x2; }), Outcome::absent, 1},
    {"SocketWithoutDescriptor",
     with([](auto& r) { r.xt_inpcb.xi_socket.so_state |= xnu::kSoNoFdRef; }), Outcome::absent, 1},
    {"TimeWait", with([](auto& r) { r.t_state = xnu::kTcpsFinWait2 + 1; }), Outcome::absent, 1},
    {"NotYetEstablished", with([](auto& r) { r.t_state = xnu::kTcpsEstablished - 1; }),
     Outcome::absent, 1},
    {"HalfClosedByTheClient", with([](auto& r) { r.t_state = xnu::kTcpsFinWait2; }), Outcome::found,
     1},
    // Sockets created elsewhere while the table was read change the trailer's generation, which
    // must not make the client's record count for less.
    {"GenerationChangedMeanwhile", table({server_record(), client_record()}, 7, 8), Outcome::found,
     2},
    {"GenerationChangedAndNoMatch", table({server_record()}, 7, 8), Outcome::absent, 1},
    // Each record is stepped over by its own length, not by the size declared here.
    {"LongerRecordsBeforeTheClients",
     table({{server_record(), 24}, {server_record(), 8}, client_record()}), Outcome::found, 3},
    {"TheClientsRecordLonger", table({server_record(), {client_record(), 16}}), Outcome::found, 2},
    {"NoTrailer", truncated(sizeof(xnu::xinpgen)), Outcome::malformed, 2},
    {"RecordCutShort", truncated(sizeof(xnu::xinpgen) + 1), Outcome::malformed, 1},
    {"HeaderOnly", truncated(2 * sizeof(xnu::xtcpcb64) + sizeof(xnu::xinpgen)), Outcome::malformed,
     0},
    {"Nothing", {}, Outcome::malformed, 0},
    {"RecordLengthTooShort", with([](auto& r) { r.xt_len = sizeof(xnu::xinpgen) + 4; }),
     Outcome::malformed, 0},
};

INSTANTIATE_TEST_SUITE_P(Tables, TcpTable, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace service::os
