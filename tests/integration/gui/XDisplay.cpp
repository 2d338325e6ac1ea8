/*
 * Runs a private Xvfb server, and openbox on it when asked, as child processes, and holds an xcb
 * connection to that display. Start must come first: it spawns Xvfb, reads the display number Xvfb
 * reports on a pipe, connects and records the root window. StartWindowManager, Close and Managed
 * all use that connection and root. Every child goes through Spawn, which gives it its own HOME,
 * the display's DISPLAY and a log file for its output. The destructor stops openbox, disconnects,
 * and only then stops Xvfb.
 */
#include "integration/gui/XDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "support/ExecArgs.h"
#include "support/Polling.h"

extern char** environ;

namespace varolan::test {

namespace {

// Sends SIGTERM, then polls every 10 ms, up to 200 times (about 2 s), for the child to end. A
// child still running after that gets SIGKILL and a blocking wait. Setting pid to -1 makes any
// later call return at once.
void StopChild(pid_t& pid) {
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // If the loop above already reaped the child, this waitpid returns -1 rather than 0, so no
    // SIGKILL is sent.
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    pid = -1;
}

}  // namespace

XDisplay::~XDisplay() {
    StopWindowManager();
    if (FConnection)
        xcb_disconnect(FConnection);
    StopChild(FXvfb);
}

pid_t XDisplay::Spawn(const char* program, const char* const* args, const std::string& log,
                      int keepFd) {
    // argv[0] is the program name itself; args must end with nullptr.
    std::vector<std::string> argv = {program};
    for (const char* const* a = args; *a; ++a)
        argv.emplace_back(*a);
    // Its own HOME: openbox keeps its cache and session files there, not in the user's.
    std::vector<std::string> env = {"HOME=" + FDir.path()};
    if (!FName.empty())
        env.push_back("DISPLAY=" + FName);
    // Copies the rest of the parent's environment, leaving out HOME and DISPLAY so the values set
    // above are the only ones.
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "HOME=", 5) != 0 && std::strncmp(*e, "DISPLAY=", 8) != 0)
            env.emplace_back(*e);
    }
    // Made before fork: between fork and exec only async-signal-safe calls.
    std::vector<char*> argArray = ExecArray(argv), envArray = ExecArray(env);
    // O_CLOEXEC keeps these descriptors out of other children; the dup2 copies onto 0, 1 and 2 do
    // not carry the flag, so the child keeps them.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        // Descriptor 3 is the one Start names in "-displayfd 3".
        if (keepFd >= 0)
            ::dup2(keepFd, 3);  // a dup'ed descriptor stays open across exec
        ::execvpe(program, argArray.data(), envArray.data());
        ::_exit(127);
    }
    ::close(out);
    ::close(in);
    return pid;
}

bool XDisplay::Start(const char* screenSize) {
    int fds[2];
    // Both ends are close-on-exec, so only the copy Spawn puts on descriptor 3 reaches Xvfb.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        FError = "pipe failed";
        return false;
    }
    const char* args[] = {"-displayfd", "3",         "-screen", "0",
                          screenSize,   "-nolisten", "tcp",     nullptr};
    // The parent closes its write end afterwards, so a read returns end-of-file if Xvfb exits
    // before writing.
    FXvfb = Spawn("Xvfb", args, FDir.file("xvfb.log"), fds[1]);
    ::close(fds[1]);
    // Xvfb writes the display number it took once it takes connections.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Reads until a full line has arrived or 10 s have passed; the 100 ms poll timeout lets the
    // deadline be checked even when nothing arrives.
    while (std::chrono::steady_clock::now() < end && number.find('\n') == std::string::npos) {
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buffer[32];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        // End-of-file or a read error: Xvfb closed the pipe without finishing the line.
        if (n <= 0)
            break;
        number.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        FError = "Xvfb did not start (see " + FDir.file("xvfb.log") + ")";
        return false;
    }
    // For example, "99\n" read from the pipe gives ":99".
    FName = ":" + number.substr(0, number.find('\n'));
    int screen = 0;
    FConnection = xcb_connect(FName.c_str(), &screen);
    if (xcb_connection_has_error(FConnection)) {
        FError = "no connection to " + FName;
        return false;
    }
    // Root of the first screen, the only one given to Xvfb ("-screen 0").
    FRoot = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data->root;
    return true;
}

std::string XDisplay::Logs() const {
    return "Xvfb: " + ReadFile(FDir.file("xvfb.log")) +
           "\nopenbox: " + ReadFile(FDir.file("openbox.log"));
}

uint32_t XDisplay::Atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        FConnection,
        xcb_intern_atom(FConnection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    // A failed request yields atom 0.
    const uint32_t atom = reply ? reply->atom : 0;
    std::free(reply);
    return atom;
}

bool XDisplay::StartWindowManager() {
    const char* args[] = {"--sm-disable", nullptr};
    FWm = Spawn("openbox", args, FDir.file("openbox.log"), -1);
    // Ready once it manages a window of ours: it announces itself on the root window before its
    // event loop takes map requests.
    const xcb_window_t probe = xcb_generate_id(FConnection);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data;
    xcb_create_window(FConnection, XCB_COPY_FROM_PARENT, probe, FRoot, 0, 0, 50, 50, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    bool ready = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ready && std::chrono::steady_clock::now() < end) {
        int status = 0;
        // openbox has already exited, so waiting longer cannot succeed; FWm is cleared because the
        // child is reaped.
        if (::waitpid(FWm, &status, WNOHANG) == FWm) {
            FWm = -1;
            break;
        }
        // Mapped again until it is managed: a map made before the window manager took over
        // the root window is not one it will ever see.
        xcb_unmap_window(FConnection, probe);
        xcb_map_window(FConnection, probe);
        xcb_flush(FConnection);
        // 25 waits of 20 ms give openbox about 0.5 s per map before the window is mapped again.
        for (int i = 0; i < 25 && !ready; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ready = Managed(probe);
        }
    }
    // The probe is destroyed whether or not openbox became ready.
    xcb_destroy_window(FConnection, probe);
    xcb_flush(FConnection);
    if (!ready)
        FError = "openbox did not start: " + Logs();
    return ready;
}

void XDisplay::StopWindowManager() {
    if (FWm <= 0)
        return;
    StopChild(FWm);
}

void XDisplay::Close(uint32_t window) {
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    if (hasWindowManager()) {
        e.window = window;
        e.type = Atom("_NET_CLOSE_WINDOW");
        e.data.data32[0] = XCB_CURRENT_TIME;
        e.data.data32[1] = 2;  // a direct user action (a pager's close, as the title bar's)
        // Sent to the root window with both substructure masks, where the window manager listens
        // for such requests.
        xcb_send_event(FConnection, 0, FRoot,
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&e));
    } else {
        e.window = window;
        e.type = Atom("WM_PROTOCOLS");
        e.data.data32[0] = Atom("WM_DELETE_WINDOW");
        e.data.data32[1] = XCB_CURRENT_TIME;
        // With an empty event mask, the event goes only to the client that created the window.
        xcb_send_event(FConnection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&e));
    }
    xcb_flush(FConnection);
}

bool XDisplay::Managed(uint32_t window) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        FConnection,
        xcb_get_property(FConnection, 0, FRoot, Atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 1024),
        nullptr);
    bool found = false;
    if (reply) {
        const auto* ids = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        // The value length is in bytes; dividing by 4 gives the number of window IDs.
        const int count = xcb_get_property_value_length(reply) / 4;
        for (int i = 0; i < count && !found; ++i)
            found = ids[i] == window;
    }
    std::free(reply);
    return found;
}

}  // namespace varolan::test
