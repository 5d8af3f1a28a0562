// The strict JSON decoder of the start request body: one pass over the bytes, no JSON library,
// no recursion; fills StartParams or names the first problem with its line and column.
#include "codec/start_body.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/text.hpp"
#include "codec/json_escapes.hpp"
#include "codec/json_text.hpp"
#include "codec/start_body_messages.hpp"
#include "codec/utf8.hpp"

namespace service::codec {

namespace {

using namespace messages;
using base::is_digit;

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

// The members of StartParams, in the order of its array form.
enum class Field { path, arg, args, other };

Field field_of(std::string_view name) {
    if (name == "path") return Field::path;
    if (name == "arg") return Field::arg;
    if (name == "args") return Field::args;
    return Field::other;
}

// An array or object: its closing byte and what the messages about it say.
struct Container {
    Byte closer;
    std::string_view eof;              // the body ends inside it
    std::string_view comma_or_end;     // an element is followed by something else
    std::string_view eof_after_comma;  // the body ends after a comma
};

constexpr Container kList{']', kEofList, kExpectedListCommaOrEnd, kEofValue};
constexpr Container kObject{'}', kEofObject, kExpectedObjectCommaOrEnd, kEofObject};

// Where a container stands after its opener or one of its elements.
enum class Next { element, closed, failed };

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
    bool member(StartParams& out, bool (&seen)[3]);
    bool array_form(StartParams& out);
    bool field_value(Field field, StartParams& out);
    bool string_value(std::string& out);
    bool args_value(std::optional<std::vector<std::string>>& out);
    template <typename Element>
    bool elements(const Container& in, Element element);
    Next next_element(const Container& in, bool first);
    bool colon();
    bool invalid_type(std::string_view expected);
    bool ident(std::string_view word);
    bool scan_number();
    template <bool kDecode>
    bool string_rest(std::string* out);
    template <bool kDecode>
    bool escape(std::string* out);
    bool unicode_escape(std::string& out);
    bool hex4(std::uint32_t& out);
    bool skip_scalar();
    bool skip_key_and_colon();
    bool skip_value();

    // Decodes a string whose opening quote is consumed: all escapes undone, then checked as UTF-8.
    bool read_string(std::string& out) { return string_rest<true>(&out); }
    // Skips a string whose opening quote is consumed, checking only escapes and control characters.
    bool skip_string() { return string_rest<false>(nullptr); }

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
    return placed(std::move(message_), line, static_cast<std::size_t>(place_ - line_start));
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
    bool seen[3] = {false, false, false};
    if (!elements(kObject, [&](std::size_t) { return member(out, seen); })) return false;
    if (!seen[static_cast<int>(Field::path)]) return fail_at_cursor(kMissingPath);
    return true;
}

// The cursor is at the first byte of a member, which must be its name.
bool Decoder::member(StartParams& out, bool (&seen)[3]) {
    if (*p_ != '"') return fail_on_byte(kKeyMustBeString);
    ++p_;
    name_.clear();
    if (!read_string(name_)) return false;
    const Field field = field_of(name_);
    if (field != Field::other) {
        bool& was_seen = seen[static_cast<int>(field)];
        if (was_seen) return fail_at_cursor(duplicate_field(name_));
        was_seen = true;
    }
    return colon() && field_value(field, out);
}

bool Decoder::array_form(StartParams& out) {
    std::size_t count = 0;
    const bool ok = elements(kList, [&](std::size_t index) {
        count = index + 1;
        if (index > static_cast<std::size_t>(Field::args)) {
            return fail_on_byte(kTrailingCharacters);  // at a fourth element
        }
        return field_value(static_cast<Field>(index), out);
    });
    if (!ok) return false;
    if (count == 0) return fail_at_cursor(kInvalidLength);
    return true;
}

// Inline: every member and element of the record goes through it.
inline bool Decoder::field_value(Field field, StartParams& out) {
    switch (field) {
        case Field::path:
            return string_value(out.path);
        case Field::arg:
            return string_value(out.arg);
        case Field::args:
            return args_value(out.args);
        case Field::other:
            break;
    }
    return skip_value();
}

bool Decoder::string_value(std::string& out) {
    const int c = peek_token();
    if (c == -1) return fail_on_byte(kEofValue);
    if (c != '"') return invalid_type(kExpectedString);
    ++p_;
    return read_string(out);
}

bool Decoder::args_value(std::optional<std::vector<std::string>>& out) {
    const int c = peek_token();
    if (c == -1) return fail_on_byte(kEofValue);
    if (c == 'n') {
        out.reset();
        return ident("null");
    }
    if (c != '[') return invalid_type(kExpectedSequence);
    std::vector<std::string>& list = out.emplace();
    return elements(kList, [&](std::size_t) { return string_value(list.emplace_back()); });
}

// The cursor is at the opener of `in`: reads each element by element(index), through the closer.
template <typename Element>
bool Decoder::elements(const Container& in, Element element) {
    ++p_;
    for (std::size_t index = 0;; ++index) {
        const Next next = next_element(in, index == 0);
        if (next != Next::element) return next == Next::closed;
        if (!element(index)) return false;
    }
}

// After the opener (`first`) or an element of `in`: consumes the closer, or the comma before the
// next element, which then starts under the cursor. Inline: every element of every body takes
// this step.
inline Next Decoder::next_element(const Container& in, bool first) {
    const auto failed = [this](std::string_view message) {
        fail_on_byte(message);
        return Next::failed;
    };
    int c = peek_token();
    if (c == -1) return failed(in.eof);
    if (c == in.closer) {
        ++p_;
        return Next::closed;
    }
    if (first) return Next::element;
    if (c != ',') return failed(in.comma_or_end);
    ++p_;
    c = peek_token();
    if (c == -1) return failed(in.eof_after_comma);
    if (c == in.closer) return failed(kTrailingComma);
    return Next::element;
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
    std::string found;
    if (*p_ == '[' || *p_ == '{') {
        found = *p_ == '[' ? kSequence : kMap;
    } else if (*p_ == '"') {
        ++p_;
        std::string text;
        if (!read_string(text)) return false;
        found = shown_string(text);
    } else {
        const Byte* first = p_;
        if (!skip_scalar()) return false;
        auto shown = shown_scalar(
            {reinterpret_cast<const char*>(first), static_cast<std::size_t>(p_ - first)});
        if (!shown) return fail_at_cursor(kNumberOutOfRange);
        found = std::move(*shown);
    }
    return fail_at_cursor(messages::invalid_type(found, expected));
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

// The rest of a string whose opening quote is consumed. Decoded (into *out): every escape undone,
// then the whole checked as UTF-8. Skipped: a skipped member may hold lone surrogates and any
// bytes, so only escapes and control characters are checked.
template <bool kDecode>
bool Decoder::string_rest(std::string* out) {
    std::uint64_t any_high = 0;  // escapes give valid UTF-8: only raw bytes can break it
    for (;;) {
        const Byte* run = p_;
        p_ = plain_run(p_, end_, any_high);
        if constexpr (kDecode) {
            out->append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
        }
        if (p_ == end_) return fail_at_cursor(kEofString);
        if (*p_ == '"') {
            ++p_;
            if (kDecode && any_high != 0 && !is_utf8(*out)) return fail_at_cursor(kInvalidUnicode);
            return true;
        }
        if (*p_ != '\\') return fail_on_byte(kControlCharacter);
        ++p_;
        if (!escape<kDecode>(out)) return false;
    }
}

// The cursor is just after a backslash.
template <bool kDecode>
bool Decoder::escape(std::string* out) {
    if (p_ == end_) return fail_at_cursor(kEofString);
    if (*p_ == 'u') {
        ++p_;
        if constexpr (kDecode) return unicode_escape(*out);
        std::uint32_t ignored = 0;
        return hex4(ignored);
    }
    const char decoded = kJsonUnescaped[*p_];
    if (decoded == 0) return fail_on_byte(kInvalidEscape);
    ++p_;
    if constexpr (kDecode) *out += decoded;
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

// Consumes the string, literal or number under the cursor, checking its syntax only.
bool Decoder::skip_scalar() {
    switch (*p_) {
        case '"':
            ++p_;
            return skip_string();
        case 'n':
            return ident("null");
        case 't':
            return ident("true");
        case 'f':
            return ident("false");
        default:
            if (*p_ != '-' && !is_digit(*p_)) return fail_on_byte(kExpectedValue);
            return scan_number();
    }
}

// The cursor is at the first byte of a member of a skipped object.
bool Decoder::skip_key_and_colon() {
    if (*p_ != '"') return fail_on_byte(kKeyMustBeString);
    ++p_;
    return skip_string() && colon();
}

// Skips one value of any depth without recursion, checking its syntax only.
bool Decoder::skip_value() {
    NestingStack open;
    for (;;) {
        const int c = peek_token();  // a value starts here
        if (c == -1) return fail_on_byte(kEofValue);
        const bool opened = c == '[' || c == '{';
        if (opened) {
            ++p_;
            open.push(c == '{');
        } else if (!skip_scalar()) {
            return false;
        }
        // Close the containers that end here, up to the one that goes on with a next element.
        for (bool first = opened;; first = false) {
            if (open.empty()) return true;
            const bool in_object = open.top();
            const Next next = next_element(in_object ? kObject : kList, first);
            if (next == Next::failed) return false;
            if (next == Next::element) {
                if (in_object && !skip_key_and_colon()) return false;
                break;
            }
            open.pop();
        }
    }
}

}  // namespace

std::variant<StartParams, std::string> decode_start_body(std::string_view body) {
    return Decoder(body).run();
}

}  // namespace service::codec
