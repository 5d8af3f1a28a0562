// The records of macOS's TCP table (sysctl net.inet.tcp.pcblist64) as the kernel lays them out,
// declared here so that the decoder builds and is tested on any system.
#pragma once

#include <cstddef>
#include <cstdint>

namespace service::os::xnu {

// Apple's headers pack these to 4 bytes (#pragma pack(4)); the 64-bit members then sit at
// offsets that are multiples of 4 only, which these declarations must reproduce.
#pragma pack(push, 4)

// Before the first record and after the last: the table's generation, which changes whenever a
// connection comes or goes.
struct xinpgen {
    std::uint32_t xig_len;  // sizeof(xinpgen): what tells the trailer from a record
    std::uint32_t xig_count;
    std::uint64_t xig_gen;
    std::uint64_t xig_sogen;
};

struct xsockbuf {
    std::uint32_t sb_cc, sb_hiwat, sb_mbcnt, sb_mbmax;
    std::int32_t sb_lowat;
    std::int16_t sb_flags, sb_timeo;
};

struct xsocket64 {
    std::uint32_t xso_len;
    std::uint64_t xso_so;
    std::int16_t so_type, so_options, so_linger, so_state;
    std::uint64_t so_pcb;
    std::int32_t xso_protocol, xso_family;
    std::int16_t so_qlen, so_incqlen, so_qlimit, so_timeo;
    std::uint16_t so_error;
    std::int32_t so_pgid;
    std::uint32_t so_oobmark;
    xsockbuf so_rcv, so_snd;
    std::uint32_t so_uid;  // the user whose credentials created the socket
};

struct inpcb64_list_entry {
    std::uint64_t le_next, le_prev;
};

// An IPv4 address where an IPv6 one could stand: the last 4 of 16 bytes.
struct in_addr_4in6 {
    std::uint32_t ia46_pad32[3];
    std::uint32_t ia46_addr4;  // as in the packet (network byte order)
};

union inp_addr {
    in_addr_4in6 inp46;
    std::uint8_t inp6[16];
};

struct xinpcb64 {
    std::uint64_t xi_len, xi_inpp;
    std::uint16_t inp_fport, inp_lport;  // network byte order
    inpcb64_list_entry inp_list;
    std::uint64_t inp_ppcb, inp_pcbinfo;
    inpcb64_list_entry inp_portlist;
    std::uint64_t inp_phd, inp_gencnt;
    std::int32_t inp_flags;
    std::uint32_t inp_flow;
    std::uint8_t inp_vflag, inp_ip_ttl, inp_ip_p;
    inp_addr inp_dependfaddr, inp_dependladdr;
    struct {
        std::uint8_t inp4_ip_tos;
    } inp_depend4;
    struct {
        std::uint8_t inp6_hlim;
        std::int32_t inp6_cksum;
        std::uint16_t inp6_ifindex;
        std::int16_t inp6_hops;
    } inp_depend6;
    xsocket64 xi_socket;
    std::uint64_t xi_alignment_hack;
};

// One connection: its addresses, its socket and the TCP state (the fields after t_state are
// left as bytes: nothing here reads them).
struct xtcpcb64 {
    std::uint32_t xt_len;  // sizeof(xtcpcb64), as the kernel steps through the table
    xinpcb64 xt_inpcb;
    std::uint64_t t_segq;
    std::int32_t t_dupacks;
    std::int32_t t_timer[4];  // TCPT_NTIMERS_EXT
    std::int32_t t_state;
    std::uint8_t rest[168];  // t_flags .. t_badrxtwin
    std::uint64_t xt_alignment_hack;
};

#pragma pack(pop)

// The constants the lookup needs, named apart from Apple's macros of the same values.
inline constexpr std::uint8_t kInpIpv4 = 0x1;        // INP_IPV4 in inp_vflag
inline constexpr std::int16_t kSoNoFdRef = 0x0001;   // SS_NOFDREF in so_state: no descriptor left
inline constexpr std::int32_t kTcpsEstablished = 4;  // TCPS_ESTABLISHED; t_state's values rise
inline constexpr std::int32_t kTcpsFinWait2 = 9;     // TCPS_FIN_WAIT_2, the last before TIME_WAIT
inline constexpr char kTcpTableName[] = "net.inet.tcp.pcblist64";

// The layout of Apple's SDK (netinet/tcp_var.h, netinet/in_pcb.h, sys/socketvar.h), pinned
// here and, where those headers exist, checked against them (client_user_macos.cpp).
static_assert(sizeof(xinpgen) == 24);
static_assert(sizeof(xsockbuf) == 24);
static_assert(sizeof(xsocket64) == 108);
static_assert(offsetof(xsocket64, so_state) == 18);
static_assert(offsetof(xsocket64, so_uid) == 104);
static_assert(sizeof(xinpcb64) == 260);
static_assert(offsetof(xinpcb64, inp_fport) == 16);
static_assert(offsetof(xinpcb64, inp_lport) == 18);
static_assert(offsetof(xinpcb64, inp_vflag) == 92);
static_assert(offsetof(xinpcb64, inp_dependfaddr) == 96);
static_assert(offsetof(xinpcb64, inp_dependladdr) == 112);
static_assert(offsetof(xinpcb64, xi_socket) == 144);
static_assert(sizeof(xtcpcb64) == 472);
static_assert(offsetof(xtcpcb64, xt_inpcb) == 4);
static_assert(offsetof(xtcpcb64, t_state) == 292);

}  // namespace service::os::xnu
