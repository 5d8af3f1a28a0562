// The media-type check of the start route: parses one Content-Type value and tells whether it
// names JSON (application/json, with or without a structured-syntax suffix and parameters).
#include "routes/media_type.hpp"

#include <cstddef>

#include "base/text.hpp"

namespace service::routes {

namespace {

// RFC 9110 tchar: the characters of a token.
bool is_tchar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_ows(char c) {
    return c == ' ' || c == '\t';
}

// A cursor over the header value; every step either consumes what it expects or fails.
class Cursor {
  public:
    explicit Cursor(std::string_view text) : text_(text) {}

    bool at_end() const { return pos_ == text_.size(); }
    char peek() const { return text_[pos_]; }
    void skip_ows() {
        while (!at_end() && is_ows(peek())) ++pos_;
    }
    bool eat(char c) {
        if (at_end() || peek() != c) return false;
        ++pos_;
        return true;
    }
    // A non-empty token, or an empty view when none starts here.
    std::string_view token() {
        const std::size_t start = pos_;
        while (!at_end() && is_tchar(peek())) ++pos_;
        return text_.substr(start, pos_ - start);
    }
    // A quoted-string after its opening quote: qdtext and quoted-pairs up to the closing quote.
    bool quoted_rest() {
        while (!at_end()) {
            const char c = text_[pos_++];
            if (c == '"') return true;
            if (c == '\\') {
                if (at_end()) return false;
                ++pos_;  // any tab, space or visible character may be quoted
            }
        }
        return false;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// parameter = name OWS "=" OWS ( token / quoted-string ); the cursor is at the name.
bool parameter(Cursor& in) {
    if (in.token().empty()) return false;
    in.skip_ows();
    if (!in.eat('=')) return false;
    in.skip_ows();
    if (in.eat('"')) return in.quoted_rest();
    return !in.token().empty();
}

}  // namespace

bool is_json_media_type(std::string_view value) {
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (!(u == '\t' || (u >= 0x20 && u <= 0x7E))) return false;
    }
    // media-type = OWS type "/" subtype *( OWS ";" OWS [ parameter ] ) OWS
    Cursor in(value);
    in.skip_ows();
    const std::string_view type = in.token();
    if (type.empty() || !in.eat('/')) return false;
    const std::string_view subtype = in.token();
    if (subtype.empty()) return false;
    for (;;) {
        in.skip_ows();
        if (in.at_end()) break;
        if (!in.eat(';')) return false;
        in.skip_ows();
        if (in.at_end() || in.peek() == ';') continue;  // empty parameters are allowed
        if (!parameter(in)) return false;
    }
    // The subtype proper ends at the last "+", which starts a structured-syntax suffix.
    const std::size_t plus = subtype.rfind('+');
    const std::string_view proper =
        plus == std::string_view::npos ? subtype : subtype.substr(0, plus);
    return base::iequals(type, "application") && base::iequals(proper, "json");
}

}  // namespace service::routes
