// Connections on which the service only waits for the client (its next request, the rest of a
// preface, a head or a body, window to send a reply in), longest waiting first, and closing the
// oldest of them when a new client needs the room.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>

#include "base/mutex.hpp"
#include "base/thread_annotations.hpp"
#include "http/shares.hpp"

namespace service::http {

class IdleConnections;

// One connection's place in the list. Its owner says when the connection becomes idle (waits for
// the client alone) or busy (runs a job for it, or writes to it), and leaves before its descriptor
// closes, so the list never touches a descriptor number that may have been reused. Used from the
// connection's own handlers only.
class IdleEntry {
  public:
    IdleEntry(IdleConnections& list, int fd, UserId user) : list_(list), fd_(fd), user_(user) {}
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
    const UserId user_;
    std::atomic<State> state_{State::unlisted};  // changed under the list's mutex
    // The list's links, guarded by the list's mutex. Not annotated: the analysis cannot tell that
    // a neighbour's list is this entry's own.
    IdleEntry* prev_ = nullptr;
    IdleEntry* next_ = nullptr;
};

class IdleConnections {
  public:
    // Makes room for new connections: shuts down the `count` longest-idle ones (their sessions
    // then see the end of input and close), and waits up to `limit` for them to be gone. While
    // connections shut down earlier are still closing, it only waits. False when no connection
    // was idle and none is closing: there is nothing to take the room from.
    bool make_room(std::size_t count, std::chrono::milliseconds limit) EXCLUDES(mutex_);

    // Makes room among one user's connections: shuts down that user's longest-idle one, without
    // waiting for it to close. False when none of that user's is idle.
    bool make_room_for(UserId user) EXCLUDES(mutex_);

  private:
    friend class IdleEntry;
    void unlink(IdleEntry& entry) REQUIRES(mutex_);
    void reclaim(IdleEntry& entry) REQUIRES(mutex_);

    base::Mutex mutex_;
    base::CondVar closed_;
    IdleEntry* oldest_ GUARDED_BY(mutex_) = nullptr;
    IdleEntry* newest_ GUARDED_BY(mutex_) = nullptr;
    std::size_t closing_ GUARDED_BY(mutex_) = 0;  // shut down by make_room, not yet left
};

}  // namespace service::http
