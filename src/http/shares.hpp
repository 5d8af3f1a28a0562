// What client users share and may each take only a part of: places for starts, connections, the
// bytes of unfinished bodies and of replies not yet sent. One user past its share is refused, never
// another user; and once what was held falls back, the allocator hands its free pages back.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>

#include "base/mutex.hpp"
#include "base/thread_annotations.hpp"

namespace service::http {

// The user holding a connection's client end; nothing when the system could not tell, and all such
// connections count as one user.
using UserId = std::optional<uid_t>;

// Whether memory should go back to the system now: the amount held has fallen to `low_water`
// after rising above it since memory last went back. A low mark, not a fraction of the peak: what
// an attack of any size leaves scattered in the allocator's arenas comes back once it ends, and
// load that stays below the mark never pays for a return.
constexpr bool trim_due(std::size_t peak, std::size_t now, std::size_t low_water) {
    return peak > low_water && now <= low_water;
}

// Watches an amount for trim_due(), the peak being the most held since memory last went back.
class TrimWatch {
  public:
    explicit TrimWatch(std::size_t low_water) : low_water_(low_water) {}
    void rose_to(std::size_t held);
    void fell_to(std::size_t held);

  private:
    const std::size_t low_water_;
    std::atomic<std::size_t> peak_{0};
};

class Shares {
  public:
    // At most `whole` in all and `share` for each user. With `low_water`, memory goes back to
    // the system whenever the amount held falls to it (trim_due).
    Shares(std::size_t whole, std::size_t share, std::optional<std::size_t> low_water = {});
    Shares(const Shares&) = delete;
    Shares& operator=(const Shares&) = delete;

    // An amount held for one user, given back when it goes.
    class Held {
      public:
        Held() = default;
        Held(Held&& other) noexcept { *this = std::move(other); }
        Held& operator=(Held&& other) noexcept;
        ~Held() { release(); }

        explicit operator bool() const { return shares_ != nullptr; }
        std::size_t amount() const { return amount_; }
        // Takes `more` for the same user; false, and nothing taken, when it does not fit.
        bool grow(std::size_t more);
        void release();

      private:
        friend class Shares;
        Held(Shares& shares, UserId user, std::size_t amount)
            : shares_(&shares), user_(user), amount_(amount) {}

        Shares* shares_ = nullptr;
        UserId user_;
        std::size_t amount_ = 0;
    };

    // `amount` for `user`: nothing (a false Held) when it would pass the whole or that user's
    // share.
    Held take(UserId user, std::size_t amount);
    // The same past both bounds: for a connection admitted while one of its user's own is closing
    // to make room for it.
    Held take_anyway(UserId user, std::size_t amount);

    std::size_t held() const EXCLUDES(mutex_);
    std::size_t held_by(UserId user) const EXCLUDES(mutex_);
    std::size_t share() const { return share_; }

  private:
    bool add(UserId user, std::size_t amount, bool bounded) EXCLUDES(mutex_);
    void give_back(UserId user, std::size_t amount) EXCLUDES(mutex_);

    const std::size_t whole_, share_;
    mutable base::Mutex mutex_;
    std::size_t held_ GUARDED_BY(mutex_) = 0;
    std::map<UserId, std::size_t> by_user_ GUARDED_BY(mutex_);  // no zero amounts
    std::optional<TrimWatch> trim_;
};

// A connection's client: its user, asked of the system once as the connection is accepted, and
// its place among that user's connections, held for as long as any part of the connection lives.
struct Client {
    UserId user;
    Shares::Held place;
};

}  // namespace service::http
