// Linux: the clean child borrows the service's memory until its exec (vfork), instead of a copy
// of it. A fork copied the page tables (0.5 to 1 ms here), each page either side wrote before the
// exec was copied again on its first write, and the exec then tore the copy down: 2 to 6 ms of a
// start of a small core went there, on these virtual machines, where a page costs the most.
//
// The child runs on the calling thread's stack while that thread is suspended, and returns from
// here never: become_clean makes only system calls on what was made before, then execs or exits.
// The other threads of the service run on meanwhile, and touch nothing the child reads. Every
// signal is blocked (fork_clean), so no handler of the service's runs in the child.
#include <unistd.h>

#include "os/clean_child.hpp"

namespace service::os {

pid_t start_clean_child(const CleanStart& start) {
    const pid_t pid = ::vfork();
    if (pid == 0) become_clean(start);
    return pid;
}

}  // namespace service::os
