// Small pieces both HTTP versions share: the date header value and reason phrases.
#pragma once

#include <string_view>

namespace service::http {

// The current time as an IMF-fixdate ("Tue, 15 Dec 2026 22:46:40 GMT"), formatted once a second
// per thread.
std::string_view http_date();

// The reason phrase of a status the service sends.
std::string_view reason_phrase(unsigned status);

}  // namespace service::http
