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
}

// A person at a terminal: a mistyped option or a missing display gets one plain line and a
// status, never the toolkit's abort; nothing starts.
TEST(CommandLine, RefusalsAndAMissingDisplayAreSaidPlainly) {
    const std::string usage =
        "Usage: varolancard-utility [--help] [--version] [--diagnose [--json]]\n";
    struct Case {
        const char* args;
        int status;
        std::string output;
    } cases[] = {
        {"--foo", 2, "varolancard-utility: unknown option '--foo'\n" + usage},
        {"--verison", 2, "varolancard-utility: unknown option '--verison'\n" + usage},
        {"--json", 2, "varolancard-utility: option '--json' needs '--diagnose'\n" + usage},
        {"", 1,
         "varolancard-utility: the agent needs a graphical session (no display was found); "
         "'varolancard-utility --diagnose' works without one.\n"},
    };
    for (const Case& c : cases) {
        const AgentRun run = RunAgent(c.args);
        EXPECT_EQ(run.status, c.status) << c.args << ": " << run.out;
        EXPECT_EQ(run.out, c.output) << c.args;
    }
}

// The diagnosis needs no display either, and gives its verdict as its status.
TEST(CommandLine, DiagnoseRunsWithoutADisplay) {
    const AgentRun run = RunAgent("--diagnose");
    EXPECT_TRUE(run.status == 0 || run.status == 1) << run.out;
    EXPECT_EQ(run.out.rfind("VarolanCard Utility " VAROLAN_PROGRAM_VERSION " diagnosis\n", 0), 0u)
        << run.out;
    EXPECT_EQ(run.status == 0, run.out.find("Every check passed.") != std::string::npos);
}
