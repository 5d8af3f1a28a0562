// Launching a core in a clean child of its own process group, its stderr pipe handed to an
// output reader.
#include "hub/launcher.hpp"

#include <unistd.h>

#include <optional>
#include <vector>

#include "base/text.hpp"
#include "hub/output_reader.hpp"
#include "os/descriptors.hpp"
#include "os/executable_file.hpp"
#include "os/spawn.hpp"

namespace service::hub {

namespace {

// The message of a launch refused because someone opened the file for writing after it was held
// for its digest.
constexpr char kWrittenDuringLaunchMessage[] =
    "the file was opened for writing while it was checked: it is launched only when nobody can "
    "write it";

}  // namespace

std::variant<ChildProcess, LaunchError> spawn_core(const StartParams& params, Executable exe,
                                                   std::shared_ptr<LogRing> logs) {
    std::vector<const std::string*> arguments{&params.path};
    if (params.args) {
        for (const std::string& arg : *params.args) arguments.push_back(&arg);
    } else {
        arguments.push_back(&params.arg);  // one argument, never split, even when empty
    }
    for (const std::string* arg : arguments) {
        if (base::has_nul(*arg)) return LaunchError::with_text(kNulByteMessage);
    }
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string* arg : arguments) argv.push_back(const_cast<char*>(arg->c_str()));
    argv.push_back(nullptr);

    // A writer who asked since the hold was taken may have written once the break time ran out.
    // One who asks from now on holds the file open for writing while the hold makes them wait,
    // so the kernel refuses the launch (ETXTBSY); once the core runs, it refuses writers itself.
    if (exe.hold_error == 0 && !os::still_held_against_writers(exe.fd.get()))
        return LaunchError::with_text(kWrittenDuringLaunchMessage);

    os::Pipe output = os::output_pipe();
    if (output.error != 0) return LaunchError::from_errno(output.error);

    pid_t pid = -1;
    auto failed =
        os::spawn_checked({exe.fd.get(), params.path, argv.data(), output.write_end.get()}, pid);
    exe.fd.reset();
    // Only the core and whatever inherits its stderr may hold the write end, so the reader sees
    // end of stream once they are all gone.
    output.write_end.reset();
    if (failed) return std::move(*failed);

    ChildProcess child(pid);
    start_output_reader(std::move(output.read_end), std::move(logs));
    return child;
}

}  // namespace service::hub
