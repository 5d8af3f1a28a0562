// A body buffer that grows only by what its user's share grants.
#include "http/body_budget.hpp"

#include <algorithm>

namespace service::http {

bool BudgetedBytes::append(std::string_view bytes) {
    if (!charged_.grow(bytes.size())) return false;
    const std::size_t needed = bytes_.size() + bytes.size();
    if (needed > bytes_.capacity()) {
        // Half as large again, not double: the bytes are charged as received, and the buffer then
        // holds at most half as much again unused. No further than the size the body is expected
        // to reach.
        std::size_t capacity = std::max(needed, bytes_.capacity() + bytes_.capacity() / 2);
        if (expected_ >= needed) capacity = std::min(capacity, expected_);
        // A new string takes exactly the capacity asked of it, where reserve() on this one would
        // double.
        std::string grown;
        grown.reserve(capacity);
        grown.append(bytes_);
        bytes_.swap(grown);
    }
    bytes_.append(bytes);
    return true;
}

std::string BudgetedBytes::take() {
    std::string bytes = std::move(bytes_);
    bytes_ = {};
    charged_.release();
    return bytes;
}

}  // namespace service::http
