// The client's user on macOS, which has no peer credentials for TCP: find the process that holds
// a socket with the client's address pair among all processes' descriptors, and take its user.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "http/client_user.hpp"
#include "os/libproc.hpp"

namespace service::http {

namespace {

bool is_client_end(const socket_fdinfo& info, const sockaddr_in& client,
                   const sockaddr_in& server) {
    if (info.psi.soi_kind != SOCKINFO_TCP) return false;
    const in_sockinfo& ends = info.psi.soi_proto.pri_tcp.tcpsi_ini;
    // Ports are kept as in the packet, in network byte order.
    return (ends.insi_vflag & INI_IPV4) != 0 &&
           static_cast<in_port_t>(ends.insi_lport) == client.sin_port &&
           static_cast<in_port_t>(ends.insi_fport) == server.sin_port &&
           ends.insi_laddr.ina_46.i46a_addr4.s_addr == client.sin_addr.s_addr &&
           ends.insi_faddr.ina_46.i46a_addr4.s_addr == server.sin_addr.s_addr;
}

// Whether process `pid` holds the client's end among its descriptors.
bool holds(pid_t pid, const sockaddr_in& client, const sockaddr_in& server) {
    const int bytes = proc_pidinfo(pid, PROC_PIDLISTFDS, 0, nullptr, 0);
    if (bytes <= 0) return false;
    // Room for descriptors opened between the two calls.
    std::vector<proc_fdinfo> fds(static_cast<std::size_t>(bytes) / sizeof(proc_fdinfo) + 16);
    const int filled = proc_pidinfo(pid, PROC_PIDLISTFDS, 0, fds.data(),
                                    static_cast<int>(fds.size() * sizeof(proc_fdinfo)));
    if (filled <= 0) return false;
    fds.resize(static_cast<std::size_t>(filled) / sizeof(proc_fdinfo));
    for (const proc_fdinfo& fd : fds) {
        if (fd.proc_fdtype != PROX_FDTYPE_SOCKET) continue;
        socket_fdinfo info{};
        if (proc_pidfdinfo(pid, fd.proc_fd, PROC_PIDFDSOCKETINFO, &info, sizeof info) ==
                static_cast<int>(sizeof info) &&
            is_client_end(info, client, server))
            return true;
    }
    return false;
}

}  // namespace

std::optional<uid_t> client_user(const ConnectionEnds& ends) {
    // Both calls count processes, not bytes; room for some started between them.
    const int estimate = proc_listallpids(nullptr, 0);
    if (estimate <= 0) return std::nullopt;
    std::vector<pid_t> pids(static_cast<std::size_t>(estimate) + 64);
    const int count = proc_listallpids(pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)));
    if (count <= 0) return std::nullopt;
    pids.resize(static_cast<std::size_t>(count));
    const pid_t self = ::getpid();
    for (pid_t pid : pids) {
        if (pid == self || !holds(pid, ends.client, ends.server)) continue;
        proc_bsdinfo info{};
        if (proc_pidinfo(pid, PROC_PIDTBSDINFO, 0, &info, sizeof info) !=
            static_cast<int>(sizeof info))
            continue;  // it ended meanwhile
        return info.pbi_uid;
    }
    return std::nullopt;
}

}  // namespace service::http
