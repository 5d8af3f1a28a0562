// Which files may be launched as root, judged from their facts; and the POSIX ACL attribute read
// for write grants, over the bytes Linux stores.
#include "hub/file_trust.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "limits/limits.hpp"
#include "support/refusal_texts.hpp"

namespace service::hub {
namespace {

using os::FileFacts;
using os::FileSystemKind;

// Checks how a file or directory is judged fit to be launched as root, from recorded facts and
// without a real file. A case starts from the good facts of installed or root_directory, lets with
// change what the case is about, and names the verdict that judge_file or judge_directory must
// give. A further test compares the refusal sentences with the tests' own list, in both
// directions. The last part builds POSIX ACL attributes byte by byte and asks
// posix_acl_grants_write whether they let someone besides the owner write.
constexpr uid_t kService = 0;
constexpr uid_t kUser = 1000;

// A root-owned 0755 program of a few megabytes with one name on an ordinary file system.
FileFacts installed() {
    // Facts not set here keep the defaults of FileFacts, and the rows that expect trusted depend
    // on those being harmless.
    FileFacts facts;
    // The mode carries the file type too: 0100000 marks a regular file, and 0755 is its
    // permissions.
    facts.mode = 0100755;
    // This has to stay within limits::kProgramBytes, or rows about other facts could come out as
    // too_large.
    facts.size = 8u << 20;
    return facts;
}

// A root-owned 0755 directory on an ordinary file system.
FileFacts root_directory() {
    FileFacts facts;
    // 040000 is the directory type; the sticky rows add 01000 to it, as in 041777.
    facts.mode = 040755;
    return facts;
}

// Takes the facts by value, so a change made for one row never reaches kPinned or another row.
// Calls can build on each other: the SecondName row starts from kPinned, already immutable, and
// sets links to 2.
template <class Change>
FileFacts with(FileFacts facts, Change change) {
    change(facts);
    return facts;
}

// ---- The file ---------------------------------------------------------------------------------

struct FileCase {
    // Becomes part of the GoogleTest test name, so it must be unique in the table and hold nothing
    // but letters, digits and underscores.
    const char* name;
    FileFacts facts;
    // The user the service runs as, who may own the file as well: owner 1000 is trusted when this
    // is 1000, and not_root_owned when it is 0.
    uid_t service;
    // When set, the file must have one link and be immutable. When not, neither counts: the same
    // installed file with two links passes.
    bool one_name_required;  // macOS
    FileVerdict verdict;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FileCase. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const FileCase& c, std::ostream* out) {
    *out << c.name;
}

class JudgeFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(JudgeFile, OnlyWhatRootAloneCanChangeIsTrusted) {
    const FileCase& c = GetParam();
    EXPECT_EQ(judge_file(c.facts, c.service, c.one_name_required), c.verdict);
}

const FileFacts kPinned = with(installed(), [](FileFacts& f) { f.immutable = true; });

// The size rows sit on both sides of the bound: kProgramBytes itself passes and one byte more is
// too_large. The size of 2 to the 63rd catches a signed comparison, in which it would turn
// negative and slip under the bound.
INSTANTIATE_TEST_SUITE_P(
    Table, JudgeFile,
    ::testing::Values(
        FileCase{"RootOwned0755", installed(), kService, false, FileVerdict::trusted},
        FileCase{"RootOwned0700", with(installed(), [](FileFacts& f) { f.mode = 0100700; }),
                 kService, false, FileVerdict::trusted},
        FileCase{"OwnedByTheServicesOwnUser",
                 with(installed(), [](FileFacts& f) { f.owner = kUser; }), kUser, false,
                 FileVerdict::trusted},
        FileCase{"OwnedByAnotherUser", with(installed(), [](FileFacts& f) { f.owner = kUser; }),
                 kService, false, FileVerdict::not_root_owned},
        FileCase{"OwnedByAnotherUserEvenWithoutWriteBits",
                 with(installed(),
                      [](FileFacts& f) {
                          f.owner = kUser;
                          // No write bit is set for anyone, but an owner can change the mode at
                          // will, so ownership must refuse the file by itself.
                          f.mode = 0100555;
                      }),
                 kService, false, FileVerdict::not_root_owned},
        FileCase{"GroupWritable", with(installed(), [](FileFacts& f) { f.mode = 0100775; }),
                 kService, false, FileVerdict::writable_by_others},
        FileCase{"OtherWritable", with(installed(), [](FileFacts& f) { f.mode = 0100757; }),
                 kService, false, FileVerdict::writable_by_others},
        FileCase{"AclGrantsWrite",
                 with(installed(), [](FileFacts& f) { f.acl_grants_write = true; }), kService,
                 false, FileVerdict::acl_grants_write},
        FileCase{"PseudoFileSystem",
                 with(installed(), [](FileFacts& f) { f.file_system = FileSystemKind::pseudo; }),
                 kService, false, FileVerdict::pseudo_file_system},
        FileCase{
            "UserServedFuse",
            with(installed(), [](FileFacts& f) { f.file_system = FileSystemKind::user_served; }),
            kService, false, FileVerdict::user_served},
        FileCase{"NetworkFileSystem",
                 with(installed(), [](FileFacts& f) { f.file_system = FileSystemKind::network; }),
                 kService, false, FileVerdict::network_file_system},
        FileCase{"MountedNosuid", with(installed(), [](FileFacts& f) { f.nosuid = true; }),
                 kService, false, FileVerdict::nosuid_file_system},
        FileCase{"OwnershipIgnored",
                 with(installed(),
                      [](FileFacts& f) { f.file_system = FileSystemKind::ownership_ignored; }),
                 kService, false, FileVerdict::ownership_ignored},
        // Where the system records the opened name, another name changes nothing.
        FileCase{"SecondNameWhereTheOpenedNameCounts",
                 with(installed(), [](FileFacts& f) { f.links = 2; }), kService, false,
                 FileVerdict::trusted},
        FileCase{"OneImmutableName", kPinned, kService, true, FileVerdict::trusted},
        FileCase{"SecondName", with(kPinned, [](FileFacts& f) { f.links = 2; }), kService, true,
                 FileVerdict::several_names},
        FileCase{"NotImmutable", installed(), kService, true, FileVerdict::not_immutable},
        FileCase{"AtTheSizeBound",
                 with(installed(), [](FileFacts& f) { f.size = limits::kProgramBytes; }), kService,
                 false, FileVerdict::trusted},
        FileCase{"PastTheSizeBound",
                 with(installed(), [](FileFacts& f) { f.size = limits::kProgramBytes + 1; }),
                 kService, false, FileVerdict::too_large},
        FileCase{"SparseExabytes",
                 with(installed(), [](FileFacts& f) { f.size = std::uint64_t{1} << 63; }), kService,
                 false, FileVerdict::too_large},
        // The file system is judged first: its owners and modes mean nothing there.
        FileCase{"FuseFileOwnedByAnotherUser",
                 with(installed(),
                      [](FileFacts& f) {
                          // Two faults at once show the order: if the owner were judged first, the
                          // verdict would be not_root_owned.
                          f.file_system = FileSystemKind::user_served;
                          f.owner = kUser;
                      }),
                 kService, false, FileVerdict::user_served}),
    [](const ::testing::TestParamInfo<FileCase>& c) { return std::string(c.param.name); });

// ---- A directory on the way --------------------------------------------------------------------

struct DirectoryCase {
    // Free text, unlike the name in FileCase, because it is merely printed when a row fails.
    const char* name;
    FileFacts facts;
    FileVerdict verdict;
};

// The sticky bit limits who may remove or rename entries, not who may add them, so 041777 and
// 041775 are refused just as 040775 is.
TEST(JudgeDirectory, OnlyRootMayAddOrRemoveNamesStickyOrNot) {
    const DirectoryCase cases[] = {
        {"root's 0755", root_directory(), FileVerdict::trusted},
        {"root's 0700", with(root_directory(), [](FileFacts& f) { f.mode = 040700; }),
         FileVerdict::trusted},
        {"another user's", with(root_directory(), [](FileFacts& f) { f.owner = kUser; }),
         FileVerdict::not_root_owned},
        {"group may write", with(root_directory(), [](FileFacts& f) { f.mode = 040775; }),
         FileVerdict::writable_by_others},
        {"sticky, anyone may add (/tmp)",
         with(root_directory(), [](FileFacts& f) { f.mode = 041777; }),
         FileVerdict::writable_by_others},
        {"sticky, group may add", with(root_directory(), [](FileFacts& f) { f.mode = 041775; }),
         FileVerdict::writable_by_others},
        {"ACL adds or deletes entries",
         with(root_directory(), [](FileFacts& f) { f.acl_grants_write = true; }),
         FileVerdict::acl_grants_write},
        {"procfs (magic links)",
         with(root_directory(), [](FileFacts& f) { f.file_system = FileSystemKind::pseudo; }),
         FileVerdict::pseudo_file_system},
        {"FUSE",
         with(root_directory(), [](FileFacts& f) { f.file_system = FileSystemKind::user_served; }),
         FileVerdict::user_served},
        {"NFS",
         with(root_directory(), [](FileFacts& f) { f.file_system = FileSystemKind::network; }),
         FileVerdict::network_file_system},
        {"nosuid mount", with(root_directory(), [](FileFacts& f) { f.nosuid = true; }),
         FileVerdict::nosuid_file_system},
        // A directory needs neither one name nor the immutable flag: only the file's name is
        // taken by the loader.
        {"several names, not immutable", with(root_directory(), [](FileFacts& f) { f.links = 7; }),
         FileVerdict::trusted},
    };
    for (const DirectoryCase& c : cases)
        EXPECT_EQ(judge_directory(c.facts, kService), c.verdict) << c.name;
}

// ---- The sentences ---------------------------------------------------------------------------

// Each refusal as written out in the tests, where it was reached: a swapped or changed sentence
// fails here, and so does a verdict that says nothing or a sentence the tests do not know.
TEST(VerdictMessage, EachRefusalSaysWhatItIs) {
    // First direction: each sentence in the list must be what verdict_message returns for that
    // verdict and that kind of thing judged.
    for (const test_support::VerdictText& t : test_support::verdict_texts()) {
        EXPECT_EQ(verdict_message(t.verdict, t.judged), t.text)
            << static_cast<int>(t.verdict) << (t.judged == Judged::file ? " file" : " directory");
    }
    EXPECT_EQ(verdict_message(FileVerdict::trusted), "");
    // Second direction, from the code to the list. The loop counts on trusted being 0, the values
    // being consecutive and too_large being the last; a verdict placed after too_large would not
    // be visited.
    for (int v = 1; v <= static_cast<int>(FileVerdict::too_large); ++v) {
        const auto verdict = static_cast<FileVerdict>(v);
        EXPECT_NE(verdict_message(verdict), "") << v;
        for (const Judged judged : {Judged::file, Judged::directory}) {
            // A verdict may have no sentence for one of the two kinds, and then the list needs no
            // entry for it.
            if (verdict_message(verdict, judged).empty()) continue;
            std::size_t written = 0;
            for (const test_support::VerdictText& t : test_support::verdict_texts())
                written += t.verdict == verdict && t.judged == judged;
            // A count of 0 means a sentence the list lacks, and 2 means that it is listed twice.
            EXPECT_EQ(written, 1u) << v << (judged == Judged::file ? " file" : " directory");
        }
    }
}

// ---- The POSIX ACL attribute ------------------------------------------------------------------

constexpr std::uint16_t kUserObj = 0x01, kNamedUser = 0x02, kGroupObj = 0x04, kNamedGroup = 0x08,
                        kMask = 0x10, kOther = 0x20;
// The bits match an octal mode digit, so r | w is 6 and r | x is 5.
constexpr std::uint16_t r = 4, w = 2, x = 1;

struct Entry {
    std::uint16_t tag, perm;
    // Rows give an id for named users and named groups; other entries keep this all-ones value.
    std::uint32_t id = 0xffffffff;
};

// Lays out the attribute as a 4-byte version, then 8 bytes for each entry: tag 2, permissions 2,
// id 4. Three entries make 4 + 3 * 8 = 28 bytes.
std::vector<unsigned char> xattr(std::vector<Entry> entries, std::uint32_t version = 2) {
    std::vector<unsigned char> bytes;
    auto put = [&](std::uint32_t value, int size) {
        // Lowest byte first, whatever the byte order of the machine: an id of 1000, 0x3e8, becomes
        // e8 03 00 00.
        for (int i = 0; i < size; ++i)
            bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
    };
    put(version, 4);
    for (const Entry& e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    return bytes;
}

struct AclCase {
    const char* name;
    std::vector<unsigned char> bytes;
    // Also true for bytes that cannot be read as an ACL, such as an empty, cut or unknown one:
    // doubt counts as a write grant.
    bool grants;
};

// The mask is ANDed with the rights of named users and groups: r | w under a mask of r | x is 6 &
// 5 = 4, which leaves no write. The entry for others is not masked, so w there grants write even
// under a mask of r. Entries for the owner and for a named user 0 do not count as grants.
TEST(PosixAcl, WriteGrantedToAnyoneButTheOwnerAsTheMaskLetsIt) {
    const AclCase cases[] = {
        {"minimal 0755", xattr({{kUserObj, r | w | x}, {kGroupObj, r | x}, {kOther, r | x}}),
         false},
        {"owner entry alone writes", xattr({{kUserObj, r | w}, {kGroupObj, r}, {kOther, r}}),
         false},
        {"named user writes",
         xattr({{kUserObj, r | w | x},
                {kNamedUser, r | w, 1000},
                {kGroupObj, r},
                {kMask, r | w},
                {kOther, r}}),
         true},
        {"named user writes, but the mask forbids",
         xattr({{kUserObj, r | w | x},
                {kNamedUser, r | w, 1000},
                {kGroupObj, r},
                {kMask, r | x},
                {kOther, r}}),
         false},
        {"named root writes: root may anyway",
         xattr({{kUserObj, r | w | x},
                {kNamedUser, r | w, 0},
                {kGroupObj, r},
                {kMask, r | w},
                {kOther, r}}),
         false},
        {"named group writes",
         xattr({{kUserObj, r | w}, {kGroupObj, r}, {kNamedGroup, w, 50}, {kMask, w}, {kOther, 0}}),
         true},
        {"owning group writes without a mask",
         xattr({{kUserObj, r | w}, {kGroupObj, r | w}, {kOther, r}}), true},
        {"others write, which no mask bounds",
         xattr({{kUserObj, r | w}, {kGroupObj, r}, {kMask, r}, {kOther, w}}), true},
        {"empty", {}, true},
        {"header cut short", {2, 0}, true},
        {"entry cut short",
         [] {
             auto bytes = xattr({{kUserObj, r | w}});
             // One entry makes 4 + 8 = 12 bytes; dropping the last leaves 11, so the id is one
             // byte short.
             bytes.pop_back();
             return bytes;
         }(),
         true},
        {"unknown version", xattr({{kUserObj, r | w}, {kGroupObj, r}, {kOther, r}}, 1), true},
        {"unknown tag", xattr({{kUserObj, r | w}, {0x40, 0}, {kOther, r}}), true},
    };
    for (const AclCase& c : cases)
        EXPECT_EQ(os::posix_acl_grants_write(c.bytes), c.grants) << c.name;
}

}  // namespace
}  // namespace service::hub
