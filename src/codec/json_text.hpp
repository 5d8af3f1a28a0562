// The byte-level pieces of JSON text the start-body decoder reads by: hex digits, runs of plain
// string bytes, and code points written back as UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace service::codec {

using Byte = unsigned char;

// The value of a hex digit, or -1 for any other byte.
inline int hex_value(Byte c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The end of the run of plain string bytes from p: bytes that are neither a quote, a backslash
// nor a control character. Eight bytes at a time while none of them is special; `any_high` gains
// the high bits seen, so ASCII-only strings skip the UTF-8 check.
const Byte* plain_run(const Byte* p, const Byte* end, std::uint64_t& any_high);

// Appends code point `cp` (at most U+10FFFF) in UTF-8.
void append_utf8(std::string& out, std::uint32_t cp);

}  // namespace service::codec
