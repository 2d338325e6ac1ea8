#pragma once
// Platform services for tests: folders in a temporary tree, a scripted process list, a
// session-change handler and a resume handler the test can call, and program starts recorded
// instead of made.
#include <string>
#include <vector>

#include "platform/PlatformServices.h"

namespace varolan::test {

class FakePlatform : public PlatformServices {
  public:
    std::vector<std::string> RunningExecutableNames() override { return processes; }
    std::string OwnExecutablePath() override { return exePath; }
    OsInfo GetOsInfo() override { return os; }
    std::string DocumentsFolder() override { return documents; }
    std::string AppDataFolder() override { return appData; }
    std::string TempFolder() override { return temp; }
    SessionWatch RegisterSessionNotification(std::function<void(int code)> handler) override {
        sessionHandler = std::move(handler);
        ++registrations;
        return sessionWatch;
    }
    void UnregisterSessionNotification() override {
        sessionHandler = nullptr;
        ++unregistrations;
    }
    void RegisterResumeNotification(std::function<void()> handler) override {
        resumeHandler = std::move(handler);
    }
    void UnregisterResumeNotification() override { resumeHandler = nullptr; }
    bool StartProgram(const std::string& path, const std::vector<std::string>& args) override {
        started.push_back({"start", path, args});
        return startResult;
    }
    bool ShellExec(const std::string& path, const std::vector<std::string>& args) override {
        started.push_back({elevated ? "open" : "runas", path, args});
        return startResult;
    }
    bool IsProcessElevated() override { return elevated; }
    bool OpenURL(const std::string& url) override {
        started.push_back({"url", url, {}});
        return startResult;
    }
    std::string DefaultWebBrowserId() override { return defaultBrowserId; }

    // One program start: how ("start", "open"/"runas" for ShellExec, "url"), what, arguments.
    struct Started {
        std::string how;
        std::string target;
        std::vector<std::string> args;
    };

    std::vector<std::string> processes{"bash", "varolancard-utility"};
    std::string exePath = "/opt/varolan/varolancard-utility";
    OsInfo os{"Debian GNU/Linux 12 (bookworm)", 6, 1, "x64"};
    std::string documents;
    std::string appData;
    std::string temp = "/tmp";
    std::function<void(int code)> sessionHandler;
    // What the computer's wake-up from sleep calls (null when nothing is registered).
    std::function<void()> resumeHandler;
    int registrations = 0;
    int unregistrations = 0;
    std::vector<Started> started;
    bool startResult = true;
    bool elevated = false;
    SessionWatch sessionWatch = SessionWatch::Watching;
    std::string defaultBrowserId;
};

}  // namespace varolan::test
