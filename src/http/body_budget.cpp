// Budget bookkeeping, and a body buffer that grows only by what the budget grants.
#include "http/body_budget.hpp"

#include <algorithm>

#include "os/memory.hpp"

namespace service::http {

bool BodyBudget::take(std::size_t bytes) {
    std::size_t held = held_.load(std::memory_order_relaxed);
    do {
        if (bytes > limit_ - std::min(held, limit_)) return false;
    } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    watch_.rose_to(held + bytes);
    return true;
}

void BodyBudget::take_anyway(std::size_t bytes) {
    watch_.rose_to(held_.fetch_add(bytes, std::memory_order_relaxed) + bytes);
}

void BodyBudget::give_back(std::size_t bytes) {
    watch_.fell_to(held_.fetch_sub(bytes, std::memory_order_relaxed) - bytes);
}

void ReleaseWatch::rose_to(std::size_t held) {
    std::size_t high = high_.load(std::memory_order_relaxed);
    while (held > high && !high_.compare_exchange_weak(high, held, std::memory_order_relaxed)) {
    }
}

void ReleaseWatch::fell_to(std::size_t held) {
    std::size_t high = high_.load(std::memory_order_relaxed);
    if (high < large_ || held > high / 2) return;
    if (high_.compare_exchange_strong(high, held, std::memory_order_relaxed))
        os::return_free_memory();
}

bool BudgetedBytes::append(std::string_view bytes) {
    const std::size_t needed = bytes_.size() + bytes.size();
    if (needed > bytes_.capacity()) {
        // Doubling, as std::string would, but no further ahead of the bytes than the size the
        // body is expected to reach; a new string takes exactly the capacity asked of it.
        std::size_t capacity = std::max(needed, 2 * bytes_.capacity());
        if (expected_ >= needed) capacity = std::min(capacity, expected_);
        if (capacity > charged_ && (budget_ == nullptr || !budget_->take(capacity - charged_)))
            return false;
        charged_ = std::max(capacity, charged_);
        std::string grown;
        grown.reserve(capacity);
        grown.append(bytes_);
        bytes_.swap(grown);
        if (bytes_.capacity() > charged_) {
            budget_->take_anyway(bytes_.capacity() - charged_);
            charged_ = bytes_.capacity();
        }
    }
    bytes_.append(bytes);
    return true;
}

std::string BudgetedBytes::take() {
    std::string bytes = std::move(bytes_);
    bytes_ = {};
    release();
    return bytes;
}

void BudgetedBytes::release() {
    if (charged_ > 0 && budget_ != nullptr) budget_->give_back(charged_);
    charged_ = 0;
}

}  // namespace service::http
