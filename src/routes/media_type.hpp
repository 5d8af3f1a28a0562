// Which Content-Type values the start route accepts as JSON.
#pragma once

#include <string_view>

namespace service::routes {

// True when the value (of the first Content-Type header) names application/json,
// case-insensitively, with an optional structured-syntax suffix rule and any parameters.
bool is_json_media_type(std::string_view value);

}  // namespace service::routes
