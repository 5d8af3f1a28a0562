// The strict JSON decoder of the start request body: one pass over the bytes, no JSON library,
// no recursion; fills StartParams or names the first problem with its line and column.
#include "service/hub/start_body.hpp"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "service/hub/number_text.hpp"
#include "service/hub/state.hpp"

namespace service::hub {

namespace {

using Byte = unsigned char;

// The decode messages, word for word as clients see them.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidUnicode = "invalid unicode code point";
constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kMissingPath = "missing field `path`";
constexpr std::string_view kInvalidLength =
    "invalid length 0, expected struct StartParams with 3 elements";
constexpr std::string_view kExpectedStruct = "struct StartParams";
constexpr std::string_view kExpectedString = "a string";
constexpr std::string_view kExpectedSequence = "a sequence";

bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

int hex_value(Byte c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The end of the run of plain string bytes from p: bytes that are neither a quote, a backslash
// nor a control character. Eight bytes at a time while none of them is special; `any_high` gains
// the high bits seen, so ASCII-only strings skip the UTF-8 check.
const Byte* plain_run(const Byte* p, const Byte* end, std::uint64_t& any_high) {
    constexpr std::uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
    const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        const std::uint64_t special = ((w - kOnes * 0x20) & ~w & kHigh) |
                                      has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\'));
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
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void append_hex_escape(std::string& out, unsigned value) {
    char digits[8];
    const auto end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
    out += "\\u{";
    out.append(digits, end);
    out += '}';
}

// A decoded string as an invalid-type message shows it: in double quotes, with a backslash before
// each quote and backslash; control characters (C0, DEL, C1) escaped as \t \n \r \0 or \u{hex}.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<Byte>(text[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    append_hex_escape(out, c);
                } else if (c == 0xC2 && i + 1 < text.size() &&
                           static_cast<Byte>(text[i + 1]) < 0xA0) {
                    append_hex_escape(out, static_cast<Byte>(text[++i]));  // U+0080..U+009F
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

// For a number that does not fit a double: whether it is too large rather than too close to zero,
// from the decimal place of its first significant digit plus its exponent. [first, last) holds a
// number that follows the JSON grammar.
bool too_large(const Byte* first, const Byte* last) {
    const Byte* q = first;
    if (*q == '-') ++q;
    const Byte* int_start = q;
    while (q != last && is_digit(*q)) ++q;
    bool significant = false;
    std::int64_t lead = 0;  // decimal exponent of the first non-zero digit
    if (!(q - int_start == 1 && *int_start == '0')) {
        lead = (q - int_start) - 1;
        significant = true;
    }
    if (q != last && *q == '.') {
        const Byte* fraction = ++q;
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

// Which containers a skipped value is open in, one bit per level (set: object). The first levels
// live inline; deeper ones take one heap bit each, a small fraction of the bytes that opened them.
class NestingStack {
  public:
    bool empty() const { return depth_ == 0; }
    void push(bool object) {
        const std::size_t word = depth_ / 64;
        if (word >= kInlineWords && word - kInlineWords == heap_.size()) heap_.push_back(0);
        std::uint64_t& bits = word < kInlineWords ? inline_[word] : heap_[word - kInlineWords];
        const std::uint64_t mask = std::uint64_t{1} << (depth_ % 64);
        bits = object ? (bits | mask) : (bits & ~mask);
        ++depth_;
    }
    bool top() const {
        const std::size_t level = depth_ - 1, word = level / 64;
        const std::uint64_t bits = word < kInlineWords ? inline_[word] : heap_[word - kInlineWords];
        return (bits >> (level % 64)) & 1;
    }
    void pop() { --depth_; }

  private:
    static constexpr std::size_t kInlineWords = 4;
    std::uint64_t inline_[kInlineWords] = {};
    std::vector<std::uint64_t> heap_;
    std::size_t depth_ = 0;
};

// The member names that StartParams knows.
enum class Field { path, arg, args, other };

Field field_of(std::string_view name) {
    if (name == "path") return Field::path;
    if (name == "arg") return Field::arg;
    if (name == "args") return Field::args;
    return Field::other;
}

// One decode of one body. Every step returns false after recording the first error.
class Decoder {
  public:
    explicit Decoder(std::string_view body)
        : begin_(reinterpret_cast<const Byte*>(body.data())),
          p_(begin_),
          end_(begin_ + body.size()) {}

    std::variant<StartParams, std::string> run();

  private:
    bool top_level(StartParams& out);
    bool object_form(StartParams& out);
    bool array_form(StartParams& out);
    bool string_value(std::string& out);
    bool args_value(std::optional<std::vector<std::string>>& out);
    bool colon();
    bool invalid_type(std::string_view expected);
    bool ident(std::string_view word);
    bool scan_number();
    bool describe_number(const Byte* first, std::string& value);
    bool read_string(std::string& out);
    bool escape(std::string& out);
    bool unicode_escape(std::string& out);
    bool hex4(std::uint32_t& out);
    bool skip_string();
    bool skip_key_and_colon();
    bool skip_value();

    // The next byte that is not whitespace, left unconsumed, or -1 at the end of the body.
    int peek_token() {
        for (; p_ != end_; ++p_) {
            const Byte c = *p_;
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
        }
        return -1;
    }
    bool fail_at(std::string_view message, const Byte* place) {
        message_.assign(message);
        place_ = place;
        return false;
    }
    // An error detected at the byte under the cursor: placed just after it (or at the end).
    bool fail_on_byte(std::string_view message) {
        return fail_at(message, p_ == end_ ? end_ : p_ + 1);
    }
    // An error placed at the cursor, just after what has been consumed.
    bool fail_at_cursor(std::string_view message) { return fail_at(message, p_); }

    const Byte* begin_;
    const Byte* p_;
    const Byte* end_;
    std::string name_;  // the member name being matched, reused across members
    std::string message_;
    const Byte* place_ = nullptr;
};

std::variant<StartParams, std::string> Decoder::run() {
    StartParams params;
    if (top_level(params)) return params;
    std::size_t line = 1;
    const Byte* line_start = begin_;
    for (const Byte* q = begin_; q != place_; ++q) {
        if (*q == '\n') {
            ++line;
            line_start = q + 1;
        }
    }
    message_ += " at line " + std::to_string(line) + " column " +
                std::to_string(static_cast<std::size_t>(place_ - line_start));
    return std::move(message_);
}

bool Decoder::top_level(StartParams& out) {
    const int c = peek_token();
    if (c == -1) return fail_on_byte(kEofValue);
    bool ok;
    if (c == '{') {
        ok = object_form(out);
    } else if (c == '[') {
        ok = array_form(out);
    } else {
        ok = invalid_type(kExpectedStruct);
    }
    if (!ok) return false;
    if (peek_token() != -1) return fail_on_byte(kTrailingCharacters);
    return true;
}

bool Decoder::object_form(StartParams& out) {
    ++p_;  // "{"
    bool seen[3] = {false, false, false};
    for (bool first = true;; first = false) {
        int c = peek_token();
        if (c == -1) return fail_on_byte(kEofObject);
        if (c == '}') break;
        if (!first) {
            if (c != ',') return fail_on_byte(kExpectedObjectCommaOrEnd);
            ++p_;
            c = peek_token();
            if (c == -1) return fail_on_byte(kEofObject);
            if (c == '}') return fail_on_byte(kTrailingComma);
        }
        if (c != '"') return fail_on_byte(kKeyMustBeString);
        ++p_;
        name_.clear();
        if (!read_string(name_)) return false;
        const Field field = field_of(name_);
        if (field != Field::other) {
            bool& was_seen = seen[static_cast<int>(field)];
            if (was_seen) return fail_at_cursor("duplicate field `" + name_ + "`");
            was_seen = true;
        }
        if (!colon()) return false;
        bool ok;
        switch (field) {
            case Field::path:
                ok = string_value(out.path);
                break;
            case Field::arg:
                ok = string_value(out.arg);
                break;
            case Field::args:
                ok = args_value(out.args);
                break;
            default:
                ok = skip_value();
                break;
        }
        if (!ok) return false;
    }
    ++p_;  // "}"
    if (!seen[static_cast<int>(Field::path)]) return fail_at_cursor(kMissingPath);
    return true;
}

bool Decoder::array_form(StartParams& out) {
    ++p_;  // "["
    for (int count = 0;; ++count) {
        int c = peek_token();
        if (c == -1) return fail_on_byte(kEofList);
        if (c == ']') {
            ++p_;
            if (count == 0) return fail_at_cursor(kInvalidLength);
            return true;
        }
        if (count > 0) {
            if (c != ',') return fail_on_byte(kExpectedListCommaOrEnd);
            ++p_;
            c = peek_token();
            if (c == -1) return fail_on_byte(kEofValue);
            if (c == ']') return fail_on_byte(kTrailingComma);
        }
        bool ok;
        switch (count) {
            case 0:
                ok = string_value(out.path);
                break;
            case 1:
                ok = string_value(out.arg);
                break;
            case 2:
                ok = args_value(out.args);
                break;
            default:
                return fail_on_byte(kTrailingCharacters);  // at a fourth element
        }
        if (!ok) return false;
    }
}

bool Decoder::string_value(std::string& out) {
    const int c = peek_token();
    if (c == -1) return fail_on_byte(kEofValue);
    if (c != '"') return invalid_type(kExpectedString);
    ++p_;
    return read_string(out);
}

bool Decoder::args_value(std::optional<std::vector<std::string>>& out) {
    int c = peek_token();
    if (c == -1) return fail_on_byte(kEofValue);
    if (c == 'n') {
        out.reset();
        return ident("null");
    }
    if (c != '[') return invalid_type(kExpectedSequence);
    ++p_;
    std::vector<std::string>& list = out.emplace();
    for (bool first = true;; first = false) {
        c = peek_token();
        if (c == -1) return fail_on_byte(kEofList);
        if (c == ']') {
            ++p_;
            return true;
        }
        if (!first) {
            if (c != ',') return fail_on_byte(kExpectedListCommaOrEnd);
            ++p_;
            c = peek_token();
            if (c == -1) return fail_on_byte(kEofValue);
            if (c == ']') return fail_on_byte(kTrailingComma);
        }
        if (!string_value(list.emplace_back())) return false;
    }
}

bool Decoder::colon() {
    const int c = peek_token();
    if (c == -1) return fail_on_byte(kEofObject);
    if (c != ':') return fail_on_byte(kExpectedColon);
    ++p_;
    return true;
}

// The value under the cursor is of the wrong kind: read a scalar whole (it must be well formed),
// then report it after its last byte; an array or object is reported at its first byte.
bool Decoder::invalid_type(std::string_view expected) {
    std::string value;
    switch (*p_) {
        case 'n':
            if (!ident("null")) return false;
            value = "null";
            break;
        case 't':
            if (!ident("true")) return false;
            value = "boolean `true`";
            break;
        case 'f':
            if (!ident("false")) return false;
            value = "boolean `false`";
            break;
        case '"': {
            ++p_;
            std::string text;
            if (!read_string(text)) return false;
            value = "string " + quoted(text);
            break;
        }
        case '[':
            value = "sequence";
            break;
        case '{':
            value = "map";
            break;
        default: {
            const Byte* first = p_;
            if (*p_ != '-' && !is_digit(*p_)) return fail_on_byte(kExpectedValue);
            if (!scan_number() || !describe_number(first, value)) return false;
            break;
        }
    }
    std::string message = "invalid type: ";
    message.append(value).append(", expected ").append(expected);
    return fail_at_cursor(message);
}

// The cursor is at the first letter of `word`, already known to match.
bool Decoder::ident(std::string_view word) {
    ++p_;
    for (std::size_t i = 1; i < word.size(); ++i, ++p_) {
        if (p_ == end_) return fail_at_cursor(kExpectedIdent);
        if (*p_ != static_cast<Byte>(word[i])) return fail_on_byte(kExpectedIdent);
    }
    return true;
}

// Consumes one number by the JSON grammar; the cursor is at "-" or a digit.
bool Decoder::scan_number() {
    if (*p_ == '-') ++p_;
    if (p_ == end_) return fail_at_cursor(kInvalidNumber);
    if (*p_ == '0') {
        ++p_;
        if (p_ != end_ && is_digit(*p_)) return fail_on_byte(kInvalidNumber);
    } else if (is_digit(*p_)) {
        while (p_ != end_ && is_digit(*p_)) ++p_;
    } else {
        return fail_on_byte(kInvalidNumber);
    }
    const auto digits = [this](bool required) {
        if (required) {
            if (p_ == end_) return fail_at_cursor(kInvalidNumber);
            if (!is_digit(*p_)) return fail_on_byte(kInvalidNumber);
        }
        while (p_ != end_ && is_digit(*p_)) ++p_;
        return true;
    };
    if (p_ != end_ && *p_ == '.') {
        ++p_;
        if (!digits(true)) return false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
        ++p_;
        if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
        if (!digits(true)) return false;
    }
    return true;
}

// The {value} of an invalid-type message for the number [first, cursor): an integer when it has
// no fraction or exponent and fits the signed or unsigned 64-bit range, else a double.
bool Decoder::describe_number(const Byte* first, std::string& value) {
    const bool negative = *first == '-';
    bool integral = true;
    for (const Byte* q = first; q != p_; ++q) integral = integral && (is_digit(*q) || *q == '-');
    if (integral) {
        std::uint64_t magnitude = 0;
        bool fits = true;
        for (const Byte* q = first + (negative ? 1 : 0); q != p_ && fits; ++q) {
            const unsigned digit = *q - '0';
            fits = magnitude <= (std::numeric_limits<std::uint64_t>::max() - digit) / 10;
            magnitude = magnitude * 10 + digit;
        }
        constexpr std::uint64_t kMinSignedMagnitude = std::uint64_t{1} << 63;
        if (fits && (!negative || magnitude <= kMinSignedMagnitude)) {
            value = "integer `";
            if (negative && magnitude != 0) value += '-';  // "-0" is the integer 0
            value += std::to_string(magnitude);
            value += '`';
            return true;
        }
    }
    ParsedDouble number = parse_double(
        {reinterpret_cast<const char*>(first), static_cast<std::size_t>(p_ - first)});
    if (number.out_of_range) {
        if (too_large(first, p_)) return fail_at_cursor(kNumberOutOfRange);
        number.value = negative ? -0.0 : 0.0;  // below the smallest subnormal
    }
    value = "floating point `" + format_double(number.value) + "`";
    return true;
}

// Decodes a string whose opening quote is consumed: all escapes undone, then checked as UTF-8.
bool Decoder::read_string(std::string& out) {
    std::uint64_t any_high = 0;  // escapes give valid UTF-8: only raw bytes can break it
    for (;;) {
        const Byte* run = p_;
        p_ = plain_run(p_, end_, any_high);
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
        if (p_ == end_) return fail_at_cursor(kEofString);
        if (*p_ == '"') {
            ++p_;
            if (any_high != 0 && !is_utf8(out)) return fail_at_cursor(kInvalidUnicode);
            return true;
        }
        if (*p_ != '\\') return fail_on_byte(kControlCharacter);
        ++p_;
        if (!escape(out)) return false;
    }
}

// The cursor is just after a backslash.
bool Decoder::escape(std::string& out) {
    if (p_ == end_) return fail_at_cursor(kEofString);
    char decoded;
    switch (*p_) {
        case '"':
            decoded = '"';
            break;
        case '\\':
            decoded = '\\';
            break;
        case '/':
            decoded = '/';
            break;
        case 'b':
            decoded = '\b';
            break;
        case 'f':
            decoded = '\f';
            break;
        case 'n':
            decoded = '\n';
            break;
        case 'r':
            decoded = '\r';
            break;
        case 't':
            decoded = '\t';
            break;
        case 'u':
            ++p_;
            return unicode_escape(out);
        default:
            return fail_on_byte(kInvalidEscape);
    }
    ++p_;
    out += decoded;
    return true;
}

// The cursor is just after "\u"; a leading surrogate must be followed by "\u" and a trailing one.
bool Decoder::unicode_escape(std::string& out) {
    std::uint32_t code = 0;
    if (!hex4(code)) return false;
    if (code >= 0xDC00 && code <= 0xDFFF) return fail_at_cursor(kLoneLeadingSurrogate);
    if (code >= 0xD800 && code <= 0xDBFF) {
        for (const Byte expected : {Byte{'\\'}, Byte{'u'}}) {
            if (p_ == end_) return fail_at_cursor(kEofString);
            if (*p_ != expected) return fail_on_byte(kUnexpectedEndOfHexEscape);
            ++p_;
        }
        std::uint32_t trailing = 0;
        if (!hex4(trailing)) return false;
        if (trailing < 0xDC00 || trailing > 0xDFFF) return fail_at_cursor(kLoneLeadingSurrogate);
        code = 0x10000 + ((code - 0xD800) << 10) + (trailing - 0xDC00);
    }
    append_utf8(out, code);
    return true;
}

bool Decoder::hex4(std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i, ++p_) {
        if (p_ == end_) return fail_at_cursor(kEofString);
        const int digit = hex_value(*p_);
        if (digit < 0) return fail_on_byte(kInvalidEscape);
        out = out * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
}

// Skips a string whose opening quote is consumed, checking only escapes and control characters.
bool Decoder::skip_string() {
    std::uint64_t ignored_high = 0;
    for (;;) {
        p_ = plain_run(p_, end_, ignored_high);
        if (p_ == end_) return fail_at_cursor(kEofString);
        if (*p_ == '"') {
            ++p_;
            return true;
        }
        if (*p_ != '\\') return fail_on_byte(kControlCharacter);
        ++p_;
        if (p_ == end_) return fail_at_cursor(kEofString);
        switch (*p_) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                ++p_;
                break;
            case 'u': {
                ++p_;
                std::uint32_t ignored = 0;
                if (!hex4(ignored)) return false;
                break;
            }
            default:
                return fail_on_byte(kInvalidEscape);
        }
    }
}

bool Decoder::skip_key_and_colon() {
    const int c = peek_token();
    if (c == -1) return fail_on_byte(kEofObject);
    if (c != '"') return fail_on_byte(kKeyMustBeString);
    ++p_;
    return skip_string() && colon();
}

// Skips one value of any depth without recursion, checking its syntax only.
bool Decoder::skip_value() {
    NestingStack open;
    for (;;) {
        int c = peek_token();  // a value starts here
        if (c == -1) return fail_on_byte(kEofValue);
        switch (c) {
            case '"':
                ++p_;
                if (!skip_string()) return false;
                break;
            case 'n':
                if (!ident("null")) return false;
                break;
            case 't':
                if (!ident("true")) return false;
                break;
            case 'f':
                if (!ident("false")) return false;
                break;
            case '[':
                ++p_;
                c = peek_token();
                if (c == -1) return fail_on_byte(kEofList);
                if (c != ']') {
                    open.push(false);
                    continue;
                }
                ++p_;
                break;
            case '{':
                ++p_;
                c = peek_token();
                if (c == -1) return fail_on_byte(kEofObject);
                if (c != '}') {
                    open.push(true);
                    if (!skip_key_and_colon()) return false;
                    continue;
                }
                ++p_;
                break;
            default:
                if (c != '-' && !is_digit(c)) return fail_on_byte(kExpectedValue);
                if (!scan_number()) return false;
                break;
        }
        // A value is complete: close the containers that end here, then go on after a comma.
        for (;;) {
            if (open.empty()) return true;
            const bool in_object = open.top();
            c = peek_token();
            if (c == -1) return fail_on_byte(in_object ? kEofObject : kEofList);
            if (c == (in_object ? '}' : ']')) {
                ++p_;
                open.pop();
                continue;
            }
            if (c != ',') {
                return fail_on_byte(in_object ? kExpectedObjectCommaOrEnd
                                              : kExpectedListCommaOrEnd);
            }
            ++p_;
            c = peek_token();
            if (in_object) {
                if (c == '}') return fail_on_byte(kTrailingComma);
                if (!skip_key_and_colon()) return false;
            } else {
                if (c == -1) return fail_on_byte(kEofValue);
                if (c == ']') return fail_on_byte(kTrailingComma);
            }
            break;
        }
    }
}

}  // namespace

std::variant<StartParams, std::string> decode_start_body(std::string_view body) {
    return Decoder(body).run();
}

}  // namespace service::hub
