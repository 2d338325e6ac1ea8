#pragma once
// Platform services for tests: folders in a temporary tree, a scripted process list, and a
// session-change handler the test can call.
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
    void RegisterSessionNotification(std::function<void(int code)> handler) override {
        sessionHandler = std::move(handler);
        ++registrations;
    }
    void UnregisterSessionNotification() override {
        sessionHandler = nullptr;
        ++unregistrations;
    }

    std::vector<std::string> processes{"bash", "varolancard-utility"};
    std::string exePath = "/opt/varolan/varolancard-utility";
    OsInfo os{"Debian GNU/Linux 12 (bookworm)", 6, 1, "x64"};
    std::string documents;
    std::string appData;
    std::string temp = "/tmp";
    std::function<void(int code)> sessionHandler;
    int registrations = 0;
    int unregistrations = 0;
};

}  // namespace varolan::test
