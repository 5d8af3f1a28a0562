// Reading the test core's records.
#include "support/core_records.hpp"

#include <filesystem>
#include <sstream>

#include "support/files.hpp"
#include "support/poll.hpp"

namespace test_support {

// Empty lines are kept, but a final LF adds none: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Each line must begin with a number, or std::stoi throws.
std::vector<pid_t> starts(const std::string& path) {
    std::vector<pid_t> pids;
    for (const std::string& line : lines_of(read_file(path))) pids.push_back(std::stoi(line));
    return pids;
}

std::optional<CoreReport> wait_for_report(const std::string& path) {
    if (!eventually([&] { return std::filesystem::exists(path); })) return std::nullopt;
    const std::vector<std::string> lines = lines_of(read_file(path));
    CoreReport report;
    const std::size_t argc = std::stoul(lines.at(0).substr(5));  // "argc N"
    report.argv.assign(lines.begin() + 1, lines.begin() + 1 + static_cast<long>(argc));
    report.fds = lines.at(1 + argc);
    report.sigpipe = lines.at(2 + argc);
    return report;
}

}  // namespace test_support
