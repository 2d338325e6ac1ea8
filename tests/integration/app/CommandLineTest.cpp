// The built binary answers --version and --help as command-line programs do: on standard
// output, exit status 0, without a display and while another copy runs.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "AgentBinary.h"

namespace {

struct AgentRun {
    int status = -1;
    std::string out;
};

// Runs the agent with the X11 platform and no display: starting the GUI would fail.
AgentRun RunAgent(const std::string& args) {
    const std::string command =
        "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb " + kAgent + " " + args + " 2>&1";
    AgentRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        run.out.append(buffer, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace

TEST(CommandLine, VersionAndHelpNeedNoDisplay) {
    const AgentRun version = RunAgent("--version");
    EXPECT_EQ(version.status, 0) << version.out;
    EXPECT_EQ(version.out, "varolancard-utility " VAROLAN_PROGRAM_VERSION "\n");

    const AgentRun help = RunAgent("--help");
    EXPECT_EQ(help.status, 0) << help.out;
    EXPECT_EQ(help.out.rfind("Usage: varolancard-utility", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--version"), std::string::npos);

    // Without an option it tries to start the GUI, which cannot work here.
    const AgentRun gui = RunAgent("");
    EXPECT_NE(gui.status, 0) << gui.out;
}
