// UTF-8 well-formedness, byte by byte, and the repair of ill-formed text.
#include "codec/utf8.hpp"

namespace service::codec {

namespace {

// The continuation bytes a lead byte needs and the range its first one must fall in; false for a
// byte that starts no character.
bool lead_byte(unsigned char c, int& extra, unsigned char& lo, unsigned char& hi) {
    lo = 0x80;
    hi = 0xBF;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII. They end in
    // the last branch with stray continuation bytes and F5 to FF, where extra stays unset.
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
        if (c == 0xE0) lo = 0xA0;  // no overlongs
        if (c == 0xED) hi = 0x9F;  // no UTF-16 surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        if (c == 0xF0) lo = 0x90;  // no overlongs
        if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else {
        return false;
    }
    return true;
}

}  // namespace

std::size_t valid_prefix(std::string_view bytes) {
    const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* p = begin;
    const auto* end = p + bytes.size();
    while (p < end) {
        // Runs of ASCII, the common case, eight bytes at a time.
        if (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            // One high bit anywhere in the word sends the loop to the single-byte path, which
            // advances one character and then tries a full word again from there.
            if ((word & 0x8080808080808080ULL) == 0) {
                p += 8;
                continue;
            }
        }
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        unsigned char lo, hi;
        if (!lead_byte(c, extra, lo, hi)) break;
        // The character takes extra + 1 bytes, so this keeps the reads of p[1] to p[extra] inside
        // the input: E2 82 at the end has 2 bytes left, extra is 2, and the prefix stops before
        // E2.
        if (end - p <= extra) break;
        if (p[1] < lo || p[1] > hi) break;
        bool whole = true;
        for (int i = 2; i <= extra; ++i) whole = whole && (p[i] & 0xC0) == 0x80;
        if (!whole) break;
        p += extra + 1;
    }
    return static_cast<std::size_t>(p - begin);
}

Unit first_unit(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    if (p[0] < 0x80) return {Unit::Kind::character, 1};
    int extra;
    unsigned char lo, hi;
    if (!lead_byte(p[0], extra, lo, hi)) return {Unit::Kind::ill_formed, 1};
    for (int i = 1; i <= extra; ++i) {
        const auto at = static_cast<std::size_t>(i);
        if (at >= bytes.size()) return {Unit::Kind::truncated, at};
        if (p[i] < lo || p[i] > hi) return {Unit::Kind::ill_formed, at};
        // Only the first continuation byte has a narrowed range. E2 82 41 fails at i = 2 and gives
        // ill_formed with size 2, leaving 41 to be judged afresh; E2 82 alone gives truncated with
        // size 2.
        lo = 0x80;
        hi = 0xBF;
    }
    return {Unit::Kind::character, static_cast<std::size_t>(extra) + 1};
}

std::size_t append_repaired(std::string& out, std::string_view in, std::size_t room,
                            bool more_follows) {
    std::size_t used = 0;
    while (used < in.size()) {
        const std::string_view rest = in.substr(used);
        const std::size_t valid = valid_prefix(rest);
        if (valid > 0) {
            std::size_t take = valid;
            if (take > room) {
                // Here room < valid, so rest[take] is in bounds. Stepping back to a byte that
                // starts a character avoids splitting one: for 61 E2 82 AC with room 3, take goes
                // from 3 to 1.
                take = room;
                while (take > 0 && is_continuation(rest[take])) --take;
            }
            out.append(rest.data(), take);
            used += take;
            room -= take;
            if (take < valid) break;
            continue;
        }
        // With no valid prefix the unit is ill_formed or truncated, and its size is at least 1, so
        // each replacement moves the loop forward.
        const Unit unit = first_unit(rest);
        if (unit.kind == Unit::Kind::truncated && more_follows) break;
        // Stopping before used advances leaves the bad bytes unconsumed, so a later call with more
        // room can still replace them.
        if (room < kReplacement.size()) break;
        out.append(kReplacement);
        room -= kReplacement.size();
        used += unit.size;
    }
    return used;
}

}  // namespace service::codec
