// Counting starts in flight by client user, and looking a connection's user up once.
#include "http/start_queue.hpp"

namespace service::http {

std::optional<uid_t> ConnectionUser::get() {
    std::call_once(once_, [this] { user_ = lookup_(); });
    return user_;
}

StartQueue::Place StartQueue::take(std::optional<uid_t> user) {
    {
        std::lock_guard lock(mutex_);
        if (held_ >= total_) return nullptr;
        std::size_t& mine = by_user_[user];
        if (mine >= per_user_) {
            if (mine == 0) by_user_.erase(user);
            return nullptr;
        }
        ++mine;
        ++held_;
    }
    // A shared pointer with a deleter: copyable, as the pool's handlers must be. It points at the
    // queue, never read through, so that a place tests true.
    return Place(static_cast<void*>(this), [this, user](void*) { give_back(user); });
}

void StartQueue::give_back(std::optional<uid_t> user) {
    std::lock_guard lock(mutex_);
    --held_;
    auto found = by_user_.find(user);
    if (--found->second == 0) by_user_.erase(found);
}

std::size_t StartQueue::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

}  // namespace service::http
