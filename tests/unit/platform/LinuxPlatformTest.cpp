#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/LinuxPlatformServices.h"
#include "support/TempDir.h"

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

// A process folder of a made-up /proc: the link to its executable and its arguments.
static void AddProcess(const std::filesystem::path& root, const std::string& pid,
                       const std::string& exe, const std::vector<std::string>& args) {
    std::filesystem::create_directories(root / pid);
    std::filesystem::create_symlink(exe, root / pid / "exe");
    std::string cmdline;
    for (const std::string& arg : args)
        cmdline += arg + '\0';
    std::ofstream(root / pid / "cmdline", std::ios::binary) << cmdline;
}

TEST(LinuxPlatform, ARunThatOnlyAnswersIsNoCopyOfTheAgent) {
    varolan::test::TempDir dir;
    const std::filesystem::path proc(dir.path());
    const std::string agent = "/usr/bin/varolancard-utility";
    AddProcess(proc, "100", agent, {agent});
    AddProcess(proc, "101", agent, {agent, "--diagnose", "--json"});
    AddProcess(proc, "102", agent, {agent, "--json", "--diagnose"});
    // Only an argument counts, not the program's own name or a part of an argument.
    AddProcess(proc, "103", "/opt/--diagnose", {"--diagnose"});
    AddProcess(proc, "104", agent, {agent, "--diagnose-later"});
    AddProcess(proc, "105", agent, {});  // a zombie's empty arguments
    AddProcess(proc, "106", agent, {agent, "--version"});
    AddProcess(proc, "107", agent, {agent, "--help"});
    std::vector<std::string> names = ExecutableNamesOwnedBy(proc.string(), geteuid());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"--diagnose", "varolancard-utility",
                                               "varolancard-utility", "varolancard-utility"}));
}
