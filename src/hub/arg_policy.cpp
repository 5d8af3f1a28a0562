// Checks a start request's argument list against the two allowed flags.
#include "hub/arg_policy.hpp"

namespace service::hub {

std::optional<std::string> check_args(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); i += 2) {
        const std::string& flag = args[i];
        if (flag != "-d" && flag != "-f") return "disallowed arg: " + flag;
        // The empty text is a value; anything starting with '-' is not, so a flag is never
        // swallowed as the previous flag's value.
        if (i + 1 == args.size() || args[i + 1].starts_with('-')) {
            return "flag " + flag + " missing value";
        }
    }
    return std::nullopt;
}

}  // namespace service::hub
