// The process entry: standard descriptors, SIGPIPE and SIGIO, the settings, the log file LOG_FILE
// names, the runtime's threads, then the service: the route table served on the listener.
#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "base/immortal.hpp"
#include "base/thread.hpp"
#include "http/listener.hpp"
#include "http/session.hpp"
#include "hub/hub.hpp"
#include "hub/log_file.hpp"
#include "hub/thread_failure.hpp"
#include "os/clean_child.hpp"
#include "os/descriptors.hpp"
#include "os/memory.hpp"
#include "os/system_log.hpp"
#include "os/termination.hpp"
#include "routes/routes.hpp"

namespace {

// Descriptors 0 to 2 must exist, or the first socket we open would take one of their numbers and
// a core would inherit it as a standard stream.
void ensure_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) continue;
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened < 0) std::abort();
        if (opened != fd) std::abort();  // lower numbers are taken, so open returns fd itself
    }
}

// Everything the service takes from its environment, read once at start: the environment of a
// running process does not change from outside.
struct Settings {
    std::optional<std::string> token;         // TOKEN, as found: the hub judges it
    std::optional<std::string> client_users;  // CLIENT_USERS; unset or empty lets every user in
    std::optional<std::string> log_file;      // LOG_FILE; unset or empty, descriptors 1 and 2 stay
};

Settings read_settings() {
    auto read = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return value;
    };
    Settings settings{read("TOKEN"), read("CLIENT_USERS"), read("LOG_FILE")};
    if (settings.client_users && settings.client_users->empty()) settings.client_users.reset();
    if (settings.log_file && settings.log_file->empty()) settings.log_file.reset();
    return settings;
}

// LOG_FILE (set in the launchd property list): the service writes that file itself, so that it
// follows newsyslog's rotation. A file that cannot be opened is reported where standard error goes,
// and in the system log where that may be nowhere (launchd), and the service serves anyway; a file
// in a directory others than root can write is refused, and the service ends.
void log_to_configured_file(const std::optional<std::string>& path) {
    if (!path) return;
    const auto error = service::hub::log_to_file(*path);
    if (!error) return;
    const std::string message = "corehelper: LOG_FILE " + *path + ": " + error->text;
    std::fprintf(stderr, "%s\n", message.c_str());
    service::os::report_to_system_log(message);
    if (error->fatal) std::exit(1);
}

unsigned worker_count() {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

// Keeps the workers' run() from returning when they run out of work: the runtime serves for the
// process's whole life. The guard is never destroyed, so nothing touches the io_context at exit.
void keep_running_for_life(boost::asio::io_context& io) {
    using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
    static service::base::Immortal<Guard> guard(io.get_executor());
}

// Runs the runtime's handlers on this thread for the process's whole life. Each session keeps an
// exception to its own connection; should one escape anyway, its handler is gone with it, the
// line is written, and the thread serves on.
void run_handlers(boost::asio::io_context& io) {
    for (;;) {
        try {
            io.run();
            return;
        } catch (...) {
            service::http::report_connection_failure(std::current_exception());
        }
    }
}

}  // namespace

namespace service::hub {

// Serves the route table on the process's hub for the process's whole life; the accept loop runs
// on the calling thread.
void run_service(boost::asio::io_context& io, Settings settings) {
    static base::Immortal<Hub> hub(std::move(settings.token));
    static base::Immortal<routes::Routes> routes(hub.get(), std::move(settings.client_users));
    http::serve_forever(
        io, [&table = routes.get()](const http::ClientUser& user) { return table.admit(user); });
}

}  // namespace service::hub

int main() {
    // Before anything is changed: a core gets the limits the service was given, not its own.
    service::os::record_given_limits();
    ensure_standard_descriptors();
    service::os::close_inherited_on_exec();  // before the limit rises: it visits each number
    service::os::raise_descriptor_limit();
    std::signal(SIGPIPE, SIG_IGN);
    service::os::tune_allocator();
    // A lease on a core's file is held with no owner to signal (executable_file_linux.cpp); were
    // a SIGIO sent anyway, its default action would end the service. Cores get it back.
    std::signal(SIGIO, SIG_IGN);
    // The core leads a group of its own: a signal that ends the service ends that group first.
    service::os::end_core_group_on_termination();
    Settings settings = read_settings();
    log_to_configured_file(settings.log_file);

    const unsigned count = worker_count();
    std::optional<boost::asio::io_context> io;
    try {
        io.emplace(static_cast<int>(count));
        keep_running_for_life(*io);
    } catch (...) {
        return 0;  // no runtime, nothing to serve with
    }
    // Detached: they serve for the process's whole life.
    for (unsigned i = 0; i < count; ++i) {
        if (const int error = service::base::start_detached([&io] { run_handlers(*io); })) {
            if (i == 0) return 0;  // as without a runtime
            // The others already serve on the runtime, which must not end under them.
            service::hub::fatal_thread_failure(error);
        }
    }
    service::hub::run_service(*io, std::move(settings));
    return 0;
}
