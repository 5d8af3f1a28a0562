// The Host and Origin checks of the sender guard.
#include "routes/sender_guard.hpp"

#include <cctype>
#include <charconv>

#include "base/text.hpp"
#include "http/listen_address.hpp"

namespace service::routes {

namespace {

using base::iequals;  // ASCII case-insensitive, as host names and schemes compare
using base::is_digit;

bool iequals_any(std::string_view value, std::initializer_list<std::string_view> choices) {
    for (std::string_view choice : choices)
        if (iequals(value, choice)) return true;
    return false;
}

// Our port as a Host value writes it: plain decimal digits, no leading zero.
bool is_our_port(std::string_view text) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc{} && stop == end && text.front() != '0' && value == http::kListenPort;
}

// The names of our address, optionally with our port.
bool host_allowed(std::string_view host) {
    const auto colon = host.rfind(':');
    if (colon != std::string_view::npos && !is_our_port(host.substr(colon + 1))) return false;
    return iequals_any(host.substr(0, colon), {http::kListenAddress, "localhost"});
}

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A URI scheme: a letter, then letters, digits, "+", "-" or ".".
bool is_scheme(std::string_view text) {
    if (text.empty() || !is_alpha(text.front())) return false;
    for (char c : text)
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

// A host as a browser serialises it: a name or address of unreserved and sub-delimiter
// characters, or a bracketed IPv6 literal. No userinfo, path, query or fragment.
bool is_origin_host(std::string_view text) {
    if (!text.empty() && text.front() == '[') {
        if (text.size() < 3 || text.back() != ']') return false;
        text = text.substr(1, text.size() - 2);
        for (char c : text)
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
        return true;
    }
    static constexpr std::string_view kOther = "-._~!$&'()*+,;=";
    for (char c : text)
        if (!is_alpha(c) && !is_digit(c) && kOther.find(c) == std::string_view::npos) return false;
    return true;
}

bool is_port(std::string_view text) {
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (!is_digit(c)) return false;
    return true;
}

// An Origin is `scheme "://" host [ ":" port ]`, as browsers send it; anything else ("null", an
// empty value, userinfo, a path) is refused. Web origins must be on this machine's loopback;
// other schemes (an application's own webview, an extension) are not pages on the web.
bool origin_allowed(std::string_view origin) {
    const auto sep = origin.find("://");
    if (sep == std::string_view::npos) return false;
    const std::string_view scheme = origin.substr(0, sep);
    std::string_view host = origin.substr(sep + 3);
    const auto colon = host.rfind(':');
    if (colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos) {
        if (!is_port(host.substr(colon + 1))) return false;
        host = host.substr(0, colon);
    }
    if (!is_scheme(scheme) || !is_origin_host(host)) return false;
    if (!iequals(scheme, "http") && !iequals(scheme, "https")) return true;
    return iequals_any(host, {"localhost", "127.0.0.1", "[::1]"});
}

}  // namespace

bool sender_allowed(const http::RequestHead& head) {
    if (head.authority && !host_allowed(*head.authority)) return false;
    if (head.host && !host_allowed(*head.host)) return false;
    if (head.repeated_origin) return false;  // which one would the browser have meant?
    if (head.origin && !origin_allowed(*head.origin)) return false;
    return true;
}

}  // namespace service::routes
