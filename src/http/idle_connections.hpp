// Connections with no request in progress, longest idle first, and closing the oldest of them
// when the process runs out of descriptors and a new client needs one.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace service::http {

class IdleConnections;

// One connection's place in the list. Its owner says when the connection becomes idle (waits for
// a request) or busy, and leaves before its descriptor closes, so the list never touches a
// descriptor number that may have been reused. Used from the connection's own handlers only.
class IdleEntry {
  public:
    IdleEntry(IdleConnections& list, int fd) : list_(list), fd_(fd) {}
    ~IdleEntry() { leave(); }
    IdleEntry(const IdleEntry&) = delete;
    IdleEntry& operator=(const IdleEntry&) = delete;

    void idle();
    void busy();
    void leave();

  private:
    friend class IdleConnections;
    enum class State { unlisted, listed, reclaimed, left };

    IdleConnections& list_;
    const int fd_;
    std::atomic<State> state_{State::unlisted};  // changed under the list's mutex
    IdleEntry* prev_ = nullptr;
    IdleEntry* next_ = nullptr;
};

class IdleConnections {
  public:
    // Makes room for new connections: shuts down the `count` longest-idle ones (their sessions
    // then see the end of input and close), and waits up to `limit` for them to be gone. While
    // connections shut down earlier are still closing, it only waits. False when no connection
    // was idle and none is closing: there is nothing to take the room from.
    bool make_room(std::size_t count, std::chrono::milliseconds limit);

  private:
    friend class IdleEntry;
    void unlink(IdleEntry& entry);

    std::mutex mutex_;
    std::condition_variable closed_;
    IdleEntry* oldest_ = nullptr;  // guarded by mutex_, as are the entries' links
    IdleEntry* newest_ = nullptr;
    std::size_t closing_ = 0;  // shut down by make_room, not yet left
};

}  // namespace service::http
