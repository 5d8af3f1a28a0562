// The buffer a request body is received into, which draws the bytes it receives from the share of
// unfinished bodies its client's user may hold.
#pragma once

#include <boost/system/error_code.hpp>
#include <cstddef>
#include <string>
#include <string_view>

#include "http/shares.hpp"

namespace service::http {

// A body's bytes, charged as they arrive. Default constructed it draws on nothing and takes no
// bytes until draw_from().
class BudgetedBytes {
  public:
    BudgetedBytes() = default;
    BudgetedBytes(Shares& bodies, UserId user, std::size_t expected) {
        draw_from(bodies, user, expected);
    }
    BudgetedBytes(const BudgetedBytes&) = delete;
    BudgetedBytes& operator=(const BudgetedBytes&) = delete;

    // What to draw on, for whom, and the size the body is expected to reach (its declared length
    // or its bound), past which its buffer does not grow ahead of the bytes.
    void draw_from(Shares& bodies, UserId user, std::size_t expected) {
        charged_ = bodies.take(user, 0);
        expected_ = expected;
    }
    // Appends `bytes`; false, and nothing appended, when they do not fit the user's share or the
    // whole.
    bool append(std::string_view bytes);
    // The bytes received; their charge goes back.
    std::string take();
    std::size_t size() const { return bytes_.size(); }

  private:
    std::size_t expected_ = 0;
    std::string bytes_;
    Shares::Held charged_;  // the bytes received
};

// The error a body reader reports when its bytes do not fit.
inline boost::system::error_code budget_exhausted() {
    return make_error_code(boost::system::errc::no_buffer_space);
}

}  // namespace service::http
