// The starts a client may have waiting for or running on the blocking pool, bounded in total and
// per client user, and the user of a connection, looked up once.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "http/message.hpp"

namespace service::http {

// The user holding a connection's client end, asked of the system once, on the accepting thread
// (by the admission, or right after it), then read by the I/O threads.
class ConnectionUser {
  public:
    explicit ConnectionUser(ClientUser lookup) : lookup_(std::move(lookup)) {}
    std::optional<uid_t> get();

  private:
    ClientUser lookup_;
    std::once_flag once_;
    std::optional<uid_t> user_;
};

// Places for starts, each held from the moment a start is handed to the pool until it has run.
class StartQueue {
  public:
    StartQueue(std::size_t total, std::size_t per_user) : total_(total), per_user_(per_user) {}
    StartQueue(const StartQueue&) = delete;
    StartQueue& operator=(const StartQueue&) = delete;

    // Gives its place back when the last copy goes.
    using Place = std::shared_ptr<void>;

    // A place for a start of `user` (nothing: a user that could not be told, counted as one);
    // nothing when the queue, or that user's share of it, is full.
    Place take(std::optional<uid_t> user);

    std::size_t held() const;

  private:
    void give_back(std::optional<uid_t> user);

    const std::size_t total_, per_user_;
    mutable std::mutex mutex_;
    std::size_t held_ = 0;                                 // guarded by mutex_
    std::map<std::optional<uid_t>, std::size_t> by_user_;  // guarded by mutex_; no zero counts
};

}  // namespace service::http
