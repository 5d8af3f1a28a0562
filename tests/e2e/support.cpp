// End-to-end helpers: process control, raw sockets, curl.
#include "support.hpp"

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "os/sha256.hpp"

namespace e2e {

namespace {

// Lengths are compared first, so indexing b stays in range. Each byte goes through unsigned char
// because tolower is undefined for negative values, which a plain char above 127 may be.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Returns a connected blocking socket that the caller must close, or -1 with nothing left open. A
// receive_buffer of 0 keeps the system's default size.
int connect_service(int receive_buffer = 0) {
    // Close-on-exec, so that the service the tests start next does not inherit it.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // Set before connect, because TCP settles its window scaling during the handshake and a later
    // change would not fully count.
    if (receive_buffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    const sockaddr_in address = test_support::service_address();
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Parses a response head ("HTTP/x y reason\r\nname: value\r\n...\r\n").
std::optional<Response> parse_head(std::string_view head) {
    // The head must still carry the CRLF of its last header line, since each line is found by
    // searching for one. Headers keep their order and duplicates, which Response::count depends
    // on.
    Response r;
    auto line_end = head.find("\r\n");
    r.status_line = std::string(head.substr(0, line_end));
    const auto space = r.status_line.find(' ');
    if (space == std::string::npos) return std::nullopt;
    // atoi stops at the first character that is no digit: in "HTTP/1.1 200 OK" the space is at 8,
    // so it reads from 9 and yields 200. The same works for the shorter "HTTP/2 200".
    r.status = static_cast<unsigned>(std::atoi(r.status_line.c_str() + space + 1));
    std::size_t pos = line_end + 2;
    while (pos < head.size()) {
        const auto end = head.find("\r\n", pos);
        const std::string_view line = head.substr(pos, end - pos);
        if (line.empty()) break;
        const auto colon = line.find(':');
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
        pos = end + 2;
    }
    return r;
}

}  // namespace

// Environment, limits and signal settings are changed in the child between fork and exec, so the
// service inherits them while the test process keeps its own.
Service::Service(Options options) {
    char path[] = "/tmp/corehelper-stderr-XXXXXX";
    // Only the unique name is needed here: the child opens the file again for itself, and
    // stderr_text reads it by path.
    const int err = ::mkstemp(path);
    ::close(err);
    stderr_path_ = path;
    pid_ = ::fork();
    if (pid_ == 0) {
        // A freshly forked child leads no process group, which setsid requires.
        if (options.own_session) ::setsid();
        for (const auto& [name, value] : options.env) ::setenv(name.c_str(), value.c_str(), 1);
        if (options.descriptor_limit) {
            const rlimit limit{*options.descriptor_limit, *options.descriptor_limit};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        if (options.soft_descriptor_limit) {
            // The current limits are read first so that the hard limit is passed back unchanged.
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = *options.soft_descriptor_limit;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        // Exec resets handled signals to their defaults but keeps ignored ones ignored, so this
        // setting reaches the service.
        for (int sig : options.ignored_signals) ::signal(sig, SIG_IGN);
        const int out = ::open(path, O_WRONLY | O_APPEND);
        ::dup2(out, 2);
        ::close(out);
        // Done last, after standard error was redirected, so the service starts with 0, 1 and 2
        // free and the first descriptors it opens take those numbers.
        if (options.close_standard_descriptors) {
            ::close(0);
            ::close(1);
            ::close(2);
        }
        ::execl(SERVICE_PATH, SERVICE_PATH, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The result is not kept: the constructor also returns when no connection succeeded in time,
    // and a test then notices at its first request.
    if (options.wait_until_listening) {
        eventually([] {
            const int fd = connect_service();
            if (fd < 0) return false;
            ::close(fd);
            return true;
        });
    }
}

Service::~Service() {
    // pid_ is -1 after a failed fork or once wait_exit has reaped the process. The check matters
    // because kill(-1, ...) would signal every process the test may reach. Waiting after the kill
    // leaves no zombie behind.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove(stderr_path_);
}

std::optional<int> Service::wait_exit(std::chrono::milliseconds limit) {
    int status = 0;
    std::optional<int> result;
    eventually(
        [&] {
            // WNOHANG returns 0 while the process still runs, so each poll comes back at once and
            // `limit` stays in force.
            if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
            result = status;
            // Once reaped, the number may be given to another process; forgetting it keeps the
            // destructor from killing a stranger. pid() returns -1 from here on.
            pid_ = -1;
            return true;
        },
        limit);
    return result;
}

std::string Service::stderr_text() const {
    return read_file(stderr_path_);
}

std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (iequals(n, name)) return v;
    return std::nullopt;
}

std::size_t Response::count(std::string_view name) const {
    std::size_t n = 0;
    // The bool from iequals adds 1 for a match and 0 otherwise.
    for (const auto& header : headers) n += iequals(header.first, name);
    return n;
}

Connection::Connection(int receive_buffer) : fd_(connect_service(receive_buffer)) {}
Connection::~Connection() {
    if (fd_ >= 0) ::close(fd_);
}

bool Connection::send(std::string_view bytes) {
    return test_support::send_all(fd_, bytes);
}

void Connection::shutdown_write() {
    ::shutdown(fd_, SHUT_WR);
}

std::size_t Connection::pending() const {
    // Counts what the kernel holds without consuming it. Bytes that receive already moved into
    // buffer_ are not included, and a failed ioctl counts as 0.
    int bytes = 0;
    return ::ioctl(fd_, FIONREAD, &bytes) == 0 ? static_cast<std::size_t>(bytes) : 0;
}

int Connection::receive(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The cast drops fractions, so less than a millisecond left is a timeout. Returning here also
    // keeps a negative value from poll, which would wait without end.
    if (left.count() <= 0) return -1;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return -1;
    char chunk[16384];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return 0;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return 1;
}

std::optional<Response> Connection::read_response(std::chrono::milliseconds limit, bool no_body) {
    // One deadline covers head and body together, so a peer that trickles bytes cannot stretch the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t head_end;
    // The buffer is searched before the socket is read, because an earlier read may have brought
    // in the start of this response.
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos)
        if (receive(deadline) <= 0) return std::nullopt;
    // The +2 keeps the CRLF that ends the last header line, as parse_head needs, and leaves out
    // the blank line.
    auto response = parse_head(std::string_view(buffer_).substr(0, head_end + 2));
    if (!response) return std::nullopt;
    const std::size_t length =
        no_body ? 0 : std::stoul(response->header("content-length").value_or("0"));
    while (buffer_.size() < head_end + 4 + length)
        if (receive(deadline) <= 0) return std::nullopt;
    response->body = buffer_.substr(head_end + 4, length);
    // Removes just this response. With head_end 40 and length 5, the body is bytes 44 to 48 and 49
    // bytes go; whatever follows stays for the next call.
    buffer_.erase(0, head_end + 4 + length);
    return response;
}

bool Connection::closed_by_peer(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const int received = receive(deadline);
        // Data that still arrives is buffered and the loop goes on; only the end of the stream or
        // a reset gives true, and running out of time gives false.
        if (received <= 0) return received == 0;
    }
}

std::string http1_request(std::string_view method, std::string_view target,
                          const std::vector<std::string>& headers, std::string_view body) {
    std::string request =
        std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nhost: 127.0.0.1:47890\r\n";
    for (const auto& h : headers) request += h + "\r\n";
    request += "\r\n";
    request += body;
    return request;
}

std::string start_head(std::size_t length) {
    return http1_request(
        "POST", "/start",
        {"content-type: application/json", "content-length: " + std::to_string(length)});
}

std::optional<Response> http1(std::string_view method, std::string_view target,
                              std::string_view body, std::vector<std::string> extra_headers) {
    Connection c;
    if (!c.ok()) return std::nullopt;
    // A POST without a body still declares content-length: 0, so its framing is explicit.
    if (!body.empty() || method == "POST")
        extra_headers.push_back("content-length: " + std::to_string(body.size()));
    // The result of send is not examined: a service may answer before it has taken the whole body,
    // and that reply is still worth reading.
    c.send(http1_request(method, target, extra_headers, body));
    return c.read_response();
}

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    ::pclose(pipe);
    return out;
}

namespace {

// Who a command runs as: a user and that user's own group, with no other groups. The group comes
// from the user's entry, since it differs by system (nobody's is 65534 on Debian, -2 on macOS).
struct Identity {
    uid_t uid;
    gid_t gid;
};

// The user named, or numbered, by `user`.
std::optional<Identity> identity_of(const std::string& user) {
    // The name is tried first, so a user whose name is all digits wins over the uid of that
    // number.
    const passwd* entry = ::getpwnam(user.c_str());
    if (entry == nullptr && !user.empty() &&
        user.find_first_not_of("0123456789") == std::string::npos)
        entry = ::getpwuid(static_cast<uid_t>(std::stoul(user)));
    if (entry == nullptr) return std::nullopt;
    // The entry lives in storage that later lookups may overwrite, so the two ids are copied out.
    return Identity{entry->pw_uid, entry->pw_gid};
}

// `program` as the shell would find it on PATH, looked up before fork.
std::string find_program(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty PATH entry means the current directory: "/usr/bin::/bin" is searched as
        // /usr/bin, then ".", then /bin.
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return program;
}

// Runs `argv` (its first word looked up on PATH), as `as` when given, and returns its standard
// output. The switch is fork, setgroups, setgid, setuid, exec: no program of one system's own.
std::string capture(const std::vector<std::string>& argv, const std::optional<Identity>& as) {
    const std::string program = find_program(argv.at(0));
    std::vector<char*> words;
    // The pointers refer to argv's own strings, which outlive the call. The list is built before
    // fork because allocating in the child could block on a lock.
    for (const auto& word : argv) words.push_back(const_cast<char*>(word.c_str()));
    words.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) return {};
    // Close-on-exec, so that a service started by another thread meanwhile holds no end open.
    ::fcntl(out[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(out[1], F_SETFD, FD_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec: other threads may hold locks.
        if (::dup2(out[1], STDOUT_FILENO) < 0) ::_exit(126);
        // The order matters: setuid comes last, since giving up root first would make setgroups
        // and setgid fail.
        if (as &&
            (::setgroups(1, &as->gid) != 0 || ::setgid(as->gid) != 0 || ::setuid(as->uid) != 0))
            ::_exit(126);
        ::execv(program.c_str(), words.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string output;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(out[0], chunk, sizeof chunk);
        if (n > 0) {
            output.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            // The end of the output shows as 0 once every write end is closed, the parent's own
            // included; an interrupted read is simply retried.
            break;
        }
    }
    ::close(out[0]);
    if (pid > 0)
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    return output;
}

}  // namespace

std::optional<Response> curl(const std::vector<std::string>& args, std::string_view as_user) {
    std::optional<Identity> as;
    if (!as_user.empty()) {
        as = identity_of(std::string(as_user));
        // An unknown user ends the call here, so the command never runs under the test's own
        // identity by mistake.
        if (!as) return std::nullopt;
    }
    std::vector<std::string> argv{"curl", "-s", "-i", "--max-time", "20"};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string out = capture(argv, as);
    // Skip interim 100 responses.
    std::size_t start = 0;
    for (;;) {
        const auto end = out.find("\r\n\r\n", start);
        if (end == std::string::npos) return std::nullopt;
        auto r = parse_head(std::string_view(out).substr(start, end + 2 - start));
        if (!r) return std::nullopt;
        if (r->status == 100) {
            // For "HTTP/1.1 100 Continue" the blank line is found at end 21, so the next head
            // starts at 25.
            start = end + 4;
            continue;
        }
        r->body = out.substr(end + 4);
        return r;
    }
}

std::optional<Response> h2(std::string_view method, std::string_view target, std::string_view body,
                           std::vector<std::string> extra_headers) {
    std::vector<std::string> args{"--http2-prior-knowledge", "-X", std::string(method)};
    bool content_type = false;
    for (auto& h : extra_headers) {
        content_type |= h.rfind("content-type:", 0) == 0;
        args.push_back("-H");
        args.push_back(std::move(h));
    }
    if (!content_type) args.insert(args.end(), {"-H", "content-type:"});  // curl adds a form type
    // Declared outside the branch so that the directory still exists when curl reads the body from
    // it.
    std::optional<TempDir> spill;  // a large body goes through a file, not the command line
    if (!body.empty() || method == "POST") {
        args.push_back("--data-binary");
        // Linux caps a single argument at 128 KiB, and this stays well below: 65536 bytes still go
        // on the command line, 65537 go through the file.
        if (body.size() > 64 * 1024) {
            spill.emplace();
            write_file(spill->file("body"), body);
            args.push_back("@" + spill->file("body"));
        } else {
            args.push_back(std::string(body));
        }
    }
    args.push_back("http://127.0.0.1:47890" + std::string(target));
    return curl(args);
}

std::string sha256_of(const std::string& path) {
    const std::string content = read_file(path);
    service::os::Sha256 sha;
    service::os::Sha256::Digest digest{};
    // A failing step yields an empty string instead of a digest.
    if (!sha.begin() ||
        !sha.update(reinterpret_cast<const unsigned char*>(content.data()), content.size()) ||
        !sha.finish(digest))
        return {};
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (const unsigned char byte : digest) {
        // The high four bits come first: byte 0xAF gives index 10, 'a', then 15, 'f'.
        out += hex[byte >> 4];
        out += hex[byte & 15];
    }
    return out;
}

}  // namespace e2e
