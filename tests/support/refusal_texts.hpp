// The sentences of the hub's own refusals and launch errors as a client reads them, each written
// out once here: tests expect the text itself, never what the code under test holds.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "hub/file_trust.hpp"

namespace test_support {

using service::hub::FileVerdict;
using service::hub::Judged;

struct VerdictText {
    FileVerdict verdict;
    Judged judged;
    std::string text;
};

// Every verdict's sentence, where it may be reached: a swapped or changed sentence fails the test
// that compares this table with the hub's (tests/unit/file_trust_test.cpp).
inline const std::vector<VerdictText>& verdict_texts() {
    const std::string only_root = ": only a file that root alone can change is launched";
    const std::string only_root_dirs =
        ": only a file in directories that root alone can change is launched";
    const std::string one_name =
        ": only a file with one name, made immutable (chflags uchg), is "
        "launched";
    static const std::vector<VerdictText> texts = {
        {FileVerdict::pseudo_file_system, Judged::file,
         "the file lies on a kernel pseudo file system (such as /proc or /sys): no program is "
         "launched from there"},
        {FileVerdict::pseudo_file_system, Judged::directory,
         "the path passes through a kernel pseudo file system (such as /proc or /sys): a core is "
         "found only through the service's own directories"},
        {FileVerdict::user_served, Judged::file,
         "the file lies on a file system that a user's process serves (FUSE)" + only_root},
        {FileVerdict::user_served, Judged::directory,
         "a directory on the way to the file lies on a file system that a user's process serves "
         "(FUSE)" +
             only_root_dirs},
        {FileVerdict::network_file_system, Judged::file,
         "the file lies on a network file system, whose owners are a server's word" + only_root},
        {FileVerdict::network_file_system, Judged::directory,
         "a directory on the way to the file lies on a network file system, whose owners are a "
         "server's word" +
             only_root_dirs},
        {FileVerdict::nosuid_file_system, Judged::file,
         "the file lies on a file system mounted nosuid, where owners grant nothing" + only_root},
        {FileVerdict::nosuid_file_system, Judged::directory,
         "a directory on the way to the file lies on a file system mounted nosuid, where owners "
         "grant nothing" +
             only_root_dirs},
        {FileVerdict::ownership_ignored, Judged::file,
         "the file lies on a volume whose owners are ignored" + only_root},
        {FileVerdict::ownership_ignored, Judged::directory,
         "a directory on the way to the file lies on a volume whose owners are ignored" +
             only_root_dirs},
        {FileVerdict::not_root_owned, Judged::file, "the file is not owned by root" + only_root},
        {FileVerdict::not_root_owned, Judged::directory,
         "a directory on the way to the file is not owned by root" + only_root_dirs},
        {FileVerdict::writable_by_others, Judged::file,
         "the file's group or other users may write it" + only_root},
        {FileVerdict::writable_by_others, Judged::directory,
         "a directory on the way to the file lets its group or other users add names to it, "
         "sticky or not" +
             only_root_dirs},
        {FileVerdict::acl_grants_write, Judged::file,
         "an access control entry lets another user write the file" + only_root},
        {FileVerdict::acl_grants_write, Judged::directory,
         "an access control entry lets another user add or remove names in a directory on the "
         "way to the file" +
             only_root_dirs},
        {FileVerdict::several_names, Judged::file, "the file has more than one name" + one_name},
        {FileVerdict::not_immutable, Judged::file, "the file is not immutable" + one_name},
        {FileVerdict::too_large, Judged::file,
         "the file is larger than 1 GiB, the most a program launched here may be"},
    };
    return texts;
}

// The sentence of `verdict` reached where `judged` says; a test that asks for one the table does
// not hold ends at once.
inline std::string verdict_text(FileVerdict verdict, Judged judged = Judged::file) {
    for (const VerdictText& t : verdict_texts()) {
        if (t.verdict == verdict && t.judged == judged) return t.text;
    }
    std::abort();
}

// A path or an argument holding a NUL byte.
inline constexpr char kNulByteText[] = "nul byte found in provided data";
// The approved file, an interpreter script ("#!").
inline constexpr char kScriptText[] =
    "the file is an interpreter script: only executables can be launched";
// A file someone holds open for writing when it is approved.
inline constexpr char kOpenForWritingText[] =
    "the file is open for writing elsewhere: it is launched only when nobody can write it";
// A file someone opened for writing between its approval and its launch.
inline constexpr char kWrittenDuringLaunchText[] =
    "the file was opened for writing while it was checked: it is launched only when nobody can "
    "write it";
// macOS: the file that started is not the one digested.
inline constexpr char kReplacedText[] = "the executable was replaced after its digest was checked";

}  // namespace test_support
