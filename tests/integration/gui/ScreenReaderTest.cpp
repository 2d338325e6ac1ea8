// The built agent as a screen reader meets it: Xvfb without a window manager, a private D-Bus
// session with the AT-SPI bus started before the agent (Qt joins only when org.a11y.Bus is
// there), and the agent on the real stack (pcscd, vpcd, the card process, the service
// simulator). The AT-SPI tree, read as Orca reads it (pyatspi), shows the main window, its menus
// and the short status by name; pushing and pulling the virtual card changes the short status
// that AT-SPI reports; and the Exit entry is reached and run by key presses alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "integration/gui/XDisplay.h"
#include "support/Polling.h"
#include "support/sim/RealStackAgent.h"

namespace varolan {
namespace {

using namespace std::chrono;
using test::ReadFile;
using test::WaitFor;

const std::string kTreeScript =
    std::string(VAROLAN_SOURCE_DIR) + "/tests/integration/gui/atspi_tree.py";

// A helper daemon of the test (the session bus, the AT-SPI bus): ends with the test process and
// is stopped and reaped by the destructor.
class Daemon {
  public:
    Daemon(const std::vector<std::string>& argv, const std::string& log) {
        FPid = ::fork();
        if (FPid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            std::FILE* out = std::freopen(log.c_str(), "a", stdout);
            (void)out;
            ::dup2(STDOUT_FILENO, STDERR_FILENO);
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    ~Daemon() {
        if (FPid > 0) {
            ::kill(FPid, SIGTERM);
            ::waitpid(FPid, nullptr, 0);
        }
    }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

  private:
    pid_t FPid = -1;
};

// Runs a command of the test's environment to its end; its output, "" when it failed.
std::string Output(const std::string& command) {
    std::string out;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        if (::pclose(pipe) != 0)
            out.clear();
    }
    return out;
}

class ScreenReader : public test::RealStackAgentTest {
  protected:
    std::string Tree() const {
        return Output("/usr/bin/python3 " + kTreeScript + " varolancard-utility");
    }
    // Whether the tree has an object of that role and name, shown on the screen.
    bool Shows(const std::string& role, const std::string& name) const {
        return Tree().find("\t" + role + "\t" + name + "\tshowing\n") != std::string::npos;
    }
    std::string LastShortStatus() const {
        std::string last;
        std::stringstream lines(ReadFile(trace));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("short|", 0) == 0)
                last = line.substr(6);
        return last;
    }
};

TEST_F(ScreenReader, ReadsTheWindowMenusAndShortStatusAndExitsByKeyboard) {
    test::XDisplay display;
    ASSERT_TRUE(display.Start("1024x768x24")) << display.error();
    const std::string runtime = dir.path() + "/runtime";
    const std::string socket = dir.path() + "/session-bus";
    const std::string bus = "unix:path=" + socket;
    // The helpers and the probes of this test run in its environment.
    ::setenv("DISPLAY", display.name().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    Daemon session(
        {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus},
        dir.path() + "/dbus.log");
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(socket); }, 10s))
        << ReadFile(dir.path() + "/dbus.log");
    Daemon atspi({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"},
                 dir.path() + "/atspi.log");
    ASSERT_TRUE(WaitFor(
        [&] {
            return Output(
                       "/usr/bin/dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                       "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "
                       "string:org.a11y.Bus")
                       .find("boolean true") != std::string::npos;
        },
        10s))
        << ReadFile(dir.path() + "/atspi.log");

    StartAgent({"DISPLAY=" + display.name(), "QT_QPA_PLATFORM=xcb",
                "DBUS_SESSION_BUS_ADDRESS=" + bus, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"});
    ASSERT_TRUE(WaitFor([&] { return LastShortStatus() == "Insert VarolanCard"; }, 30s))
        << ReadFile(trace) << ReadFile(agentLog);

    // The window, its menus and the short status, by name.
    ASSERT_TRUE(WaitFor([&] { return Shows("status bar", "Insert VarolanCard"); }, 20s))
        << Tree() << ReadFile(agentLog);
    const std::string tree = Tree();
    EXPECT_NE(tree.find("\tframe\tVarolanCard Utility "), std::string::npos) << tree;
    for (const char* menu : {"VarolanCard Utility", "Help", "Exit", "View Status Log"})
        EXPECT_NE(tree.find(std::string("\tmenu item\t") + menu + "\t"), std::string::npos)
            << menu << "\n"
            << tree;

    // The card in: the short status that AT-SPI reports follows it; out: back to the start.
    ASSERT_EQ(card->control("push"), "OK");
    ASSERT_TRUE(WaitFor([&] { return !ReadFile(launched).empty(); }, 60s))
        << ReadFile(trace) << ReadFile(agentLog);
    ASSERT_TRUE(WaitFor([&] { return Shows("status bar", LastShortStatus()); }, 10s))
        << LastShortStatus() << "\n"
        << Tree();
    EXPECT_NE(LastShortStatus(), "Insert VarolanCard");
    ASSERT_EQ(card->control("pull"), "OK");
    ASSERT_TRUE(WaitFor([&] { return LastShortStatus() == "Insert VarolanCard"; }, 10s));
    EXPECT_TRUE(WaitFor([&] { return Shows("status bar", "Insert VarolanCard"); }, 10s)) << Tree();

    // Exit by keys alone: the window given the focus (no window manager does it), Alt and the
    // first menu's mnemonic, then Exit's.
    const std::string window = Output("/usr/bin/xdotool search --name '^VarolanCard Utility '");
    ASSERT_FALSE(window.empty());
    const std::string id = window.substr(0, window.find('\n'));
    EXPECT_FALSE(Shows("popup menu", ""));
    Output("/usr/bin/xdotool windowfocus --sync " + id + " key alt+v");
    // The letter goes to the menu once it is open.
    ASSERT_TRUE(WaitFor([&] { return Shows("popup menu", ""); }, 5s)) << Tree();
    Output("/usr/bin/xdotool key e");
    const int exitCode = agent.WaitExit(10s);
    EXPECT_EQ(exitCode, 0) << ReadFile(agentLog);
}

}  // namespace
}  // namespace varolan
