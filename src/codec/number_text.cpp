// Reading and showing doubles through strtod and snprintf. The service never calls setlocale, so
// both use the "C" locale's decimal point.
#include "codec/number_text.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace service::codec {

namespace {

// Decimal digits d1 d2 ... with the value d1.d2... × 10^exponent.
struct Decimal {
    std::string digits;
    int exponent = 0;
};

// Parses printf's "%e" form of a positive number: d[.ddd]e±x.
Decimal from_scientific(std::string_view text) {
    Decimal out;
    const std::size_t e = text.find('e');
    for (const char c : text.substr(0, e))
        if (c != '.') out.digits += c;
    int exponent = 0;
    for (const char c : text.substr(e + 2)) exponent = exponent * 10 + (c - '0');
    out.exponent = text[e + 1] == '-' ? -exponent : exponent;
    return out;
}

double read_back(const Decimal& d) {
    std::string text = d.digits;
    text += 'e';
    text += std::to_string(d.exponent - static_cast<int>(d.digits.size()) + 1);
    return std::strtod(text.c_str(), nullptr);
}

// The neighbour of `d` one unit away in its last digit, keeping its length where it can.
Decimal step(Decimal d, bool up) {
    std::size_t i = d.digits.size();
    while (i-- > 0) {
        char& c = d.digits[i];
        if (up ? c != '9' : c != '0') {
            c = static_cast<char>(c + (up ? 1 : -1));
            break;
        }
        c = up ? '0' : '9';
    }
    if (up && i == static_cast<std::size_t>(-1)) {  // 99 -> 100
        d.digits.insert(d.digits.begin(), '1');
        d.digits.pop_back();
        ++d.exponent;
    } else if (!up && d.digits[0] == '0') {  // 10 -> 09
        d.digits.erase(0, 1);
        --d.exponent;
    }
    return d;
}

// The shortest digits that read back as `value` (positive, finite); among several of that
// length, the one nearest to it. printf gives the nearest of each length; where the gap to the
// next double below is narrower than to the one above (at powers of two), the neighbour above it
// can read back when the nearest does not.
Decimal shortest(double value) {
    char buffer[40];
    for (int precision = 0;; ++precision) {
        const int n = std::snprintf(buffer, sizeof buffer, "%.*e", precision, value);
        Decimal nearest = from_scientific({buffer, static_cast<std::size_t>(n)});
        const double back = read_back(nearest);
        if (back == value || precision >= 16) return nearest;
        Decimal other = step(nearest, back < value);
        if (other.digits.size() == nearest.digits.size() && read_back(other) == value) return other;
    }
}

}  // namespace

ParsedDouble parse_double(std::string_view text) {
    const std::string terminated(text);
    errno = 0;
    const double value = std::strtod(terminated.c_str(), nullptr);
    // ERANGE also flags subnormal results, which are kept.
    const bool out_of_range = errno == ERANGE && (std::isinf(value) || value == 0);
    return {value, out_of_range};
}

std::string format_double(double value) {
    std::string out;
    if (std::signbit(value)) {
        out += '-';
        value = -value;
    }
    if (value == 0) return out + "0.0";
    const Decimal d = shortest(value);
    const std::string& digits = d.digits;
    const int exponent = d.exponent;
    if (exponent >= 16 || exponent < -4) {
        out += digits[0];
        if (digits.size() > 1) out.append(".").append(digits, 1);
        out += 'e';
        out += std::to_string(exponent);
    } else if (exponent >= 0) {
        const auto int_len = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= int_len) {
            out.append(digits).append(int_len - digits.size(), '0').append(".0");
        } else {
            out.append(digits, 0, int_len).append(".").append(digits, int_len);
        }
    } else {
        out.append("0.").append(static_cast<std::size_t>(-exponent - 1), '0').append(digits);
    }
    return out;
}

}  // namespace service::codec
