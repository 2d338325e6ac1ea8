/*
 * Starts the agent binary twice against the same private home and runtime folders. The second copy
 * is started only once the first is up. It must then end by itself with status 0 within 15 s and
 * write nothing to its log, while the first copy keeps running. The test takes the first copy's
 * settings folder under Documents/Tamberlo as the sign that the first copy is up.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "AgentBinary.h"
#include "support/AgentProcess.h"
#include "support/TempDir.h"

using namespace std::chrono;
using varolan::test::AgentProcess;
using varolan::test::TempDir;

namespace {

// The agent's own HOME and XDG folders, offscreen.
std::vector<std::string> AgentEnvironment(const TempDir& home) {
    // Both copies get this same list, so they share one home, runtime and config folder; PATH is
    // kept to the system folders.
    return {"HOME=" + home.path(), "QT_QPA_PLATFORM=offscreen",
            "XDG_RUNTIME_DIR=" + home.path() + "/runtime",
            "XDG_CONFIG_HOME=" + home.path() + "/config", "PATH=/usr/bin:/bin"};
}

}  // namespace

TEST(SingleInstance, SecondCopyEndsAtOnceSilentlyAndTheFirstRunsOn) {
    TempDir home;
    std::filesystem::create_directories(home.file("runtime"));
    // The runtime folder is made owner-only (0700), the mode XDG_RUNTIME_DIR is expected to have.
    std::filesystem::permissions(home.file("runtime"), std::filesystem::perms::owner_all);
    AgentProcess first;
    ASSERT_TRUE(first.Start(kAgent, AgentEnvironment(home), home.file("first.log")));
    // The first copy has loaded its settings (and so passed its own check) once the settings
    // folder exists.
    auto deadline = steady_clock::now() + 30s;
    while (!std::filesystem::exists(home.file("Documents/Tamberlo")) &&
           steady_clock::now() < deadline) {
        // WaitExit(0ms) returns -1 while the process still runs, so an early exit fails at once
        // instead of waiting out the 30 s deadline.
        ASSERT_EQ(first.WaitExit(0ms), -1) << "first copy ended early";
        std::this_thread::sleep_for(20ms);
    }
    // Checked again after the loop because the loop also ends when the deadline passes.
    ASSERT_TRUE(std::filesystem::exists(home.file("Documents/Tamberlo")));

    auto started = steady_clock::now();
    AgentProcess second;
    ASSERT_TRUE(second.Start(kAgent, AgentEnvironment(home), home.file("second.log")));
    // As with WaitExit(0ms) above, a copy still running after 15 s gives -1, which fails the
    // status check.
    const int status = second.WaitExit(15s);
    auto took = duration_cast<milliseconds>(steady_clock::now() - started).count();
    EXPECT_EQ(status, 0);
    EXPECT_LT(took, 15000);
    std::cout << "second copy ended after " << took << " ms\n";
    EXPECT_EQ(std::filesystem::file_size(home.file("second.log")), 0u) << "it must stay silent";

    // 500 ms of grace: the first copy must still be running after the second has ended.
    EXPECT_EQ(first.WaitExit(500ms), -1) << "the first copy is unaffected";
}
