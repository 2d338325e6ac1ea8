#pragma once
// Operating-system services the agent needs, behind one narrow interface so the core stays
// testable and a second platform is a matter of filling it in.
#include <functional>
#include <string>
#include <vector>

namespace varolan {

struct OsInfo {
    std::string name;                      // e.g. "Debian GNU/Linux 12 (bookworm)"
    int majorVersion = 0;                  // kernel release major
    int minorVersion = 0;                  // kernel release minor
    std::string architecture = "unknown";  // "x86", "x64" or "unknown"
};

// Session-change codes delivered to the handler.
inline constexpr int WTS_CONSOLE_CONNECT = 1;
inline constexpr int WTS_CONSOLE_DISCONNECT = 2;

class PlatformServices {
  public:
    virtual ~PlatformServices() = default;

    // File names (no folder) of the executables of this user's running processes.
    virtual std::vector<std::string> RunningExecutableNames() = 0;
    virtual std::string OwnExecutablePath() = 0;
    virtual OsInfo GetOsInfo() = 0;

    virtual std::string DocumentsFolder() = 0;  // empty when the desktop gives none
    virtual std::string AppDataFolder() = 0;
    virtual std::string TempFolder() = 0;

    // Console connect (1) / disconnect (2) of this session, delivered on the GUI thread. Says
    // whether anything is watched: NoSession (the system has session notifications, but no
    // session of this program was found) is worth a log line; NoService (no system bus in a
    // container or CI) is not.
    enum class SessionWatch { Watching, NoService, NoSession };
    virtual SessionWatch RegisterSessionNotification(std::function<void(int code)> handler) = 0;
    virtual void UnregisterSessionNotification() = 0;
    // The computer has woken from sleep (suspend or hibernation), delivered on the GUI thread.
    // Timers of the toolkit stood still meanwhile, and the card in the reader and its session
    // with the service may not be what they were. Without a system bus nothing is delivered.
    virtual void RegisterResumeNotification(std::function<void()> handler) = 0;
    virtual void UnregisterResumeNotification() = 0;

    // Starts a program as the user with this argument vector (never through a shell), detached
    // from the agent and inheriting none of its descriptors; false when it could not be started.
    virtual bool StartProgram(const std::string& path, const std::vector<std::string>& args) = 0;
    // Starts a program with administrative rights, in the program's folder: directly when the
    // agent has them (IsProcessElevated), otherwise through the desktop's elevation prompt.
    // True when the program (or the prompt) was started.
    virtual bool ShellExec(const std::string& path, const std::vector<std::string>& args) = 0;
    virtual bool IsProcessElevated() = 0;
    // Opens a web address with the desktop's default handler; false when that could not start.
    virtual bool OpenURL(const std::string& url) = 0;
    // The desktop id of the default web browser ("firefox-esr.desktop"); empty when none is
    // recorded.
    virtual std::string DefaultWebBrowserId() = 0;
};

}  // namespace varolan
