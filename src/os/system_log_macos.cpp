// macOS: launchd gives a daemon's standard error to no one unless the property list names a file,
// and ours names none (the service opens LOG_FILE itself), so a LOG_FILE that cannot be used would
// go unreported: os_log puts it in the unified log (`log show --predicate 'process ==
// "corehelper"'`). Marked public: the unified log shows a dynamic string as "<private>" unless
// told otherwise, and syslog(3), which writes through os_log now, passes "%s" on as it stands.
#include <cstdint>

#include "os/system_log.hpp"

#if __has_include(<os/log.h>)
#include <os/log.h>
#else
// The cross build's headers lack <os/log.h>: what os_log_error expands to, as libSystem exports
// it (libtrace's _os_log_impl, since macOS 10.12), with the format kept where the unified log
// looks for it, the image's __oslogstring section.
struct mach_header;
struct os_log_s;
extern "C" {
extern struct mach_header __dso_handle;
extern struct os_log_s _os_log_default;
void _os_log_impl(void* dso, os_log_s* log, std::uint8_t type, const char* format,
                  std::uint8_t* buffer, std::uint32_t size);
}
#endif

namespace service::os {

void report_to_system_log(const std::string& message) {
    const char* text = message.c_str();
#if __has_include(<os/log.h>)
    os_log_error(OS_LOG_DEFAULT, "%{public}s", text);
#else
    constexpr std::uint8_t kTypeError = 0x10;  // OS_LOG_TYPE_ERROR
    __attribute__((section("__TEXT,__oslogstring,cstring_literals"))) static const char format[] =
        "%{public}s";
    alignas(16) std::uint8_t buffer[__builtin_os_log_format_buffer_size("%{public}s", text)];
    __builtin_os_log_format(buffer, "%{public}s", text);
    _os_log_impl(&__dso_handle, &_os_log_default, kTypeError, format, buffer, sizeof buffer);
#endif
}

}  // namespace service::os
