// JSON numbers as the decoder reads and shows them, by the C library's correctly rounded strtod
// and printf: floating-point from_chars and to_chars are missing from the C++ library of the
// macOS releases the service supports.
#pragma once

#include <string>
#include <string_view>

namespace service::codec {

// A number text read as a double; `out_of_range` when it overflows to infinity or underflows to
// zero (the nearest double is then not taken).
struct ParsedDouble {
    double value = 0;
    bool out_of_range = false;
};

// `text` follows the JSON number grammar.
ParsedDouble parse_double(std::string_view text);

// A finite double in its shortest round-trip digits, laid out like Python's repr: positional for
// decimal exponents -4 to 15 (with ".0" when integral), else d.ddde[-]x (no "+", no leading
// zeros).
std::string format_double(double value);

}  // namespace service::codec
