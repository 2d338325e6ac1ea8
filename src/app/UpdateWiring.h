#pragma once
// What the top hands the update controller: the last-check time kept in the settings, the
// platform's way of starting the updater, and the exit.
#include <string>
#include <vector>

#include "app/MainController.h"
#include "update/UpdateController.h"

namespace varolan {

class PlatformServices;

class AgentUpdateOwner : public UpdateOwner {
  public:
    // Both outlive this object.
    AgentUpdateOwner(MainController& controller, PlatformServices& platform)
        : FController(controller), FPlatform(platform) {}

    TDateTime lastUpdateCheck() override;
    void saveLastUpdateCheck(TDateTime at) override;
    bool startProgram(const std::string& program, const std::vector<std::string>& args) override;
    void doExit() override;

  private:
    MainController& FController;
    PlatformServices& FPlatform;
};

}  // namespace varolan
