// Keeps web pages out: a browser lets any page send requests to a loopback port, so a request
// that names another host (DNS rebinding) or comes from a foreign web origin is refused.
#pragma once

#include <optional>
#include <string_view>

namespace service::hub {

// True when a request with this Host (or :authority) and Origin may reach the routes.
// Native clients send no Origin; requests without Host (HTTP/1.0) pass.
bool sender_allowed(std::optional<std::string_view> host, std::optional<std::string_view> origin);

}  // namespace service::hub
