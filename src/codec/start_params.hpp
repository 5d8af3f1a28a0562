// The parameters of one launch of the core, as a client sends them to the start route.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace service::codec {

struct StartParams {
    std::string path;                              // the executable, also the core's argument 0
    std::string arg;                               // the single argument, used only without args
    std::optional<std::vector<std::string>> args;  // the arguments; present-but-empty means none

    bool operator==(const StartParams&) const = default;
};

}  // namespace service::codec
