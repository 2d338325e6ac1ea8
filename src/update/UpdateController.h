#pragma once
// The update subsystem as the top owns it: starts checks (menu, timer, local server), runs the
// periodic-check rule and, on the GUI thread, processes each queued result: the boxes of a menu
// check, the prompt, the download with its progress window and the hand-over to the updater.
// Everything it needs is handed in by its owner.
#include <functional>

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

struct UpdateControllerHooks {
    // The time of the last successful check.
    std::function<TDateTime()> lastUpdateCheck;
    // Stores a new last-check time and saves the settings.
    std::function<void(TDateTime)> saveLastUpdateCheck;
    // Starts the updater (ProgramStarter).
    ProgramStarter startProgram;
    // Leaves the program.
    std::function<void()> doExit;
};

class UpdateController {
  public:
    static constexpr int kDailyIntervalMs = 86'400'000;
    static constexpr int kFirstIntervalMs = 3000;

    UpdateController(Ui& ui, Clock& clock, UpdateControllerSettings settings,
                     UpdateControllerHooks hooks);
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
    UpdateControllerHooks FHooks;
    bool FBusy = false;  // the prompt is open, or its download and hand-over run
    UpdateCheckThreads FChecks;
};

}  // namespace varolan
