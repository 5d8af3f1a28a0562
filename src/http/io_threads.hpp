// The I/O runtime: one io_context per worker thread, each run by that thread alone.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <thread>
#include <vector>

namespace service::http {

namespace asio = boost::asio;

// A connection is served by one context, and so by one thread, for its whole life, as in an
// event loop per CPU: its completions never pass between threads, and the contexts share no lock
// and no queue. (One context run by every thread measured 6 % more CPU per request.) Other
// threads may still post to any context.
class IoThreads {
public:
    // Starts `count` threads (at least one); throws std::system_error when one cannot start.
    explicit IoThreads(unsigned count);
    // Stops the contexts and joins the threads.
    ~IoThreads();
    IoThreads(const IoThreads&) = delete;
    IoThreads& operator=(const IoThreads&) = delete;

    const std::vector<asio::io_context*>& contexts() const { return contexts_; }

private:
    void stop();

    using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;
    std::vector<std::unique_ptr<asio::io_context>> owned_;
    std::vector<asio::io_context*> contexts_;
    std::vector<WorkGuard> guards_;  // a context with nothing to do keeps running
    std::vector<std::thread> threads_;
};

}  // namespace service::http
