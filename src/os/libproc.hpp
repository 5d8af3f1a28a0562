// libproc's calls on macOS. The toolchain of the cross build carries <sys/proc_info.h> but not
// <libproc.h>, so where that is missing the calls are declared as libSystem exports them.
#pragma once

#include <sys/proc_info.h>
#include <sys/types.h>

#include <cstdint>

#if __has_include(<libproc.h>)
#include <libproc.h>
#else
extern "C" int proc_pidinfo(int pid, int flavor, std::uint64_t arg, void* buffer, int buffersize);
extern "C" int proc_listchildpids(pid_t ppid, void* buffer, int buffersize);
extern "C" int proc_listallpids(void* buffer, int buffersize);
extern "C" int proc_pidfdinfo(int pid, int fd, int flavor, void* buffer, int buffersize);
#endif
