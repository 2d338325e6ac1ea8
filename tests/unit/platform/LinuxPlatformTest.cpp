#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/LinuxPlatformServices.h"

using namespace varolan;

TEST(LinuxPlatform, ProcessListHoldsOurOwnExecutableByNameOnly) {
    LinuxPlatformServices platform;
    std::string own = std::filesystem::path(platform.OwnExecutablePath()).filename().string();
    EXPECT_EQ(own, "test_unit_platform");
    std::vector<std::string> names = platform.RunningExecutableNames();
    // At least this process (ctest may run another test of this program at the same time).
    EXPECT_GE(std::count(names.begin(), names.end(), own), 1);
    for (const std::string& name : names)
        EXPECT_EQ(name.find('/'), std::string::npos) << name;
    // Another user's processes are not counted.
    EXPECT_TRUE(ExecutableNamesOwnedBy("/proc", 4242424).empty());
}

TEST(LinuxPlatform, ArchitectureNames) {
    EXPECT_EQ(ArchitectureName("x86_64"), "x64");
    EXPECT_EQ(ArchitectureName("i686"), "x86");
    EXPECT_EQ(ArchitectureName("i386"), "x86");
    EXPECT_EQ(ArchitectureName("aarch64"), "unknown");
}

TEST(LinuxPlatform, OsInfoHasANameAndAKernelVersion) {
    OsInfo os = LinuxPlatformServices().GetOsInfo();
    EXPECT_FALSE(os.name.empty());
    EXPECT_GT(os.majorVersion, 0);
}
