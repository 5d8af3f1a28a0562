// Date formatting and reason phrases.
#include "http/wire.hpp"

#include <ctime>

namespace service::http {

// Supplies header text without allocating: a date cached per thread and fixed phrases for status
// codes. The date's view points into the calling thread's own buffer, so its text lasts until that
// thread calls again in a different second; the phrases are literals and stay valid.
std::string_view http_date() {
    thread_local std::time_t cached_second = -1;
    thread_local char text[40];
    thread_local std::size_t length = 0;
    const std::time_t now = std::time(nullptr);
    // Tested with != so that a clock set back also formats the date anew.
    if (now != cached_second) {
        std::tm tm{};
        gmtime_r(&now, &tm);
        length = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
        cached_second = now;
    }
    return {text, length};
}

std::string_view reason_phrase(unsigned status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 413:
            return "Payload Too Large";
        case 415:
            return "Unsupported Media Type";
        case 431:
            return "Request Header Fields Too Large";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        // A status not listed, such as 500, still gets a phrase.
        default:
            return "Unknown";
    }
}

}  // namespace service::http
