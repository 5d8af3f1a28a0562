// The list of idle connections, and reclaiming the oldest of them for new clients.
#include "http/idle_connections.hpp"

#include <sys/socket.h>

namespace service::http {

void IdleEntry::idle() {
    // An entry that was reclaimed or has left also stops here, so it is never listed again.
    if (state_.load() != State::unlisted) return;
    base::MutexLock lock(list_.mutex_);
    if (state_.load() != State::unlisted) return;
    prev_ = list_.newest_;
    next_ = nullptr;
    (prev_ != nullptr ? prev_->next_ : list_.oldest_) = this;
    list_.newest_ = this;
    state_ = State::listed;
}

void IdleEntry::busy() {
    if (state_.load() != State::listed) return;
    base::MutexLock lock(list_.mutex_);
    if (state_.load() != State::listed) return;  // reclaimed meanwhile: it closes soon anyway
    list_.unlink(*this);
    state_ = State::unlisted;
}

// Repeated calls are harmless: after an explicit call the destructor finds the state left, so
// closing_ drops once per reclaimed entry.
void IdleEntry::leave() {
    const State state = state_.load();
    if (state == State::left) return;
    base::MutexLock lock(list_.mutex_);
    if (state_.load() == State::listed) list_.unlink(*this);
    if (state_.load() == State::reclaimed && --list_.closing_ == 0) list_.closed_.notify_all();
    state_ = State::left;
}

// A missing neighbour means the entry is at that end, so removing a sole entry sets both oldest_
// and newest_ to null.
void IdleConnections::unlink(IdleEntry& entry) {
    (entry.prev_ != nullptr ? entry.prev_->next_ : oldest_) = entry.next_;
    (entry.next_ != nullptr ? entry.next_->prev_ : newest_) = entry.prev_;
    entry.prev_ = entry.next_ = nullptr;
}

bool IdleConnections::make_room(std::size_t count, std::chrono::milliseconds limit) {
    base::MutexLock lock(mutex_);
    if (closing_ == 0) {
        for (; count > 0 && oldest_ != nullptr; --count) reclaim(*oldest_);
        if (closing_ == 0) return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The wait releases the mutex, which leave() needs to count down. The deadline is fixed, so
    // early wakeups cannot stretch the limit.
    while (closing_ != 0 && closed_.wait_until(mutex_, deadline)) {
    }
    // Also reached on timeout, so true does not promise that any descriptor is free yet.
    return true;
}

bool IdleConnections::make_room_for(UserId user) {
    base::MutexLock lock(mutex_);
    for (IdleEntry* entry = oldest_; entry != nullptr; entry = entry->next_) {
        if (entry->user_ != user) continue;
        // This clears the entry's links, so the loop must not step on from it.
        reclaim(*entry);
        return true;
    }
    return false;
}

void IdleConnections::reclaim(IdleEntry& entry) {
    unlink(entry);
    entry.state_ = IdleEntry::State::reclaimed;
    // Counted for make_room_for too: a make_room that follows finds 1 here and waits instead of
    // reclaiming more.
    ++closing_;
    // The descriptor stays open until the entry leaves, which takes this mutex: the number still
    // names the same connection.
    ::shutdown(entry.fd_, SHUT_RDWR);
}

}  // namespace service::http
