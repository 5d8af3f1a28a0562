// Where the service listens: one loopback address and a fixed port, the one place both are
// written. Clients name them in Host, so the sender guard checks Host against them.
#pragma once

#include <cstdint>

namespace service::http {

inline constexpr const char* kListenAddress = "127.0.0.1";
inline constexpr std::uint16_t kListenPort = 47890;

}  // namespace service::http
