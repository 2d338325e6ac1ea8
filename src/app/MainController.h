#pragma once
// The main window's controller (TfrmMain without widgets): start-up, the five timers, the
// queue drain, session changes and shut-down. GUI thread only.
#include <atomic>
#include <memory>
#include <string>

#include "runtime/Clock.h"
#include "runtime/MessageQueue.h"
#include "runtime/Ui.h"
#include "runtime/Version.h"

namespace varolan {

class PlatformServices;

// The subsystems the controller drives at start-up, from its timers, from the queue drain, on
// session changes and at shut-down. The assembly (Agent) implements every one; tests record.
class ControllerSubsystems {
  public:
    virtual ~ControllerSubsystems() = default;
    // Start-up: time-outs, user agent and TLS of the web client.
    virtual void configureWebClient() = 0;
    // Start-up: whether launch at login is on for this executable.
    virtual bool launchAtLoginEnabled(const std::string& exePath) = 0;
    // Start-up: start the local HTTP server from serverPort; returns the port bound (0: none).
    virtual int startLocalServer(int firstPort) = 0;
    // Start-up and console reconnect: (re)create the reader connector and its events.
    virtual void createReaderConnector() = 0;
    // Console reconnect: free the old connector (exceptions ignored by the caller).
    virtual void freeReaderConnector() = 0;
    // Shut-down: close the reader connector.
    virtual void closeReaderConnector() = 0;
    // The handlers of the reader, update and renewal timers.
    virtual void pcscDelayTimer() = 0;
    virtual void updateCheckTimer() = 0;
    virtual void autoRenewalTimer() = 0;
    // A queued error marked for the server: report it when a session is open.
    virtual void raiseOnServer(const std::string& sError) = 0;
    // A queued update-check result.
    virtual void processUpdate(const TUpdateInfo& info) = 0;
    // Console disconnect: the inserted card is dropped (no reports) and the web client marked
    // not connected.
    virtual void dropInsertedCard() = 0;
    // The computer woke from sleep: the card, its session and the renewal timer are looked at
    // again.
    virtual void resumed() = 0;
    // Shut-down, in this order and before the reader connector closes. beginShutDown (at once
    // when the exit is asked for, wherever the GUI thread is): no transaction or insertion starts
    // any more, a running transaction stops at its next record, server requests in flight are
    // aborted and later ones fail at once, workers waiting for the GUI thread give up, and the
    // local server stops taking requests (a reply being sent still goes out); nothing is joined.
    // Then, from the outermost loop: the local server's threads are joined, the card
    // transaction thread is joined, the update checks are stopped and joined.
    virtual void beginShutDown() = 0;
    virtual void stopLocalServer() = 0;
    virtual void stopTransactionThread() = 0;
    virtual void stopUpdateChecks() = 0;
};

class MainController {
  public:
    MainController(Ui& ui, Clock& clock, PlatformServices& platform,
                   ControllerSubsystems& subsystems);
    ~MainController();
    MainController(const MainController&) = delete;
    MainController& operator=(const MainController&) = delete;

    static std::string GetVersionString() { return kProgramVersion; }

    // Start-up sequence; false when another instance runs (the caller ends the application
    // silently with exit status 0).
    bool FormCreate();
    // Asks for confirmation unless the exit is confirmed or the shut-down has begun; returns
    // CanClose. exitConfirmed only ever goes from false to true.
    bool FormCloseQuery();
    // From the outermost loop: every thread the agent started is stopped and joined. Runs once.
    void FormClose();
    // Exit is a state, not a nested call: the shut-down begins at once, open dialogs end, and
    // the main window closes once the GUI thread is back in its outermost loop.
    void DoExit();
    // WM_WTSSESSION_CHANGE: 1 console connect, 2 console disconnect, anything else nothing.
    void OnSessionChange(int code);
    // The computer woke from sleep (logind's PrepareForSleep(false)).
    void OnResume();

    // Queue drain (tmrMessageHandler, armed by a post to the empty queue) and its processing
    // steps.
    void tmrMessageHandlerTimer();
    void ProcessStatusLog(const std::string& sStatus, bool bDisplay, bool bLog, TDateTime date);
    void ProcessErrorLog(const std::string& sError, bool bPopup, bool bRaiseOnServer, bool bDisplay,
                         bool bLog, TDateTime date);
    void ProcessShortStatusText(const std::string& sText, TDateTime date);
    void ProcessAutoRenewText(const std::string& sText, TDateTime date);

    void DoShowStatusLog();
    void DoServerAddress();
    void LoadSettings();
    void SaveSettings();
    std::string GetSaveFolder();

    Ui& ui() { return FUi; }
    Clock& clock() { return FClock; }

    Timer& tmrMessageHandler() { return *FMessageHandler; }
    Timer& tmrPCSCDelay() { return *FPCSCDelay; }
    Timer& tmrUpdateCheck() { return *FUpdateCheck; }
    Timer& tmrAutoRenewal() { return *FAutoRenewal; }

  private:
    void ProcessRecord(QueueRecord& record);
    void BeginShutDown();

    Ui& FUi;
    Clock& FClock;
    PlatformServices& FPlatform;
    ControllerSubsystems& FSubsystems;
    bool FSessionRegistered = false;
    bool FShutDownBegun = false;
    bool FClosed = false;
    bool FCloseDeferred = false;
    // Work posted past a nested loop checks that the controller still exists.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
    std::atomic<bool> FDraining{false};
    std::unique_ptr<Timer> FMessageHandler;
    std::unique_ptr<Timer> FPCSCDelay;
    std::unique_ptr<Timer> FUpdateCheck;
    std::unique_ptr<Timer> FAutoRenewal;
};

}  // namespace varolan
