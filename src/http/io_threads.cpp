// Starting and stopping the I/O threads.
#include "http/io_threads.hpp"

#include <algorithm>

namespace service::http {

IoThreads::IoThreads(unsigned count) {
    count = std::max(count, 1u);
    for (unsigned i = 0; i < count; ++i) {
        // Concurrency hint 1: one thread runs it, so it never wakes another to share the work.
        owned_.push_back(std::make_unique<asio::io_context>(1));
        contexts_.push_back(owned_.back().get());
        guards_.push_back(asio::make_work_guard(*owned_.back()));
    }
    try {
        for (asio::io_context* context : contexts_) threads_.emplace_back([context] { context->run(); });
    } catch (...) {
        stop();  // the threads already running must not outlive their contexts
        throw;
    }
}

IoThreads::~IoThreads() { stop(); }

void IoThreads::stop() {
    for (asio::io_context* context : contexts_) context->stop();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
}

}  // namespace service::http
