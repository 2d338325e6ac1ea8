/*
 * Ties update checks, the timer, result handling and installation together. DoUpdate starts a
 * check in FChecks, and the timer decides when a silent check is due. ProcessUpdate answers each
 * queued TUpdateInfo with a box or the update prompt. Install downloads through GetUpdate, hands
 * over through RunUpdate, then exits. FBusy stops a second result from prompting while one is
 * being answered.
 */
#include "update/UpdateController.h"

#include "runtime/GuiDispatcher.h"
#include "runtime/Version.h"

namespace varolan {

namespace {

const std::string kProduct = "VarolanCard Utility";
// Expressed in days, as the division shows: 5 / 1440 is about 0.00347.
constexpr TDateTime kFiveMinutes = 5.0 / (24 * 60);

}  // namespace

UpdateController::UpdateController(Ui& ui, Clock& clock, UpdateControllerSettings settings,
                                   UpdateOwner& owner)
    : FUi(ui), FClock(clock), FSettings(std::move(settings)), FOwner(owner) {}

UpdateController::~UpdateController() {
    FChecks.StopAll();
}

void UpdateController::DoUpdate(bool silent) {
    FChecks.Start(FSettings.check, silent);
}

void UpdateController::tmrUpdateCheckTimer(Timer& timer) {
    if (!FUi.IsMainWindowActive())
        return;
    // Once the main window is active the interval becomes daily. Ticks before that return early
    // and keep the earlier interval.
    timer.setInterval(kDailyIntervalMs);
    TDateTime last = FOwner.lastUpdateCheck();
    // A last check 3 minutes ago gives about 0.00208, which is not more than 0.00347, so nothing
    // runs. A last check 10 minutes ago gives about 0.00694, and a silent check starts.
    if (FClock.Now() - last > kFiveMinutes)
        DoUpdate(true);
}

void UpdateController::ProcessUpdate(const TUpdateInfo& info) {
    // The time is saved before the FBusy test, so a successful check counts even when its result
    // is dropped.
    if (info.error.empty())
        FOwner.saveLastUpdateCheck(info.lastUpdateCheck);
    if (FBusy)
        return;  // an earlier result is being answered; the next check repeats this one
    if (!info.error.empty()) {
        if (!info.silent) {
            FUi.CustomMessageDlg(info.error, TMsgDlgType::mtError, {TMsgDlgBtn::mbOK},
                                 TMsgDlgBtn::mbOK, "Update check failure");
        }
        return;
    }
    if (!info.updateAvailabe) {
        if (!info.silent) {
            FUi.CustomMessageDlg("You have the latest version of " + kProduct,
                                 TMsgDlgType::mtInformation, {TMsgDlgBtn::mbOK}, TMsgDlgBtn::mbOK,
                                 "No update");
        }
        return;
    }
    UpdatePromptTexts texts;
    texts.caption = kProduct + " Update";
    texts.prompt1 = info.mandatory ? "There is a required update of " + kProduct + " available."
                                   : "There is a new version of " + kProduct + " available.";
    texts.cancelButton = info.mandatory ? "Shut down" : "Remind me later";
    texts.prompt2 = std::string("Would you like to update from version ") + kProgramVersion +
                    " to version " + info.newVersion + "?";
    texts.okButton = "Install and Relaunch";
    // Set before the prompt so that any result arriving while the prompt, download or hand-over is
    // under way returns early.
    FBusy = true;
    int answer = FUi.ShowUpdatePrompt(texts);
    if (answer == mrOk) {
        Install(info);
    } else if (info.mandatory) {
        PostErrorLog("User aborted required update. Shutting down.");
        FOwner.doExit();
    } else {
        PostStatusLog("Update aborted.", true, true);
    }
    FBusy = false;
}

void UpdateController::Install(const TUpdateInfo& info) {
    std::string filepath;
    std::string sha256;
    bool downloaded = false;
    {
        // The progress window pumps events: an exit asked meanwhile stops the download and
        // closes from the outermost loop, card work its timers start waits.
        GuiWaitScope downloading;
        downloaded = GetUpdate(
            info, FSettings.download,
            [this](const HttpProgress& progress) { OnProgress(progress); }, filepath, sha256);
    }
    FUi.CloseDownloadProgress();
    if (!downloaded)
        return;  // the failure was posted; the agent keeps running
    ProgramStarter start = [this](const std::string& program,
                                  const std::vector<std::string>& args) {
        return FOwner.startProgram(program, args);
    };
    if (!RunUpdate(filepath, sha256, FSettings.updater, start))
        return;
    FOwner.doExit();
}

void UpdateController::OnProgress(const HttpProgress& progress) {
    // A chunked reply has no known length; a small one is over before a window could help.
    if (progress.chunked || progress.contentLength <= 1000)
        return;
    // For example, 2500 of 10000 bytes gives 25.
    int percent = static_cast<int>(100 * progress.received / progress.contentLength);
    FUi.ShowDownloadProgress("Downloading " + kProduct + " update...", percent);
}

}  // namespace varolan
