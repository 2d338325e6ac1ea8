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

    // Console connect (1) / disconnect (2) of this session, delivered on the GUI thread.
    virtual void RegisterSessionNotification(std::function<void(int code)> handler) = 0;
    virtual void UnregisterSessionNotification() = 0;
};

}  // namespace varolan
