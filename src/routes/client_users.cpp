// The list of users allowed to call, and judging one user against it.
#include "routes/client_users.hpp"

#include <pwd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace service::routes {

namespace {

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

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

// The uid an entry names, if any.
std::optional<uid_t> named(std::string_view entry) {
    if (entry.empty()) return std::nullopt;
    if (entry.find_first_not_of("0123456789") == std::string_view::npos) {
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
    while (!list.empty()) {
        const auto comma = list.find(',');
        if (const auto user = named(trim(list.substr(0, comma)))) users.push_back(*user);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return users;
}

// Asking the user database at every connection (a file read, or a directory service) would cost
// a busy service more than the rest of the check: a list's answer is kept for a second.
constexpr auto kResolvedFor = std::chrono::seconds(1);

}  // namespace

bool client_allowed(std::string_view list, uid_t user) {
    static std::mutex mutex;
    static std::string resolved_list;
    static std::vector<uid_t> resolved;
    static std::chrono::steady_clock::time_point resolved_at;
    const std::lock_guard lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    if (list != resolved_list || now - resolved_at >= kResolvedFor) {
        resolved = resolve(list);
        resolved_list = list;
        resolved_at = now;
    }
    return std::find(resolved.begin(), resolved.end(), user) != resolved.end();
}

}  // namespace service::routes
