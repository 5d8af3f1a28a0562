// Scanning plain string bytes eight at a time, and writing code points as UTF-8.
#include "codec/json_text.hpp"

#include <cstring>

namespace service::codec {

const Byte* plain_run(const Byte* p, const Byte* end, std::uint64_t& any_high) {
    constexpr std::uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
    const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        // Subtracting 0x20 sets the high bit of a control byte (0x1F gives 0xFF); `~w` discards
        // bytes from 0x80 up. Borrows can mark extra bytes only above a real match, so testing for
        // non-zero stays exact.
        const std::uint64_t special = ((w - kOnes * 0x20) & ~w & kHigh) |
                                      has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\'));
        // `p` stays at the word's start; the byte loop below finds the exact stop, whatever the
        // byte order.
        if (special != 0) break;
        any_high |= w & kHigh;
        p += 8;
    }
    for (; p != end && *p >= 0x20 && *p != '"' && *p != '\\'; ++p) any_high |= *p & 0x80;
    return p;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // Surrogates would be encoded here unchecked; `unicode_escape` combines or rejects them
        // first.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // U+1F600 becomes F0 9F 98 80.
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace service::codec
