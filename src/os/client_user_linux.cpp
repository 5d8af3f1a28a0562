// The client's user on Linux: the kernel's socket table, asked over sock_diag for the one socket
// with the client's address pair, or read from /proc/net/tcp where netlink is unavailable.
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/unique_fd.hpp"
#include "os/client_user.hpp"

namespace service::os {

namespace {

// A socket no process holds any more (closed, orphaned, in TIME_WAIT) has no inode, and the kernel
// reports root as its owner: that must not pass for a root client.
std::optional<uid_t> owner(unsigned inode, unsigned uid) {
    if (inode == 0) return std::nullopt;
    return static_cast<uid_t>(uid);
}

// One netlink socket per thread that asks (the accepting one), opened on first use and kept: a
// lookup is then one request and one reply.
class DiagSocket {
  public:
    // False when netlink cannot answer at all; else its answer is in `user`.
    bool lookup(const ConnectionEnds& ends, std::optional<uid_t>& user) {
        if (socket_.get() < 0)
            socket_.reset(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
        const int fd = socket_.get();
        if (fd < 0) return false;
        struct {
            nlmsghdr header;
            inet_diag_req_v2 request;
        } message{};
        message.header.nlmsg_len = sizeof message;
        message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        message.header.nlmsg_flags = NLM_F_REQUEST;
        message.header.nlmsg_seq = ++sequence_;
        message.request.sdiag_family = AF_INET;
        message.request.sdiag_protocol = IPPROTO_TCP;
        message.request.idiag_states = ~0u;
        // The client's socket: its source is the client's address, its destination ours.
        message.request.id.idiag_sport = ends.client.sin_port;
        message.request.id.idiag_dport = ends.server.sin_port;
        message.request.id.idiag_src[0] = ends.client.sin_addr.s_addr;
        message.request.id.idiag_dst[0] = ends.server.sin_addr.s_addr;
        message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
        message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                     sizeof kernel) != static_cast<ssize_t>(sizeof message))
            return reset();
        alignas(nlmsghdr) char reply[8192];
        for (;;) {
            const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
            if (n <= 0) return reset();
            auto* header = reinterpret_cast<nlmsghdr*>(reply);
            for (auto left = static_cast<unsigned>(n); NLMSG_OK(header, left);
                 header = NLMSG_NEXT(header, left)) {
                if (header->nlmsg_seq != sequence_) continue;  // left over from a lookup cut short
                if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                    header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
                    user = owner(found->idiag_inode, found->idiag_uid);
                    return true;
                }
                if (header->nlmsg_type == NLMSG_ERROR) {
                    const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
                    // No such socket: the client is gone. Any other error: netlink cannot help.
                    user.reset();
                    return error->error == -ENOENT;
                }
            }
        }
    }

  private:
    bool reset() {
        socket_.reset();
        return false;
    }

    base::UniqueFd socket_;
    unsigned sequence_ = 0;
};

// The same question asked of /proc/net/tcp, one line per socket:
// "sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...", addresses as hex "ADDR:PORT".
std::optional<uid_t> from_proc(const ConnectionEnds& ends) {
    FILE* table = std::fopen("/proc/net/tcp", "re");
    if (table == nullptr) return std::nullopt;
    std::optional<uid_t> result;
    char line[512];
    // The column titles first: a table that lacks them holds no socket.
    const bool titled = std::fgets(line, sizeof line, table) != nullptr;
    while (titled && std::fgets(line, sizeof line, table) != nullptr) {
        unsigned local_address, local_port, remote_address, remote_port, uid, inode;
        if (std::sscanf(line, "%*u: %8X:%4X %8X:%4X %*X %*X:%*X %*X:%*X %*X %u %*u %u",
                        &local_address, &local_port, &remote_address, &remote_port, &uid,
                        &inode) != 6)
            continue;
        // The kernel prints the addresses as the number in memory, the ports in host order.
        if (local_address == ends.client.sin_addr.s_addr &&
            local_port == ntohs(ends.client.sin_port) &&
            remote_address == ends.server.sin_addr.s_addr &&
            remote_port == ntohs(ends.server.sin_port)) {
            result = owner(inode, uid);
            break;
        }
    }
    std::fclose(table);
    return result;
}

}  // namespace

std::optional<uid_t> client_user(const ConnectionEnds& ends) {
    thread_local DiagSocket diag;
    std::optional<uid_t> user;
    if (diag.lookup(ends, user)) return user;
    return from_proc(ends);
}

}  // namespace service::os
