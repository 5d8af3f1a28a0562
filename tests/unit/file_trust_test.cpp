// Which files may be launched as root, judged from their facts; and the POSIX ACL attribute read
// for write grants, over the bytes Linux stores.
#include "hub/file_trust.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "limits/limits.hpp"

namespace service::hub {
namespace {

using os::FileFacts;
using os::FileSystemKind;

constexpr uid_t kService = 0;
constexpr uid_t kUser = 1000;

// A root-owned 0755 program of a few megabytes on an ordinary file system: trusted.
FileFacts installed() {
    return {true, 0, 0100755, 8u << 20, false, FileSystemKind::ordinary};
}

struct TrustCase {
    const char* name;
    FileFacts facts;
    uid_t service;
    FileVerdict verdict;
};

void PrintTo(const TrustCase& c, std::ostream* out) {
    *out << c.name;
}

template <class Change>
FileFacts with(Change change) {
    FileFacts facts = installed();
    change(facts);
    return facts;
}

class JudgeFile : public ::testing::TestWithParam<TrustCase> {};

TEST_P(JudgeFile, OnlyWhatRootAloneCanChangeIsTrusted) {
    EXPECT_EQ(judge_file(GetParam().facts, GetParam().service), GetParam().verdict);
}

INSTANTIATE_TEST_SUITE_P(
    Table, JudgeFile,
    ::testing::Values(
        TrustCase{"RootOwned0755", installed(), kService, FileVerdict::trusted},
        TrustCase{"RootOwned0700", with([](FileFacts& f) { f.mode = 0100700; }), kService,
                  FileVerdict::trusted},
        TrustCase{"OwnedByTheServicesOwnUser", with([](FileFacts& f) { f.owner = kUser; }), kUser,
                  FileVerdict::trusted},
        TrustCase{"OwnedByAnotherUser", with([](FileFacts& f) { f.owner = kUser; }), kService,
                  FileVerdict::not_root_owned},
        TrustCase{"OwnedByAnotherUserEvenWithoutWriteBits", with([](FileFacts& f) {
                      f.owner = kUser;
                      f.mode = 0100555;
                  }),
                  kService, FileVerdict::not_root_owned},
        TrustCase{"GroupWritable", with([](FileFacts& f) { f.mode = 0100775; }), kService,
                  FileVerdict::writable_by_others},
        TrustCase{"OtherWritable", with([](FileFacts& f) { f.mode = 0100757; }), kService,
                  FileVerdict::writable_by_others},
        TrustCase{"AclGrantsWrite", with([](FileFacts& f) { f.acl_grants_write = true; }), kService,
                  FileVerdict::acl_grants_write},
        TrustCase{"PseudoFileSystem",
                  with([](FileFacts& f) { f.file_system = FileSystemKind::pseudo; }), kService,
                  FileVerdict::pseudo_file_system},
        TrustCase{"UserServedFuse",
                  with([](FileFacts& f) { f.file_system = FileSystemKind::user_served; }), kService,
                  FileVerdict::user_served},
        TrustCase{"OwnershipIgnored",
                  with([](FileFacts& f) { f.file_system = FileSystemKind::ownership_ignored; }),
                  kService, FileVerdict::ownership_ignored},
        TrustCase{"AtTheSizeBound", with([](FileFacts& f) { f.size = limits::kProgramBytes; }),
                  kService, FileVerdict::trusted},
        TrustCase{"PastTheSizeBound",
                  with([](FileFacts& f) { f.size = limits::kProgramBytes + 1; }), kService,
                  FileVerdict::too_large},
        TrustCase{"EightExbibytesSparse",
                  with([](FileFacts& f) { f.size = std::uint64_t{1} << 63; }), kService,
                  FileVerdict::too_large},
        // The file system is judged first: its owners and modes mean nothing there.
        TrustCase{"FuseFileOwnedByRoot", with([](FileFacts& f) {
                      f.file_system = FileSystemKind::user_served;
                      f.mode = 0100755;
                  }),
                  kService, FileVerdict::user_served}),
    [](const ::testing::TestParamInfo<TrustCase>& c) { return std::string(c.param.name); });

TEST(VerdictMessage, EveryRefusalHasASentenceOfItsOwn) {
    std::vector<std::string_view> seen;
    for (FileVerdict v :
         {FileVerdict::pseudo_file_system, FileVerdict::user_served, FileVerdict::ownership_ignored,
          FileVerdict::not_root_owned, FileVerdict::writable_by_others,
          FileVerdict::acl_grants_write, FileVerdict::too_large}) {
        const std::string_view message = verdict_message(v);
        EXPECT_FALSE(message.empty());
        for (std::string_view other : seen) EXPECT_NE(message, other);
        seen.push_back(message);
    }
}

// ---- The POSIX ACL attribute ------------------------------------------------------------------

constexpr std::uint16_t kUserObj = 0x01, kNamedUser = 0x02, kGroupObj = 0x04, kNamedGroup = 0x08,
                        kMask = 0x10, kOther = 0x20;
constexpr std::uint16_t r = 4, w = 2, x = 1;

struct Entry {
    std::uint16_t tag, perm;
    std::uint32_t id = 0xffffffff;
};

std::vector<unsigned char> xattr(std::vector<Entry> entries, std::uint32_t version = 2) {
    std::vector<unsigned char> bytes;
    auto put = [&](std::uint32_t value, int size) {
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
    bool grants;
};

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
