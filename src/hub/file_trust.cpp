// The trust checks' decisions over the facts of a file and of the directories on its way.
#include "hub/file_trust.hpp"

#include <sys/stat.h>

#include <array>
#include <cstddef>

#include "limits/limits.hpp"

namespace service::hub {

namespace {

// One past the last enumerator: the verdicts number from 0 without gaps and too_large is 11, so
// this is 12. It must stay the last one: a verdict added after it would not be counted here, and
// verdict_message would index past the table.
constexpr std::size_t kVerdicts = static_cast<std::size_t>(FileVerdict::too_large) + 1;

// The refusal texts of each verdict, for the file and for a directory on the way to it.
struct VerdictTexts {
    // Read only by the compile-time check below; lookups go by the row's position.
    FileVerdict verdict;
    std::string_view file;
    std::string_view directory;  // empty where only the file is judged so
};
// One row per verdict, in the enum's order. The texts are string literals, so the views that
// verdict_message hands out stay valid for the life of the process.
constexpr std::array<VerdictTexts, kVerdicts> kVerdictTexts = {{
    {FileVerdict::trusted, "", ""},
    {FileVerdict::pseudo_file_system,
     "the file lies on a kernel pseudo file system (such as /proc or /sys): no program is launched "
     "from there",
     "the path passes through a kernel pseudo file system (such as /proc or /sys): a core is "
     "found only through the service's own directories"},
    {FileVerdict::user_served,
     "the file lies on a file system that a user's process serves (FUSE): only a file that root "
     "alone can change is launched",
     "a directory on the way to the file lies on a file system that a user's process serves "
     "(FUSE): only a file in directories that root alone can change is launched"},
    {FileVerdict::network_file_system,
     "the file lies on a network file system, whose owners are a server's word: only a file that "
     "root alone can change is launched",
     "a directory on the way to the file lies on a network file system, whose owners are a "
     "server's word: only a file in directories that root alone can change is launched"},
    {FileVerdict::nosuid_file_system,
     "the file lies on a file system mounted nosuid, where owners grant nothing: only a file "
     "that root alone can change is launched",
     "a directory on the way to the file lies on a file system mounted nosuid, where owners grant "
     "nothing: only a file in directories that root alone can change is launched"},
    {FileVerdict::ownership_ignored,
     "the file lies on a volume whose owners are ignored: only a file that root alone can change "
     "is launched",
     "a directory on the way to the file lies on a volume whose owners are ignored: only a file "
     "in directories that root alone can change is launched"},
    {FileVerdict::not_root_owned,
     "the file is not owned by root: only a file that root alone can change is launched",
     "a directory on the way to the file is not owned by root: only a file in directories that "
     "root alone can change is launched"},
    {FileVerdict::writable_by_others,
     "the file's group or other users may write it: only a file that root alone can change is "
     "launched",
     "a directory on the way to the file lets its group or other users add names to it, sticky "
     "or not: only a file in directories that root alone can change is launched"},
    {FileVerdict::acl_grants_write,
     "an access control entry lets another user write the file: only a file that root alone can "
     "change is launched",
     "an access control entry lets another user add or remove names in a directory on the way to "
     "the file: only a file in directories that root alone can change is launched"},
    {FileVerdict::several_names,
     "the file has more than one name: only a file with one name, made immutable (chflags uchg), "
     "is launched",
     ""},
    {FileVerdict::not_immutable,
     "the file is not immutable: only a file with one name, made immutable (chflags uchg), is "
     "launched",
     ""},
    {FileVerdict::too_large,
     "the file is larger than 1 GiB, the most a program launched here may be", ""},
}};

// Compares each row's own verdict with its index. With rows 4 and 5 swapped, i = 4 finds verdict 5
// and the build stops. A row left out is caught too: the array fills its tail with zeroed rows,
// whose verdict reads as trusted (0) at a non-zero index.
constexpr bool texts_follow_verdicts() {
    for (std::size_t i = 0; i < kVerdicts; ++i) {
        if (static_cast<std::size_t>(kVerdictTexts[i].verdict) != i) return false;
    }
    return true;
}
static_assert(texts_follow_verdicts(), "kVerdictTexts[i] is the texts of verdict i");
static_assert(limits::kProgramBytes == std::uint64_t{1} << 30,
              "the too_large message names the bound");

// What the file and every directory on its way must show alike: a file system whose owners mean
// something, and nobody but root (or the service's own user) able to change the entry.
FileVerdict judge_owner(const os::FileFacts& facts, uid_t service_uid) {
    using os::FileSystemKind;
    // A file system has one kind, so the order of these cases does not matter. A new kind needs a
    // case of its own: without one it would leave the switch just as ordinary does and go on to
    // the owner checks.
    switch (facts.file_system) {
        case FileSystemKind::pseudo:
            return FileVerdict::pseudo_file_system;
        case FileSystemKind::user_served:
            return FileVerdict::user_served;
        case FileSystemKind::network:
            return FileVerdict::network_file_system;
        case FileSystemKind::ownership_ignored:
            return FileVerdict::ownership_ignored;
        case FileSystemKind::ordinary:
            break;
    }
    // Asked after the kind, so a network mount that is also nosuid is reported as
    // network_file_system.
    if (facts.nosuid) return FileVerdict::nosuid_file_system;
    // With a service_uid of 501, owners 0 and 501 pass and 502 is refused; with 0, root alone
    // passes.
    if (facts.owner != 0 && facts.owner != service_uid) return FileVerdict::not_root_owned;
    // The sticky bit keeps others from removing names, not from adding them beside the core.
    if ((facts.mode & (S_IWGRP | S_IWOTH)) != 0) return FileVerdict::writable_by_others;
    // Reached only when the mode bits grant no group or other write: 0664 has already returned
    // writable_by_others, while 0644 gets here.
    if (facts.acl_grants_write) return FileVerdict::acl_grants_write;
    return FileVerdict::trusted;
}

}  // namespace

// Checks the rules shared with directories first, so a file that breaks several gets the earliest
// verdict: one with a foreign owner and two names is not_root_owned. It judges the file alone; the
// directories on its way each need judge_directory.
FileVerdict judge_file(const os::FileFacts& facts, uid_t service_uid, bool one_name_required) {
    if (const FileVerdict verdict = judge_owner(facts, service_uid);
        verdict != FileVerdict::trusted)
        return verdict;
    if (one_name_required) {
        // The count comes first; the immutable flag then keeps that single name the only one.
        if (facts.links != 1) return FileVerdict::several_names;
        if (!facts.immutable) return FileVerdict::not_immutable;
    }
    // The bound itself is allowed: 1073741824 bytes pass, one more is refused.
    if (facts.size > limits::kProgramBytes) return FileVerdict::too_large;
    return FileVerdict::trusted;
}

// Link count, immutability and size are not asked of a directory, which is why the last three rows
// of the table have no directory text.
FileVerdict judge_directory(const os::FileFacts& facts, uid_t service_uid) {
    return judge_owner(facts, service_uid);
}

std::string_view verdict_message(FileVerdict verdict, Judged judged) {
    // Indexed without a range check, so `verdict` must be one of the enumerators. The result is
    // empty for trusted, and for a file-only verdict asked about a directory.
    const VerdictTexts& texts = kVerdictTexts[static_cast<std::size_t>(verdict)];
    return judged == Judged::file ? texts.file : texts.directory;
}

}  // namespace service::hub
