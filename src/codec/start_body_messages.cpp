// How the start-body decoder's messages show values: strings quoted and escaped, numbers as the
// integer or the shortest double they are, literals by name.
#include "codec/start_body_messages.hpp"

#include <charconv>
#include <cstdint>
#include <limits>

#include "base/text.hpp"
#include "codec/json_escapes.hpp"
#include "codec/number_text.hpp"

namespace service::codec::messages {

using base::is_digit;

namespace {

void append_hex_escape(std::string& out, unsigned value) {
    char digits[8];
    const auto end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
    out += "\\u{";
    out.append(digits, end);
    out += '}';
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (const char letter = kShownEscape[c]; letter != 0) {
            out += '\\';
            out += letter;
        } else if (c < 0x20 || c == 0x7F) {
            append_hex_escape(out, c);
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            append_hex_escape(out, static_cast<unsigned char>(text[++i]));  // U+0080..U+009F
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

// For a number that does not fit a double: whether it is too large rather than too close to zero,
// from the decimal place of its first significant digit plus its exponent.
bool too_large(std::string_view text) {
    const char* q = text.data();
    const char* last = q + text.size();
    if (*q == '-') ++q;
    const char* int_start = q;
    while (q != last && is_digit(*q)) ++q;
    bool significant = false;
    std::int64_t lead = 0;  // decimal exponent of the first non-zero digit
    if (!(q - int_start == 1 && *int_start == '0')) {
        lead = (q - int_start) - 1;
        significant = true;
    }
    if (q != last && *q == '.') {
        const char* fraction = ++q;
        for (; q != last && is_digit(*q); ++q) {
            if (!significant && *q != '0') {
                lead = -(q - fraction) - 1;
                significant = true;
            }
        }
    }
    if (!significant) return false;
    std::int64_t exponent = 0;
    bool negative = false;
    if (q != last && (*q == 'e' || *q == 'E')) {
        ++q;
        if (*q == '+' || *q == '-') negative = *q++ == '-';
        for (; q != last; ++q)
            if (exponent < (std::int64_t{1} << 40)) exponent = exponent * 10 + (*q - '0');
    }
    return lead + (negative ? -exponent : exponent) > 0;
}

// The integer a number text without fraction or exponent stands for, if it fits 64 bits.
std::optional<std::string> shown_integer(std::string_view text) {
    const bool negative = text.front() == '-';
    std::uint64_t magnitude = 0;
    for (const char c : text.substr(negative ? 1 : 0)) {
        if (!is_digit(c)) return std::nullopt;
        const unsigned digit = c - '0';
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + digit;
    }
    constexpr std::uint64_t kMinSignedMagnitude = std::uint64_t{1} << 63;
    if (negative && magnitude > kMinSignedMagnitude) return std::nullopt;
    std::string value = "integer `";
    if (negative && magnitude != 0) value += '-';  // "-0" is the integer 0
    value += std::to_string(magnitude);
    value += '`';
    return value;
}

std::optional<std::string> shown_number(std::string_view text) {
    if (auto integer = shown_integer(text)) return integer;
    ParsedDouble number = parse_double(text);
    if (number.out_of_range) {
        if (too_large(text)) return std::nullopt;
        number.value = text.front() == '-' ? -0.0 : 0.0;  // below the smallest subnormal
    }
    return "floating point `" + format_double(number.value) + "`";
}

}  // namespace

std::string duplicate_field(std::string_view name) {
    std::string message = "duplicate field `";
    message.append(name).append("`");
    return message;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
    std::string message = "invalid type: ";
    message.append(found).append(", expected ").append(expected);
    return message;
}

std::string shown_string(std::string_view text) {
    return "string " + quoted(text);
}

std::optional<std::string> shown_scalar(std::string_view text) {
    if (text == "null") return "null";
    if (text == "true") return "boolean `true`";
    if (text == "false") return "boolean `false`";
    return shown_number(text);
}

std::string placed(std::string message, std::size_t line, std::size_t column) {
    message += " at line " + std::to_string(line) + " column " + std::to_string(column);
    return message;
}

}  // namespace service::codec::messages
