// Waiting for what other threads and processes do: poll until it holds, up to a bound, never a
// bare sleep that assumes a fast machine.
#pragma once

#include <chrono>
#include <thread>

namespace test_support {

// Polls `done` until it holds or `limit` passes; true when it held.
template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace test_support
