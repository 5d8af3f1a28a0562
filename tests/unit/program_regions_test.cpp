// Judging which file a suspended process on macOS was started from, over tables of its regions.
#include "os/program_regions.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace service::os {
namespace {

constexpr FileIdentity kDigested{16777220, 4242};

MappedRegion anonymous() {
    return {};
}
MappedRegion file(std::string path, std::uint64_t inode, std::uint32_t device = kDigested.device) {
    return {false, std::move(path), kVnodeRegular, device, inode};
}
const MappedRegion kProgram = file("/opt/core/bin/core", kDigested.inode);
const MappedRegion kDyld = file("/usr/lib/dyld", 77);

struct RegionsCase {
    const char* name;
    std::vector<MappedRegion> regions;
    ProgramVerdict verdict;
};

void PrintTo(const RegionsCase& c, std::ostream* out) {
    *out << c.name;
}

class ProgramRegions : public ::testing::TestWithParam<RegionsCase> {};

TEST_P(ProgramRegions, TheLowestFileBackedRegionIsTheProgram) {
    EXPECT_EQ(judge_program(GetParam().regions, kDigested), GetParam().verdict);
}

// A region whose vnode the kernel filled in but whose path it could not name, and one with a
// path but no type: either way a file backs it.
MappedRegion unnamed_program() {
    MappedRegion r = kProgram;
    r.path.clear();
    return r;
}
MappedRegion untyped_program() {
    MappedRegion r = kProgram;
    r.vnode_type = 0;
    return r;
}
MappedRegion submap() {
    MappedRegion r = anonymous();
    r.submap = true;
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Tables, ProgramRegions,
    ::testing::Values(
        RegionsCase{
            "TheProgramFirst", {anonymous(), kProgram, kProgram, kDyld}, ProgramVerdict::digested},
        RegionsCase{"TheProgramWithoutPath",
                    {anonymous(), unnamed_program(), kDyld},
                    ProgramVerdict::digested},
        RegionsCase{"TheProgramWithoutType", {untyped_program(), kDyld}, ProgramVerdict::digested},
        // Inode 0 or device 0 is a file's identity like any other, not the mark of no file.
        RegionsCase{"AFileWithInodeZero",
                    {anonymous(), file("/other", 0), kProgram},
                    ProgramVerdict::other_file},
        RegionsCase{"OnlyDyld", {anonymous(), kDyld}, ProgramVerdict::other_file},
        RegionsCase{
            "NoneFileBacked", {anonymous(), anonymous(), submap()}, ProgramVerdict::no_file_backed},
        RegionsCase{"Nothing", {}, ProgramVerdict::no_file_backed},
        RegionsCase{"ASubmapBelowTheProgram",
                    {anonymous(), submap(), kProgram, kDyld},
                    ProgramVerdict::digested},
        RegionsCase{"AnotherFileOnTheSameDevice",
                    {file("/opt/core/bin/core", 4243), kDyld},
                    ProgramVerdict::other_file},
        RegionsCase{"TheSameInodeOnAnotherDevice",
                    {file("/Volumes/x/core", kDigested.inode, 1)},
                    ProgramVerdict::other_file},
        // A script at the path: the kernel maps its interpreter as the program.
        RegionsCase{"AnInterpretersImage",
                    {anonymous(), file("/bin/sh", 90), kDyld},
                    ProgramVerdict::other_file}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace service::os
