// The list of users allowed to call, and judging one user against it.
#include "routes/client_users.hpp"

#include <pwd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "base/text.hpp"

namespace service::routes {

namespace {

// The uid of a user name in the system's user database.
std::optional<uid_t> uid_of(std::string_view name) {
    const std::string key(name);
    std::vector<char> scratch(1024);
    passwd entry{};
    passwd* found = nullptr;
    int error;
    while ((error = ::getpwnam_r(key.c_str(), &entry, scratch.data(), scratch.size(), &found)) ==
               ERANGE &&
           scratch.size() < (1u << 20))
        scratch.resize(scratch.size() * 2);
    if (error != 0 || found == nullptr) return std::nullopt;
    return found->pw_uid;
}

// The uid a non-empty entry names, if any.
std::optional<uid_t> named(std::string_view entry) {
    if (std::all_of(entry.begin(), entry.end(), base::is_digit)) {
        uid_t number = 0;
        const auto [end, error] =
            std::from_chars(entry.data(), entry.data() + entry.size(), number);
        if (error != std::errc{} || end != entry.data() + entry.size()) return std::nullopt;
        return number;
    }
    return uid_of(entry);
}

std::vector<uid_t> resolve(std::string_view list) {
    std::vector<uid_t> users;
    base::for_each_element(list, [&users](std::string_view entry) {
        if (const auto user = named(entry)) users.push_back(*user);
    });
    return users;
}

// Asking the user database at every connection (a file read, or a directory service) would cost
// a busy service more than the rest of the check: a list's answer is kept for a second.
constexpr auto kResolvedFor = std::chrono::seconds(1);

}  // namespace

ClientUsers::ClientUsers(std::optional<std::string> list) : list_(std::move(list)) {}

bool ClientUsers::allows(uid_t user) const {
    if (!list_) return true;
    const base::MutexLock lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (!resolved_at_ || now - *resolved_at_ >= kResolvedFor) {
        resolved_ = resolve(*list_);
        resolved_at_ = now;
    }
    return std::find(resolved_.begin(), resolved_.end(), user) != resolved_.end();
}

Admitted admission(const ClientUsers& users, const http::ClientUser& client_user) {
    if (!users.is_set()) return Admitted::served;
    const auto user = client_user();
    if (!user) return Admitted::closed;
    return users.allows(*user) ? Admitted::served : Admitted::refused;
}

}  // namespace service::routes
