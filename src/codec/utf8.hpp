// Byte checks for text the hub accepts: well-formed UTF-8, and the all-ASCII case that spares the
// full check.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace service::codec {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool is_utf8(std::string_view bytes);

// True when no byte has its high bit set. Checked eight bytes at a time, inline, since nearly every
// line a core writes is ASCII and this is what keeps is_utf8 off the common path.
inline bool is_ascii(std::string_view bytes) {
    std::uint64_t bits = 0;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        bits |= word;
    }
    for (; i < bytes.size(); ++i) bits |= static_cast<unsigned char>(bytes[i]);
    return (bits & 0x8080808080808080ULL) == 0;
}

}  // namespace service::codec
