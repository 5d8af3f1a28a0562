// Fuzzes the media-type check: no crash, and nothing outside printable ASCII and tabs accepted.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "routes/media_type.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    if (!service::routes::is_json_media_type(value)) return 0;
    for (unsigned char c : value)
        if (c != '\t' && (c < 0x20 || c > 0x7e)) std::abort();
    return 0;
}
