// Counting what each user holds, and returning memory once the count falls.
#include "http/shares.hpp"

#include <utility>

#include "os/memory.hpp"

namespace service::http {

// Keeps a total and a count per user that change together under one mutex. A successful take
// records the amount and hands out a Held, whose release or destruction subtracts it again. Each
// change then passes the new total, after unlocking, to the optional TrimWatch, which remembers
// the peak and returns free memory once the total falls to the low mark.
void TrimWatch::rose_to(std::size_t held) {
    std::size_t peak = peak_.load(std::memory_order_relaxed);
    // A failed exchange reloads `peak`, so the loop ends once another thread has recorded as much.
    while (held > peak && !peak_.compare_exchange_weak(peak, held, std::memory_order_relaxed)) {
    }
}

void TrimWatch::fell_to(std::size_t held) {
    std::size_t peak = peak_.load(std::memory_order_relaxed);
    // With a mark of 10, a fall from peak 50 to 8 is due and leaves 8 as the peak, so a further
    // fall to 5 is not.
    if (!trim_due(peak, held, low_water_)) return;
    // One of the threads that see the fall returns the memory; a rise meanwhile is seen next time.
    if (peak_.compare_exchange_strong(peak, held, std::memory_order_relaxed))
        os::return_free_memory();
}

Shares::Shares(std::size_t whole, std::size_t share, std::optional<std::size_t> low_water)
    : whole_(whole), share_(share) {
    if (low_water) trim_.emplace(*low_water);
}

bool Shares::add(UserId user, std::size_t amount, bool bounded) {
    std::size_t now;
    {
        base::MutexLock lock(mutex_);
        auto found = by_user_.find(user);
        const std::size_t mine = found == by_user_.end() ? 0 : found->second;
        // take_anyway may push the counts past their bounds; std::min then makes the room left 0
        // instead of wrapping. With whole_ 100 and held_ 110, an amount of 1 is refused.
        if (bounded &&
            (amount > whole_ - std::min(held_, whole_) || amount > share_ - std::min(mine, share_)))
            return false;
        if (amount == 0) return true;
        if (found == by_user_.end()) found = by_user_.emplace(user, 0).first;
        found->second += amount;
        now = held_ += amount;
    }
    if (trim_) trim_->rose_to(now);
    return true;
}

void Shares::give_back(UserId user, std::size_t amount) {
    // add makes no map entry for a zero amount, so `found` below could be end().
    if (amount == 0) return;
    std::size_t now;
    {
        base::MutexLock lock(mutex_);
        const auto found = by_user_.find(user);
        if ((found->second -= amount) == 0) by_user_.erase(found);
        now = held_ -= amount;
    }
    if (trim_) trim_->fell_to(now);
}

Shares::Held Shares::take(UserId user, std::size_t amount) {
    if (!add(user, amount, true)) return {};
    return Held(*this, user, amount);
}

Shares::Held Shares::take_anyway(UserId user, std::size_t amount) {
    add(user, amount, false);
    return Held(*this, user, amount);
}

std::size_t Shares::held() const {
    base::MutexLock lock(mutex_);
    return held_;
}

std::size_t Shares::held_by(UserId user) const {
    base::MutexLock lock(mutex_);
    const auto found = by_user_.find(user);
    return found == by_user_.end() ? 0 : found->second;
}

Shares::Held& Shares::Held::operator=(Held&& other) noexcept {
    if (this != &other) {
        release();
        shares_ = std::exchange(other.shares_, nullptr);
        user_ = other.user_;
        amount_ = std::exchange(other.amount_, 0);
    }
    return *this;
}

bool Shares::Held::grow(std::size_t more) {
    if (shares_ == nullptr || !shares_->add(user_, more, true)) return false;
    amount_ += more;
    return true;
}

void Shares::Held::release() {
    if (shares_ != nullptr) shares_->give_back(user_, amount_);
    // A second release, or the destructor after one, then gives nothing back.
    shares_ = nullptr;
    amount_ = 0;
}

}  // namespace service::http
