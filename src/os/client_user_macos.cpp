// The client's user on macOS, which has no peer credentials for TCP: the creator of the client's
// socket, read from the kernel's TCP table (sysctl net.inet.tcp.pcblist64, readable by anyone).
#include <sys/sysctl.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <span>
#include <vector>

#include "os/client_user.hpp"
#include "os/tcp_table.hpp"
#include "os/xnu_tcp_table.hpp"

// Where Apple's own headers exist (a Mac's SDK; the cross toolchain has none), the layout
// declared for the decoder must be theirs.
#if __has_include(<netinet/tcp_var.h>)
#include <netinet/in.h>
#include <netinet/in_pcb.h>
#include <netinet/tcp.h>
#include <netinet/tcp_fsm.h>
#include <netinet/tcp_timer.h>
#include <netinet/tcp_var.h>
#include <sys/socket.h>
#include <sys/socketvar.h>

namespace xnu = service::os::xnu;
static_assert(sizeof(::xinpgen) == sizeof(xnu::xinpgen));
static_assert(offsetof(::xinpgen, xig_gen) == offsetof(xnu::xinpgen, xig_gen));
static_assert(sizeof(::xsocket64) == sizeof(xnu::xsocket64));
static_assert(offsetof(::xsocket64, so_state) == offsetof(xnu::xsocket64, so_state));
static_assert(offsetof(::xsocket64, so_uid) == offsetof(xnu::xsocket64, so_uid));
static_assert(sizeof(::xinpcb64) == sizeof(xnu::xinpcb64));
static_assert(offsetof(::xinpcb64, inp_fport) == offsetof(xnu::xinpcb64, inp_fport));
static_assert(offsetof(::xinpcb64, inp_lport) == offsetof(xnu::xinpcb64, inp_lport));
static_assert(offsetof(::xinpcb64, inp_vflag) == offsetof(xnu::xinpcb64, inp_vflag));
static_assert(offsetof(::xinpcb64, inp_dependfaddr) == offsetof(xnu::xinpcb64, inp_dependfaddr));
static_assert(offsetof(::xinpcb64, inp_dependladdr) == offsetof(xnu::xinpcb64, inp_dependladdr));
static_assert(offsetof(::xinpcb64, xi_socket) == offsetof(xnu::xinpcb64, xi_socket));
static_assert(sizeof(::xtcpcb64) == sizeof(xnu::xtcpcb64));
static_assert(offsetof(::xtcpcb64, xt_inpcb) == offsetof(xnu::xtcpcb64, xt_inpcb));
static_assert(offsetof(::xtcpcb64, t_state) == offsetof(xnu::xtcpcb64, t_state));
// SS_NOFDREF has no counterpart to check: the SDK leaves it out, as private to the kernel.
static_assert(INP_IPV4 == xnu::kInpIpv4);
static_assert(TCPS_ESTABLISHED == xnu::kTcpsEstablished);
static_assert(TCPS_FIN_WAIT_2 == xnu::kTcpsFinWait2);
#endif

namespace service::os {

namespace {

// The accepting thread's copy of the table, kept between lookups: the buffer keeps the size the
// largest table needed, so a lookup is one sysctl, copying the table once (472 bytes a
// connection), unless the table has outgrown every earlier one.
class TcpTable {
  public:
    // The table as it is now, or nothing when the kernel would not give it.
    std::span<const std::byte> read() {
        if (mib_size_ == 0 && !resolve()) return {};
        for (;;) {
            std::size_t size = buffer_.size();
            if (::sysctl(mib_, static_cast<unsigned>(mib_size_), buffer_.data(), &size, nullptr,
                         0) == 0)
                return {buffer_.data(), size};
            if (errno != ENOMEM) return {};
            // Grown past the buffer (ENOMEM): not a retry on a change, the first reading that
            // fitted decides. The kernel's estimate has room for an eighth more connections.
            size = 0;
            if (::sysctl(mib_, static_cast<unsigned>(mib_size_), nullptr, &size, nullptr, 0) != 0)
                return {};
            buffer_.resize(std::max(size, buffer_.size() * 2));
        }
    }

  private:
    // The name's numbers, looked up once instead of at every reading.
    bool resolve() {
        std::size_t size = sizeof mib_ / sizeof mib_[0];
        if (::sysctlnametomib(os::xnu::kTcpTableName, mib_, &size) != 0) return false;
        mib_size_ = size;
        return true;
    }

    int mib_[CTL_MAXNAME] = {};
    std::size_t mib_size_ = 0;
    std::vector<std::byte> buffer_ = std::vector<std::byte>(64 * 1024);
};

}  // namespace

std::optional<uid_t> client_user(const ConnectionEnds& ends) {
    thread_local TcpTable table;
    const TableLookup lookup = find_client_socket(table.read(), ends);
    if (lookup.outcome == TableLookup::Outcome::found) return lookup.user;
    return std::nullopt;
}

}  // namespace service::os
