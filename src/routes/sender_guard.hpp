// Keeps web pages out: a browser lets any page send requests to a loopback port, so a request
// that names another host (DNS rebinding) or comes from a foreign web origin is refused.
#pragma once

#include "http/message.hpp"

namespace service::routes {

// True when a request with this head may reach the routes: every authority it names is ours, and
// its one Origin, if any, is a loopback web origin or not a web origin at all. Native clients send
// no Origin; requests without Host (HTTP/1.0) pass.
bool sender_allowed(const http::RequestHead& head);

}  // namespace service::routes
