// Doubles read and shown through the C library, held against the C++ library's shortest
// round-trip conversions where the platform has them.
#include "codec/number_text.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace service::codec {
namespace {

// The significant digits of a rendering: no sign, point, exponent, or leading and trailing zeros.
[[maybe_unused]] std::string significant(std::string_view text) {
    std::string digits;
    // Without an 'e', find returns npos and substr takes the whole text. Cutting there keeps the
    // exponent's digits out.
    for (const char c : text.substr(0, text.find('e')))
        if (c >= '0' && c <= '9') digits += c;
    // "0.00125" gives "000125" and then "125". For a zero nothing is found, npos erases
    // everything, and the next line leaves the empty string as it is.
    digits.erase(0, digits.find_first_not_of('0'));
    // "1200" and "1.2e3" both end as "12", so the two notations compare equal.
    digits.erase(digits.find_last_not_of('0') + 1);
    return digits;
}

double from_bits(std::uint64_t bits) {
    double value;
    // Copying the bytes is the defined way to reinterpret them; reading through a cast pointer
    // would break the aliasing rules.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Doubles where shortest digits are hard to get right: powers of two (where the gap below is
// half the gap above), integers near 2^53 and beyond, subnormals, extremes, random bit patterns.
std::vector<double> hard_doubles() {
    std::vector<double> values{std::numeric_limits<double>::max(),
                               std::numeric_limits<double>::min(),
                               std::numeric_limits<double>::denorm_min(),
                               0.1,
                               0.3,
                               1e23,
                               5e-324,
                               9007199254740993.0,
                               123456789012345.6};
    // From the smallest subnormal, 2^-1074, to the largest power of two a double holds, 2^1023.
    for (int e = -1074; e <= 1023; ++e) values.push_back(std::ldexp(1.0, e));
    for (std::uint64_t i = 0; i < 2000; ++i)
        values.push_back(static_cast<double>((1ULL << 53) + i * 7919));
    // The fixed seed gives the same values on each run, so a failure can be repeated.
    std::mt19937_64 random(20261216);
    while (values.size() < 100000) {
        const double value = from_bits(random());
        // Infinities and NaNs have no digits to show, and a NaN would never equal itself when read
        // back.
        if (std::isfinite(value)) values.push_back(value);
    }
    return values;
}

TEST(NumberText, ShowsTheShortestDigitsThatReadBack) {
    for (const double value : hard_doubles()) {
        const std::string shown = format_double(value);
        // Reading back exactly checks the sign, point and exponent, which the digit comparison
        // below leaves out.
        ASSERT_EQ(std::strtod(shown.c_str(), nullptr), value) << shown;
#if defined(__cpp_lib_to_chars)
        char expected[64];
        const auto end = std::to_chars(expected, expected + sizeof expected, value,
                                       std::chars_format::scientific)
                             .ptr;
        // std::to_chars writes no terminating null, so the length comes from `end`. Only digits
        // are compared, which leaves format_double free to choose its notation.
        ASSERT_EQ(significant(shown),
                  significant({expected, static_cast<std::size_t>(end - expected)}))
            << shown;
#endif
    }
}

TEST(NumberText, TellsOverflowAndUnderflowFromSubnormals) {
    const struct {
        std::string text;
        // True when the text overflows, or when it is not zero but rounds to zero. The smallest
        // subnormal is about 4.94e-324: 2.5e-324 is over half of it and rounds up to it, while
        // 2.4e-324 falls to zero. A plain "0" and subnormals such as 1e-310 are in range.
        bool out_of_range;
    } cases[] = {
        {"0", false},
        {"-0.0", false},
        {"1.5", false},
        {"1e308", false},
        {"1.7976931348623157e308", false},
        {"1.7976931348623159e308", true},
        {"1e309", true},
        {"-1e400", true},
        {"4.9e-324", false},
        {"2.5e-324", false},
        {"2.4e-324", true},
        {"1e-310", false},
        {"1e-400", true},
        {"-1e-400", true},
        {"2.2250738585072011e-308", false},
        {"0.000000000000000000000000000000001e-300", true},
        {"123456789012345678901234567890", false},
    };
    for (const auto& c : cases) {
        const ParsedDouble parsed = parse_double(c.text);
        EXPECT_EQ(parsed.out_of_range, c.out_of_range) << c.text;
        // The value is left unchecked for rows out of range; only the flag is tested there.
        if (c.out_of_range) continue;
        EXPECT_EQ(parsed.value, std::strtod(c.text.c_str(), nullptr)) << c.text;
#if defined(__cpp_lib_to_chars)
        double expected = 0;
        // std::from_chars ignores the locale, unlike strtod, so it gives a second, independent
        // reading of the same text.
        const auto result = std::from_chars(c.text.data(), c.text.data() + c.text.size(), expected);
        EXPECT_EQ(result.ec, std::errc()) << c.text;
        EXPECT_EQ(parsed.value, expected) << c.text;
#endif
    }
}

}  // namespace
}  // namespace service::codec
