// Scratch directories and whole-file reads and writes.
#include "support/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace test_support {

namespace fs = std::filesystem;

namespace {

// The root-only tree, made or set right when it is not root's 0755 directory.
fs::path base_directory() {
    if (::geteuid() != 0) return fs::temp_directory_path();
    // EEXIST is fine, as earlier runs leave the tree behind. The umask may trim the mode given
    // here, so the chmod below sets it exactly.
    if (::mkdir(kRootOnlyTree, 0755) != 0 && errno != EEXIST)
        ADD_FAILURE() << "mkdir " << kRootOnlyTree << ": " << std::strerror(errno);
    if (::chown(kRootOnlyTree, 0, 0) != 0 || ::chmod(kRootOnlyTree, 0755) != 0)
        ADD_FAILURE() << kRootOnlyTree << ": " << std::strerror(errno);
    return kRootOnlyTree;
}

}  // namespace

TempDir::TempDir() {
    // mkdtemp replaces the six X characters in place, so pattern holds the real path afterwards.
    std::string pattern = (base_directory() / "test.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    path_ = pattern;
    // As an installed program's directory is: anyone may look, only root may change it.
    ::chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
    // The error_code overloads keep filesystem errors from throwing out of the destructor.
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // An immutable file cannot be deleted, so the flags come off before remove_all.
        if (it->is_regular_file(ignored)) unpin_core_file(it->path().string());
    }
    fs::remove_all(path_, ignored);
}

void copy_core(const std::string& from, const std::string& to) {
    // A pinned destination could not be overwritten. The new pin comes last, since it would also
    // block the copy and the chmod.
    unpin_core_file(to);
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error) ADD_FAILURE() << "copy " << from << " to " << to << ": " << error.message();
    ::chmod(to.c_str(), 0755);
    pin_core_file(to);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, std::string_view content, mode_t mode) {
    {
        // The inner block closes the stream, so the content is written out before the mode is set.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }
    ::chmod(path.c_str(), mode);
}

}  // namespace test_support
