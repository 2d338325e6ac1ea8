#include "app/MainController.h"

#include <filesystem>

#include "app/AppState.h"
#include "app/EndInOrder.h"
#include "app/Settings.h"
#include "common/AsciiCase.h"
#include "common/ByteConv.h"
#include "common/TrimSpace.h"
#include "platform/PlatformServices.h"
#include "runtime/Deployment.h"
#include "runtime/GuiDispatcher.h"
#include "runtime/StatusLog.h"
#include "server/CertificateCheck.h"

namespace varolan {

MainController::MainController(Ui& ui, Clock& clock, PlatformServices& platform,
                               ControllerSubsystems& subsystems)
    : FUi(ui), FClock(clock), FPlatform(platform), FSubsystems(subsystems) {
    // The drain waits for an event instead of polling: a post to the empty queue arms it. It
    // fires once, the same 50 ms after the post as a polling tick would at the latest, and takes
    // everything that came meanwhile.
    FMessageHandler = FClock.CreateTimer(50, false, [this] { tmrMessageHandlerTimer(); });
    App().messageQueue.SetOnFirstRecord([this] {
        // During a drain the drain itself takes the record (or re-arms when it ends).
        if (!FDraining.load())
            FMessageHandler->setEnabled(true);
    });
    if (App().messageQueue.Count() > 0)
        FMessageHandler->setEnabled(true);
    FPCSCDelay = FClock.CreateTimer(2000, false, [this] { FSubsystems.pcscDelayTimer(); });
    FUpdateCheck = FClock.CreateTimer(3000, false, [this] { FSubsystems.updateCheckTimer(); });
    FAutoRenewal = FClock.CreateTimer(0, false, [this] { FSubsystems.autoRenewalTimer(); });
}

MainController::~MainController() {
    App().messageQueue.SetOnFirstRecord(nullptr);
    if (FSessionRegistered) {
        FPlatform.UnregisterSessionNotification();
        FPlatform.UnregisterResumeNotification();
    }
}

bool MainController::FormCreate() {
    const std::string product = "VarolanCard Utility";
    FUi.SetMainWindowTexts({product + " " + GetVersionString(), product, GetVersionString(),
                            "Varolan", product, "Run " + product + " at Startup",
                            "About " + product});

    OsInfo os = FPlatform.GetOsInfo();
    PostStatusLog("Version: " + product + " " + GetVersionString(), true, true);
    PostStatusLog("Platform: " + os.name, true, true);
    PostStatusLog("Platform Version: " + std::to_string(os.majorVersion) + "." +
                      std::to_string(os.minorVersion),
                  false, true);
    PostStatusLog("Platform Architecture: " + os.architecture, false, true);
    PostStatusLog("Platform Build: LINUX", false, true);

    PostShortStatusText("Insert VarolanCard");
    PostAutoRenewText("...");

    // Single instance: our own executable name among this user's processes more than once.
    const std::string exePath = FPlatform.OwnExecutablePath();
    const std::string ownName = std::filesystem::path(exePath).filename().string();
    int copies = 0;
    for (const std::string& name : FPlatform.RunningExecutableNames()) {
        if (EqualsIgnoringCaseAscii(name, ownName))
            ++copies;
    }
    if (copies > 1)
        return false;

    // A deployment CA file that cannot be loaded would otherwise show only as an unknown
    // issuer at the first connection.
    ReportUnusableCaFile(Deployment().caFile);

    FSubsystems.configureWebClient();

    LoadSettings();

    if (App().addTrusted) {
        // Browsers here have no Trusted Sites zone; there is nothing to register.
        PostStatusLog("Trusted Sites zone not used on this platform; nothing changed.", false,
                      true);
    }

    PostStatusLog("Server: " + App().serverURL.get(), true, true);
    std::vector<std::string> failOver = App().failOverServers.get();
    for (size_t i = 0; i < failOver.size(); ++i) {
        PostStatusLog("Failover Server[" + std::to_string(i) + "]: " + failOver[i], true, true);
    }

    FUi.SetLaunchAtLoginChecked(FSubsystems.launchAtLoginEnabled(exePath));

    const int port = FSubsystems.startLocalServer(App().serverPort);
    if (port > 0) {  // otherwise the server has posted why it does not listen
        App().boundServerPort = port;
        PostStatusLog("Embedded server listening on: 127.0.0.1:" + std::to_string(port), true,
                      true);
    }

    if (FPlatform.RegisterSessionNotification([this](int code) { OnSessionChange(code); }) ==
        PlatformServices::SessionWatch::NoSession) {
        PostStatusLog(
            "No login session found for this program: console connect and disconnect are not "
            "followed.",
            false, true);
    }
    FPlatform.RegisterResumeNotification([this] { OnResume(); });
    FSessionRegistered = true;

    FSubsystems.createReaderConnector();
    FPCSCDelay->setEnabled(true);
    FUpdateCheck->setEnabled(true);
    return true;
}

bool MainController::FormCloseQuery() {
    // Once the exit is decided (or the shut-down has begun) nothing asks any more, and an
    // answer never takes the decision back: an exit asked for while the question was open
    // ends the question and stands, whatever the question's end returned.
    if (!App().exitConfirmed && !FShutDownBegun) {
        int answer =
            FUi.CustomMessageDlg("Are you sure that you wish to close VarolanCard Utility?",
                                 TMsgDlgType::mtConfirmation, {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo},
                                 TMsgDlgBtn::mbNo, "Shut down VarolanCard Utility");
        if (answer == mrYes)
            App().exitConfirmed = true;
    }
    return App().exitConfirmed || FShutDownBegun;
}

void MainController::FormClose() {
    if (FClosed)
        return;
    FClosed = true;
    App().exitConfirmed = true;
    NoteStopStep("session notification");
    if (FSessionRegistered) {
        FPlatform.UnregisterSessionNotification();
        FPlatform.UnregisterResumeNotification();
        FSessionRegistered = false;
    }
    // Every thread the agent started ends before what it uses goes.
    BeginShutDown();
    FSubsystems.stopLocalServer();
    FSubsystems.stopTransactionThread();
    FSubsystems.stopUpdateChecks();
    FSubsystems.closeReaderConnector();
    FUpdateCheck->setEnabled(false);
    FPCSCDelay->setEnabled(false);
    FAutoRenewal->setEnabled(false);
    App().messageQueue.SetOnFirstRecord(nullptr);  // what is posted from now on is dropped
    FMessageHandler->setEnabled(false);
}

void MainController::BeginShutDown() {
    if (FShutDownBegun)
        return;
    FShutDownBegun = true;
    FSubsystems.beginShutDown();
}

void MainController::DoExit() {
    App().exitConfirmed = true;
    if (FClosed)
        return;  // the close has run: the loop is ending
    BeginShutDown();
    FUi.ReleaseFailedConnectionWindow();
    FUi.EndModalDialogs();
    if (InsideGuiWait()) {
        // Closing from in here would join threads nested inside a dialog or a lock wait that the
        // outer code is still in: the close runs once the outermost loop has control (once,
        // however many requests came meanwhile).
        if (FCloseDeferred)
            return;
        FCloseDeferred = true;
        std::weak_ptr<bool> alive = FAlive;
        DeferUntilGuiWaitEnds([this, alive] {
            if (alive.lock())
                FUi.CloseMainWindow();
        });
        return;
    }
    FUi.CloseMainWindow();
}

void MainController::OnSessionChange(int code) {
    if (code == WTS_CONSOLE_CONNECT) {
        try {
            FSubsystems.freeReaderConnector();
        } catch (...) {
            // a connector that fails to close must not stop the rebuild
        }
        FSubsystems.createReaderConnector();
        FPCSCDelay->setEnabled(false);
        FPCSCDelay->setInterval(1000);
        FPCSCDelay->setEnabled(true);
        FUpdateCheck->setEnabled(true);
    } else if (code == WTS_CONSOLE_DISCONNECT) {
        FUpdateCheck->setEnabled(false);
        FAutoRenewal->setEnabled(false);
        FSubsystems.dropInsertedCard();
        PostStatusLog("Session disconnected.", true, true);
        PostAutoRenewText("...");
        LoadSettings();
    }
}

void MainController::OnResume() {
    if (FShutDownBegun)
        return;
    FSubsystems.resumed();
}

void MainController::tmrMessageHandlerTimer() {
    // No re-entry while a dialog is open or messages are pumped: what is posted meanwhile is
    // taken by this drain's loop.
    if (FDraining.exchange(true))
        return;
    FMessageHandler->setEnabled(false);
    // The drain processes events between records: card work a timer starts meanwhile waits
    // until the drain has ended, as inside any other nested loop.
    GuiWaitScope draining;
    try {
        while (std::optional<QueueRecord> record = App().messageQueue.TakeFirst()) {
            ProcessRecord(*record);
        }
    } catch (const std::exception& e) {
        // The record is freed; the rest stays queued for the next tick.
        App().statusLog.Add(FormatErrorLine(FClock.Now(), e.what()));
    } catch (...) {
        App().statusLog.Add(FormatErrorLine(FClock.Now(), "Unknown error processing a message."));
    }
    FDraining.store(false);
    // Records left by a failing step, or posted after the loop found the queue empty while the
    // wake-up was held back, get the next drain.
    if (App().messageQueue.Count() > 0)
        FMessageHandler->setEnabled(true);
}

void MainController::ProcessRecord(QueueRecord& record) {
    struct Dispatch {
        MainController& c;
        void operator()(std::monostate) {}  // a record this build does not handle: dropped
        void operator()(const TStatusInfo& r) {
            c.ProcessStatusLog(r.status, r.display, r.log, r.date);
        }
        void operator()(const TErrorInfo& r) {
            c.ProcessErrorLog(r.error, r.popupError, r.raiseServerError, r.display, r.log, r.date);
        }
        void operator()(const TShortStatusInfo& r) {
            c.ProcessShortStatusText(r.shortStatus, r.date);
        }
        void operator()(const TAutoRenewInfo& r) {
            c.ProcessAutoRenewText(r.autorenewStatus, r.date);
        }
        void operator()(const TUpdateInfo& r) {
            // The result may ask a question (the update prompt): it is shown from the event
            // loop after the drain, so the records behind it are not held up meanwhile.
            std::weak_ptr<bool> alive = c.FAlive;
            MainController* controller = &c;
            DeferUntilGuiWaitEnds([controller, alive, r] {
                if (alive.lock())
                    controller->FSubsystems.processUpdate(r);
            });
        }
        void operator()(const TAutoRenewTimerInfo& r) {
            c.FAutoRenewal->setEnabled(r.enabled);
            c.FAutoRenewal->setInterval(r.interval);
        }
        void operator()(const TPCSCTimerInfo& r) {
            if (r.soonMs <= 0)
                c.FPCSCDelay->setEnabled(r.enabled);
            else if (c.FPCSCDelay->enabled())
                c.FPCSCDelay->setInterval(r.soonMs);
        }
    };
    std::visit(Dispatch{*this}, record);
}

void MainController::ProcessStatusLog(const std::string& sStatus, bool bDisplay, bool bLog,
                                      TDateTime date) {
    if (bDisplay)
        FUi.SetStatusBarText(sStatus);
    if (bLog) {
        std::string line = FormatStatusLine(date, sStatus);
        App().statusLog.Add(line);
        if (FUi.IsStatusLogVisible())
            FUi.AppendStatusLogLine(line);
    }
    FUi.ProcessMessages();
}

void MainController::ProcessErrorLog(const std::string& sError, bool bPopup, bool bRaiseOnServer,
                                     bool bDisplay, bool bLog, TDateTime date) {
    if (bDisplay)
        FUi.SetStatusBarText(ReplaceCrLf(sError));
    if (bLog) {
        std::string line = FormatErrorLine(date, sError);
        App().statusLog.Add(line);
        if (FUi.IsStatusLogVisible())
            FUi.AppendStatusLogLine(line);
    }
    FUi.ProcessMessages();
    if (bPopup) {
        FUi.CustomMessageDlg(sError, TMsgDlgType::mtError, {TMsgDlgBtn::mbOK}, TMsgDlgBtn::mbOK,
                             "VarolanCard Utility Error");
    }
    if (bRaiseOnServer)
        FSubsystems.raiseOnServer(ReplaceCrLf(sError));
}

void MainController::ProcessShortStatusText(const std::string& sText, TDateTime) {
    FUi.SetShortStatusText(sText);
    FUi.ProcessMessages();
}

void MainController::ProcessAutoRenewText(const std::string& sText, TDateTime) {
    FUi.SetAutoRenewTimeText(sText);
    FUi.ProcessMessages();
}

void MainController::DoShowStatusLog() {
    FUi.ShowStatusLog(TrimAsciiSpace(App().statusLog.Text()));
}

void MainController::DoServerAddress() {
    FUi.ShowServerAddress("VarolanCard Utility Server Address",
                          "Note: Only change if instructed by Varolan support.",
                          App().serverURL.get(), Deployment().serverURL,
                          [](const std::string& text) { App().serverURL.set(text); });
}

std::string MainController::GetSaveFolder() {
    return varolan::GetSaveFolder(FPlatform);
}

void MainController::LoadSettings() {
    varolan::LoadSettings(GetSaveFolder());
}

void MainController::SaveSettings() {
    varolan::SaveSettings(GetSaveFolder());
}

}  // namespace varolan
