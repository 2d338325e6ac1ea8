#include "app/UpdateWiring.h"

#include "app/AppState.h"
#include "platform/PlatformServices.h"

namespace varolan {

TDateTime AgentUpdateOwner::lastUpdateCheck() {
    return App().lastUpdateCheck.get();
}

void AgentUpdateOwner::saveLastUpdateCheck(TDateTime at) {
    App().lastUpdateCheck.set(at);
    FController.SaveSettings();
}

bool AgentUpdateOwner::startProgram(const std::string& program,
                                    const std::vector<std::string>& args) {
    // As the user: the updater asks for elevation for the package tool alone.
    return FPlatform.StartProgram(program, args);
}

void AgentUpdateOwner::doExit() {
    FController.DoExit();
}

}  // namespace varolan
