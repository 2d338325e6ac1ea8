// varolancard-updater: installs a downloaded update of the agent and starts the agent again.
// Usage: varolancard-updater <program> <pid> <installer> <program folder>/ go true <sha256>
// Its privileged step, run through the elevation command:
//        /usr/lib/varolancard/updater --install-package <installer>
#include <unistd.h>

#include <iostream>

#include "update/updater/PrivilegedInstall.h"
#include "update/updater/UpdaterSteps.h"

using namespace varolan::updater;

namespace {

constexpr int kAgentExitTimeoutMs = 120000;

void Log(const std::string& line) {
    std::cerr << "varolancard-updater: " << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    // Nothing the agent had open (its local server's socket above all) stays open here.
    CloseInheritedDescriptors();
    if (argc >= 2 && std::string(argv[1]) == kPrivilegedInstallOption) {
        if (argc != 3) {
            Log("expected the package");
            return 64;
        }
        return PrivilegedInstall(argv[2]);
    }
    ::setsid();  // not ended with the agent's session or process group

    UpdaterArgs args;
    std::string error;
    if (!ParseUpdaterArgs(argc, argv, args, error)) {
        Log(error);
        return 64;
    }
    if (!WaitForProcessEnd(args.processId, kAgentExitTimeoutMs)) {
        Log("the agent (process " + std::to_string(args.processId) + ") did not end");
        return 1;
    }
    int status = 0;
    if (args.install) {
        std::vector<std::string> command = InstallCommand(args.installerPath);
        Log("installing " + args.installerPath + " with " + command.front());
        status = RunAndWait(command);
        Log(status == 0 ? "installed" : "the package tool failed (" + std::to_string(status) + ")");
    }
    if (args.relaunch) {
        // Started as the user even when the install failed: the previous version runs on.
        if (!StartDetached({args.programPath}))
            Log("unable to start " + args.programPath);
    }
    return status == 0 ? 0 : 2;
}
