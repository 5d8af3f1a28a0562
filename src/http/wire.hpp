// Small pieces both HTTP versions share: the date header value, reason phrases and the decimal
// numbers of the status and content-length.
#pragma once

#include <charconv>
#include <cstddef>
#include <limits>
#include <string_view>

namespace service::http {

// The current time as an IMF-fixdate ("Tue, 15 Dec 2026 22:46:40 GMT"), formatted once a second
// per thread.
std::string_view http_date();

// The reason phrase of a status the service sends.
std::string_view reason_phrase(unsigned status);

// A number's decimal digits, written into storage of its own: no allocation.
class Decimal {
  public:
    explicit Decimal(std::size_t value) {
        const char* end = std::to_chars(text_, text_ + sizeof text_, value).ptr;
        size_ = static_cast<unsigned char>(end - text_);
    }

    std::string_view view() const { return {text_, size_}; }

  private:
    char text_[std::numeric_limits<std::size_t>::digits10 + 1];
    unsigned char size_ = 0;
};

}  // namespace service::http
