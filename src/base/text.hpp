// The ASCII text helpers every layer shares: blanks, digits, case-insensitive equality,
// comma-separated lists, and the NUL byte no path or argument may hold.
#pragma once

#include <cstddef>
#include <string_view>

namespace service::base {

inline constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// `text` without the spaces and tabs around it.
inline constexpr std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Equality with ASCII letters' case ignored: header names, codings, schemes and host names
// compare so, and no other bytes fold.
inline constexpr bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Calls `each` with every non-empty element of a comma-separated list, trimmed.
template <class Each>
void for_each_element(std::string_view list, Each each) {
    while (!list.empty()) {
        const auto comma = list.find(',');
        const std::string_view element = trim(list.substr(0, comma));
        if (!element.empty()) each(element);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
}

// A NUL byte would silently cut a path or an argument short at the kernel's boundary: whatever
// holds one is refused, never passed on.
inline constexpr bool has_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

}  // namespace service::base
