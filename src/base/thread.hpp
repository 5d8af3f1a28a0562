// Starting the service's threads, one way for all: detached ones that end by themselves, and ones
// their owner joins; with a stack of a chosen size where the default would hold memory for
// nothing. A failure is returned as its error number, for each caller to judge: most cannot go on
// without their thread, one can do its work alone.
#pragma once

#include <pthread.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace service::base {

namespace thread_detail {

template <class Body>
void* run(void* arg) noexcept {
    const std::unique_ptr<Body> body(static_cast<Body*>(arg));
    (*body)();
    return nullptr;
}

// A copy of `body` run on a new thread, which owns it; 0 or the error number.
template <class F>
int start(pthread_t& thread, F&& body, std::size_t stack_size, bool detached) {
    using Body = std::decay_t<F>;
    std::unique_ptr<Body> owned(new (std::nothrow) Body(std::forward<F>(body)));
    if (owned == nullptr) return ENOMEM;
    pthread_attr_t attr;
    int rc = ::pthread_attr_init(&attr);
    if (rc != 0) return rc;
    if (stack_size != 0) rc = ::pthread_attr_setstacksize(&attr, stack_size);
    if (rc == 0 && detached) rc = ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (rc == 0) rc = ::pthread_create(&thread, &attr, &run<Body>, owned.get());
    ::pthread_attr_destroy(&attr);
    if (rc == 0) owned.release();  // the thread's now
    return rc;
}

}  // namespace thread_detail

// Runs `body` on a thread of its own that nobody joins, with a stack of `stack_size` bytes (0: the
// system's default). 0 once it runs; else the error number, and nothing runs.
template <class F>
[[nodiscard]] int start_detached(F&& body, std::size_t stack_size = 0) {
    pthread_t thread;
    return thread_detail::start(thread, std::forward<F>(body), stack_size, true);
}

// A thread its owner waits for: by join(), or at the latest as it is destroyed.
class JoinedThread {
  public:
    JoinedThread() = default;
    ~JoinedThread() { join(); }
    JoinedThread(const JoinedThread&) = delete;
    JoinedThread& operator=(const JoinedThread&) = delete;

    // Runs `body` on it, as start_detached does; at most one thread at a time.
    template <class F>
    [[nodiscard]] int start(F&& body, std::size_t stack_size = 0) {
        if (running_) return EBUSY;
        const int rc = thread_detail::start(thread_, std::forward<F>(body), stack_size, false);
        running_ = rc == 0;
        return rc;
    }

    // Waits until the thread has ended; nothing when none was started.
    void join() {
        if (running_) ::pthread_join(thread_, nullptr);
        running_ = false;
    }

  private:
    pthread_t thread_{};
    bool running_ = false;
};

}  // namespace service::base
