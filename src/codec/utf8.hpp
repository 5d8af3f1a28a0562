// Byte checks for text the hub accepts: well-formed UTF-8, the all-ASCII case that spares the full
// check, and the repair of ill-formed text with U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace service::codec {

// Length of the longest prefix of `bytes` that is well-formed UTF-8 (no overlongs, no surrogates,
// at most U+10FFFF), made of whole characters.
std::size_t valid_prefix(std::string_view bytes);

// True when the bytes are well-formed UTF-8.
inline bool is_utf8(std::string_view bytes) {
    return valid_prefix(bytes) == bytes.size();
}

// What `bytes` (not empty) starts with: one well-formed character; the maximal subpart of an
// ill-formed sequence (the longest start of one that could begin a character, else its first
// byte), which one U+FFFD replaces; or the start of a character that `bytes` ends too soon to
// judge. `size` is the bytes it takes.
struct Unit {
    enum class Kind { character, ill_formed, truncated };
    Kind kind;
    std::size_t size;
};
Unit first_unit(std::string_view bytes);

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Appends `in` to `out` with each maximal subpart of an ill-formed sequence replaced by U+FFFD
// (Unicode's "substitution of maximal subparts", which the WHATWG decoder follows), as far as whole
// characters fit in `room` more bytes of `out`. With `more_follows`, a character that `in` ends too
// soon to judge is left for the bytes that follow; without, it is replaced. Returns the bytes of
// `in` consumed.
std::size_t append_repaired(std::string& out, std::string_view in, std::size_t room,
                            bool more_follows);

// True when no byte has its high bit set. Checked eight bytes at a time, inline, since nearly every
// line a core writes is ASCII and this is what keeps the full check off the common path.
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

// True for a byte that continues a character rather than starting one.
inline bool is_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace service::codec
