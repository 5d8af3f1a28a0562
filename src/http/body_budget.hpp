// The one budget for the bytes that unfinished request bodies hold across every connection, the
// buffer a body is received into, which draws on it, and the count of open connections: after a
// large release of either, the allocator hands its free pages back.
#pragma once

#include <atomic>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <string>
#include <string_view>

#include "limits/limits.hpp"

namespace service::http {

// Tracks an amount a client makes us hold (bytes, connections). Freed chunks below the
// allocator's mapping threshold stay in its arenas, scattered between live ones: once the amount
// has fallen to half its high mark, and that mark was `large`, the free pages go back. Halving
// steps keep it to a few calls as an attack's connections close, each made by one thread.
class ReleaseWatch {
  public:
    explicit ReleaseWatch(std::size_t large) : large_(large) {}
    // The amount now held, after an increase.
    void rose_to(std::size_t held);
    // The amount now held, after a decrease.
    void fell_to(std::size_t held);

  private:
    const std::size_t large_;
    std::atomic<std::size_t> high_{0};  // the most held since memory was last returned
};

// The open connections, counted by each session for as long as it lives.
class ConnectionCount {
  public:
    // One connection's place in the count.
    class Mark {
      public:
        explicit Mark(ConnectionCount& count) : count_(count) { count_.opened(); }
        ~Mark() { count_.closed(); }
        Mark(const Mark&) = delete;
        Mark& operator=(const Mark&) = delete;

      private:
        ConnectionCount& count_;
    };

  private:
    void opened() { watch_.rose_to(open_.fetch_add(1, std::memory_order_relaxed) + 1); }
    void closed() { watch_.fell_to(open_.fetch_sub(1, std::memory_order_relaxed) - 1); }

    std::atomic<std::size_t> open_{0};
    ReleaseWatch watch_{limits::kReleaseAfterConnections};
};

class BodyBudget {
  public:
    explicit BodyBudget(std::size_t limit = limits::kUnfinishedBodyBytes) : limit_(limit) {}

    // Takes `bytes` from the budget; false, and nothing taken, when they do not fit.
    bool take(std::size_t bytes);
    // Takes `bytes` whether they fit or not: the allocator's rounding of what take() granted.
    void take_anyway(std::size_t bytes);
    // Gives back what was taken. Once a large share has come back, the allocator is asked to
    // return its free pages to the system.
    void give_back(std::size_t bytes);

    std::size_t held() const { return held_.load(std::memory_order_relaxed); }

  private:
    const std::size_t limit_;
    std::atomic<std::size_t> held_{0};
    ReleaseWatch watch_{limits::kReleaseAfterBytes};
};

// Where a body is received: its bytes, whose buffer's capacity is taken from a budget. Default
// constructed it draws on none and takes nothing until draw_from().
class BudgetedBytes {
  public:
    BudgetedBytes() = default;
    BudgetedBytes(BodyBudget& budget, std::size_t expected) { draw_from(budget, expected); }
    ~BudgetedBytes() { release(); }
    BudgetedBytes(const BudgetedBytes&) = delete;
    BudgetedBytes& operator=(const BudgetedBytes&) = delete;

    // The budget to draw on, and the size the body is expected to reach (its declared length or
    // its bound), past which its buffer does not grow ahead of the bytes.
    void draw_from(BodyBudget& budget, std::size_t expected) {
        budget_ = &budget;
        expected_ = expected;
    }
    // Appends `bytes`; false, and nothing appended, when the budget cannot grant the room.
    bool append(std::string_view bytes);
    // The bytes received; their share goes back to the budget.
    std::string take();
    std::size_t size() const { return bytes_.size(); }

  private:
    void release();

    BodyBudget* budget_ = nullptr;
    std::size_t expected_ = 0;
    std::string bytes_;
    std::size_t charged_ = 0;  // taken from the budget: the buffer's capacity
};

// The error a body reader reports when the budget refuses its bytes.
inline boost::system::error_code budget_exhausted() {
    return make_error_code(boost::system::errc::no_buffer_space);
}

}  // namespace service::http
