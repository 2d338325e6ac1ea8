#pragma once
// The update subsystem as the top owns it: starts checks (menu, timer, local server), runs the
// periodic-check rule and, on the GUI thread, processes each queued result: the boxes of a menu
// check, the prompt, the download with its progress window and the hand-over to the updater.
// Everything it needs is handed in by its owner.
#include <string>
#include <vector>

#include "runtime/Clock.h"
#include "runtime/MessageQueue.h"
#include "runtime/Ui.h"
#include "update/UpdateCheckThreads.h"
#include "update/UpdateDownload.h"
#include "update/UpdateHandOver.h"

namespace varolan {

struct UpdateControllerSettings {
    UpdateCheckSettings check;
    UpdateDownloadSettings download;
    UpdaterSettings updater;
};

// What the update controller asks of its owner; called on the GUI thread.
class UpdateOwner {
  public:
    virtual ~UpdateOwner() = default;
    // The time of the last successful check.
    virtual TDateTime lastUpdateCheck() = 0;
    // Stores a new last-check time and saves the settings.
    virtual void saveLastUpdateCheck(TDateTime at) = 0;
    // Starts the updater detached with these arguments (no shell); true once it runs.
    virtual bool startProgram(const std::string& program, const std::vector<std::string>& args) = 0;
    // Leaves the program.
    virtual void doExit() = 0;
};

class UpdateController {
  public:
    static constexpr int kDailyIntervalMs = 86'400'000;
    static constexpr int kFirstIntervalMs = 3000;

    // owner outlives the controller.
    UpdateController(Ui& ui, Clock& clock, UpdateControllerSettings settings, UpdateOwner& owner);
    // Stops and joins the checks still running.
    ~UpdateController();
    UpdateController(const UpdateController&) = delete;
    UpdateController& operator=(const UpdateController&) = delete;

    // Starts one check; silent checks show no box. Any thread.
    void DoUpdate(bool silent);
    // A tick of the update-check timer: nothing until the main window is active, then daily,
    // checking when more than 5 minutes passed since the last successful check.
    void tmrUpdateCheckTimer(Timer& timer);
    // A queued result, GUI thread.
    void ProcessUpdate(const TUpdateInfo& info);
    // Shut-down: stops the running checks and waits for them.
    void StopChecks() { FChecks.StopAll(); }

    UpdateCheckThreads& checks() { return FChecks; }

  private:
    void Install(const TUpdateInfo& info);
    void OnProgress(const HttpProgress& progress);

    Ui& FUi;
    Clock& FClock;
    UpdateControllerSettings FSettings;
    UpdateOwner& FOwner;
    bool FBusy = false;  // the prompt is open, or its download and hand-over run
    UpdateCheckThreads FChecks;
};

}  // namespace varolan
