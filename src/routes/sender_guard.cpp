// The Host and Origin checks of the sender guard.
#include "routes/sender_guard.hpp"

#include <boost/beast/core/string.hpp>
#include <charconv>

#include "http/listen_address.hpp"

namespace service::hub {

namespace {

using boost::beast::iequals;  // ASCII case-insensitive, as host names and schemes compare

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

// The host of an http or https origin ("scheme://host[:port]"); nothing for other schemes.
std::optional<std::string_view> web_origin_host(std::string_view origin) {
    const auto sep = origin.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    const std::string_view scheme = origin.substr(0, sep);
    if (!iequals(scheme, "http") && !iequals(scheme, "https")) return std::nullopt;
    std::string_view rest = origin.substr(sep + 3);
    const auto end = rest.find_first_of(
        ":/", rest.empty() || rest.front() != '[' ? 0 : std::min(rest.find(']'), rest.size()));
    return rest.substr(0, end);
}

bool origin_allowed(std::string_view origin) {
    if (origin == "null") return false;  // sandboxed frames, file pages, redirects
    const auto host = web_origin_host(origin);
    return !host || iequals_any(*host, {"localhost", "127.0.0.1", "[::1]"});
}

}  // namespace

bool sender_allowed(std::optional<std::string_view> host, std::optional<std::string_view> origin) {
    if (host && !host_allowed(*host)) return false;
    if (origin && !origin_allowed(*origin)) return false;
    return true;
}

}  // namespace service::hub
