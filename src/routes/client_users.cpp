// The list of users allowed to call, and judging one user against it.
#include "routes/client_users.hpp"

#include <pwd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <vector>

namespace service::hub {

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

bool names(std::string_view entry, uid_t user) {
    if (entry.empty()) return false;
    if (entry.find_first_not_of("0123456789") == std::string_view::npos) {
        uid_t number = 0;
        const auto [end, error] =
            std::from_chars(entry.data(), entry.data() + entry.size(), number);
        return error == std::errc{} && end == entry.data() + entry.size() && number == user;
    }
    return uid_of(entry) == user;
}

}  // namespace

std::optional<std::string> client_users() {
    const char* list = std::getenv("CLIENT_USERS");
    if (list == nullptr || *list == '\0') return std::nullopt;
    return list;
}

bool client_allowed(std::string_view list, uid_t user) {
    if (user == 0) return true;
    while (!list.empty()) {
        const auto comma = list.find(',');
        if (names(trim(list.substr(0, comma)), user)) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace service::hub
