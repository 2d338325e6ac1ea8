#pragma once
#include <memory>

#include "platform/PlatformServices.h"

namespace varolan {

class LogindSessionWatcher;
class LogindSleepWatcher;

class LinuxPlatformServices : public PlatformServices {
  public:
    LinuxPlatformServices();
    ~LinuxPlatformServices() override;

    std::vector<std::string> RunningExecutableNames() override;
    std::string OwnExecutablePath() override;
    OsInfo GetOsInfo() override;
    std::string DocumentsFolder() override;
    std::string AppDataFolder() override;
    std::string TempFolder() override;
    SessionWatch RegisterSessionNotification(std::function<void(int code)> handler) override;
    void UnregisterSessionNotification() override;
    void RegisterResumeNotification(std::function<void()> handler) override;
    void UnregisterResumeNotification() override;
    bool StartProgram(const std::string& path, const std::vector<std::string>& args) override;
    bool ShellExec(const std::string& path, const std::vector<std::string>& args) override;
    bool IsProcessElevated() override;
    bool OpenURL(const std::string& url) override;
    std::string DefaultWebBrowserId() override;

  private:
    std::unique_ptr<LogindSessionWatcher> FWatcher;
    std::unique_ptr<LogindSleepWatcher> FSleepWatcher;
};

// The names of the executables of the processes in procRoot ("/proc") owned by uid; names
// only, a " (deleted)" suffix of a replaced binary removed. A process run with --diagnose is left
// out.
std::vector<std::string> ExecutableNamesOwnedBy(const std::string& procRoot, unsigned uid);

// "x86_64"/"amd64" -> "x64", "i386".."i686" -> "x86", anything else "unknown".
std::string ArchitectureName(const std::string& machine);

}  // namespace varolan
