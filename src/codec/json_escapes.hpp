// The backslash escapes of JSON strings in one table: the start-body decoder undoes them, and its
// messages show quotes, backslashes and a few control characters with the same letters.
#pragma once

#include <array>

namespace service::codec {

// One backslash escape: the letter after the backslash and the byte it stands for.
struct Escape {
    char letter;
    char byte;
    bool json;   // JSON has it (messages show NUL as \0, which JSON has not)
    bool shown;  // messages show the byte so (\b and \f they show as \u{8} and \u{c})
};

inline constexpr Escape kEscapes[] = {
    {'"', '"', true, true},   {'\\', '\\', true, true}, {'/', '/', true, false},
    {'b', '\b', true, false}, {'f', '\f', true, false}, {'n', '\n', true, true},
    {'r', '\r', true, true},  {'t', '\t', true, true},  {'0', '\0', false, true},
};

// By the letter after a backslash: the byte a JSON escape stands for, or 0 where the letter
// starts none of them ("u" included: its four hex digits are read apart).
inline constexpr std::array<char, 256> kJsonUnescaped = [] {
    std::array<char, 256> table{};
    for (const Escape& e : kEscapes)
        if (e.json) table[static_cast<unsigned char>(e.letter)] = e.byte;
    return table;
}();

// By byte: the letter a message shows after a backslash for it, or 0 where it is shown otherwise.
inline constexpr std::array<char, 256> kShownEscape = [] {
    std::array<char, 256> table{};
    for (const Escape& e : kEscapes)
        if (e.shown) table[static_cast<unsigned char>(e.byte)] = e.letter;
    return table;
}();

}  // namespace service::codec
