// The strict JSON decoder of the start request body.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "codec/start_params.hpp"

namespace service::codec {

// The decoded record, or the decode message ("... at line L column C") of the first problem.
std::variant<StartParams, std::string> decode_start_body(std::string_view body);

}  // namespace service::codec
