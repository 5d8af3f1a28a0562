// Linux: everything comes from /proc.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "support/process_info.hpp"

namespace test_support {

namespace fs = std::filesystem;

namespace {

std::size_t entries(const fs::path& dir) {
    std::size_t n = 0;
    std::error_code error;
    for (auto it = fs::directory_iterator(dir, error); !error && it != fs::directory_iterator();
         it.increment(error))
        ++n;
    return n;
}

// A "Name: value kB" field of a status file.
std::size_t status_kib(const std::string& path, std::string_view field) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0) return std::stoul(line.substr(field.size()));
    return 0;
}

// Sets `fields` to the fields of a /proc stat file that follow the command name (which, in
// parentheses, may hold anything); false when the process has gone.
bool stat_fields(const fs::path& path, std::istringstream& fields) {
    std::ifstream in(path);
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return false;
    fields.str(stat.substr(close + 2));
    return true;
}

}  // namespace

const bool kLaunchRunsDigestedFile = true;

bool has_controlling_terminal(pid_t pid) {
    std::istringstream fields;
    if (!stat_fields("/proc/" + std::to_string(pid) + "/stat", fields)) return false;
    // After the name: state, ppid, pgrp, session, tty_nr.
    char state;
    long parent, group, session, tty = 0;
    fields >> state >> parent >> group >> session >> tty;
    return tty != 0;
}

bool holds_open(pid_t pid, const std::string& path) {
    struct stat wanted;
    if (::stat(path.c_str(), &wanted) != 0) return false;
    std::error_code error;
    const fs::path dir = "/proc/" + std::to_string(pid) + "/fd";
    for (auto it = fs::directory_iterator(dir, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        struct stat held;
        if (::stat(it->path().c_str(), &held) == 0 && held.st_dev == wanted.st_dev &&
            held.st_ino == wanted.st_ino)
            return true;
    }
    return false;
}

int thread_count() {
    return static_cast<int>(entries("/proc/self/task"));
}

std::size_t descriptor_count(pid_t pid) {
    return entries("/proc/" + std::to_string(pid) + "/fd");
}

namespace {

// The parent and process group of each process in /proc.
struct Lineage {
    pid_t pid, parent, group;
};

std::vector<Lineage> lineages() {
    std::vector<Lineage> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::istringstream fields;
        if (!stat_fields(entry.path() / "stat", fields)) continue;
        char state;
        Lineage lineage{std::stoi(name), 0, 0};
        if (fields >> state >> lineage.parent >> lineage.group) out.push_back(lineage);
    }
    return out;
}

}  // namespace

std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> out;
    for (const Lineage& l : lineages())
        if (l.parent == pid) out.push_back(l.pid);
    return out;
}

std::vector<pid_t> group_members(pid_t group) {
    std::vector<pid_t> out;
    for (const Lineage& l : lineages())
        if (l.group == group) out.push_back(l.pid);
    return out;
}

std::string process_name(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

std::optional<bool> descriptor_is_file(pid_t pid, int fd, const std::string& path) {
    // The descriptor's entry leads stat to the open file itself, not to a name.
    struct stat open_file {};
    if (::stat(("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)).c_str(),
               &open_file) != 0)
        return std::nullopt;
    struct stat named {};
    return ::stat(path.c_str(), &named) == 0 && named.st_dev == open_file.st_dev &&
           named.st_ino == open_file.st_ino;
}

std::size_t resident_kib(pid_t pid) {
    return status_kib("/proc/" + std::to_string(pid) + "/status", "VmRSS:");
}

std::size_t peak_resident_kib() {
    return status_kib("/proc/self/status", "VmHWM:");
}

bool reset_peak_resident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";  // the kernel's code for resetting the peak resident set
    clear.flush();
    return static_cast<bool>(clear);
}

}  // namespace test_support
