// The ASCII text helpers the header rules, the route checks and the codec share: blanks, digits,
// case-insensitive equality and comma-separated lists.
#pragma once

#include <cstddef>
#include <string_view>

namespace service::codec {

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

}  // namespace service::codec
