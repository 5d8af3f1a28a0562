// The header-field rules: authority, Origin, content type, body framing, repeated fields.
#include "http/head_fields.hpp"

#include <charconv>

#include "base/text.hpp"

namespace service::http {

namespace {

// Field names and the codings and expectations compared here are ASCII and case-insensitive.
using base::for_each_element;
using base::iequals;

// The path of a request target: origin-form up to the query; absolute-form from the first "/"
// after the authority; anything else as it stands.
std::string_view target_path(std::string_view target) {
    if (target.empty() || target.front() != '/') {
        const auto scheme = target.find("://");
        if (scheme == std::string_view::npos) return target;
        const auto slash = target.find('/', scheme + 3);
        if (slash == std::string_view::npos) return "/";
        target.remove_prefix(slash);
    }
    return target.substr(0, target.find('?'));
}

// The authority of an absolute-form target ("http://host:port/path"); nothing for other forms.
std::optional<std::string_view> target_authority(std::string_view target) {
    if (target.empty() || target.front() == '/') return std::nullopt;
    const auto scheme = target.find("://");
    if (scheme == std::string_view::npos) return std::nullopt;
    target.remove_prefix(scheme + 3);
    return target.substr(0, target.find_first_of("/?#"));
}

}  // namespace

bool HeadFields::keeps(std::string_view name) {
    return iequals(name, ":method") || iequals(name, ":path") || iequals(name, ":authority") ||
           iequals(name, "host") || iequals(name, "origin") || iequals(name, "content-type");
}

void HeadFields::request_line(std::string_view method, std::string_view target) {
    head_.method = method;
    head_.path = target_path(target);
    head_.authority = target_authority(target);
}

void HeadFields::add(std::string_view name, std::string_view value) {
    switch (name.size()) {
        case 4:
            if (iequals(name, "host")) {
                // Two Host fields name two hosts: which would we be judging?
                if (host_) fault_ = 400;
                host_ = value;
            }
            break;
        case 5:
            if (name == ":path") head_.path = value.substr(0, value.find('?'));
            break;
        case 6:
            if (iequals(name, "origin")) {
                if (head_.origin)
                    head_.repeated_origin = true;
                else
                    head_.origin = value;
            } else if (iequals(name, "expect")) {
                if (!expect_seen_) expect_continue_ = iequals(value, "100-continue");
                expect_seen_ = true;
            }
            break;
        case 7:
            if (name == ":method") head_.method = value;
            break;
        case 10:
            if (name == ":authority") {
                head_.authority = value;
                authority_field_ = true;
            }
            break;
        case 12:
            if (iequals(name, "content-type") && !head_.content_type) head_.content_type = value;
            break;
        case 14:
            if (iequals(name, "content-length")) add_content_length(value);
            break;
        case 17:
            if (iequals(name, "transfer-encoding")) add_transfer_codings(value);
            break;
        default:
            break;
    }
}

// Every element of every Content-Length field must be the same number.
void HeadFields::add_content_length(std::string_view list) {
    bool any = false;
    for_each_element(list, [&](std::string_view element) {
        any = true;
        std::uint64_t n = 0;
        const auto [end, ec] = std::from_chars(element.data(), element.data() + element.size(), n);
        if (ec != std::errc{} || end != element.data() + element.size() ||
            (content_length_ && *content_length_ != n)) {
            fault_ = 400;
            return;
        }
        content_length_ = n;
    });
    if (!any) fault_ = 400;
}

void HeadFields::add_transfer_codings(std::string_view list) {
    transfer_encoding_ = true;
    for_each_element(list, [&](std::string_view coding) {
        if (last_chunked_) chunked_before_last_ = true;
        last_chunked_ = iequals(coding, "chunked");
        ++codings_;
    });
}

std::optional<unsigned> HeadFields::finish() {
    if (!head_.authority) {
        head_.authority = host_;
    } else if (authority_field_) {
        // With both :authority and host, each names a host, and both must pass.
        head_.host = host_;
    }
    if (fault_) return fault_;
    if (transfer_encoding_) {
        // Only chunked, last, tells where the body ends: anything else leaves the length unknown,
        // and the body's bytes would be read as the next request (RFC 9112 §6.3).
        if (!last_chunked_ || chunked_before_last_) return 400;
        // A coding under the chunks that we cannot decode: never read it as if it were plain.
        if (codings_ > 1) return 501;
    }
    return std::nullopt;
}

}  // namespace service::http
