#pragma once
// The main window's controller (TfrmMain without widgets): start-up, the five timers, the
// queue drain, session changes and shut-down. GUI thread only.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "runtime/Clock.h"
#include "runtime/MessageQueue.h"
#include "runtime/Ui.h"
#include "runtime/Version.h"

namespace varolan {

class PlatformServices;

// Subsystems that plug into start-up, timers and shut-down. Each is optional: a missing hook
// means that subsystem is not part of this build yet, and its step does nothing.
struct ControllerHooks {
    // Start-up: time-outs, user agent and TLS of the web client.
    std::function<void()> configureWebClient;
    // Start-up: whether launch at login is on for this executable.
    std::function<bool(const std::string& exePath)> launchAtLoginEnabled;
    // Start-up: start the local HTTP server from serverPort; returns the port bound.
    std::function<int(int firstPort)> startLocalServer;
    // Start-up and console reconnect: (re)create the reader connector and its events.
    std::function<void()> createReaderConnector;
    // Console reconnect: free the old connector (exceptions ignored by the caller).
    std::function<void()> freeReaderConnector;
    // Shut-down: close the reader connector.
    std::function<void()> closeReaderConnector;
    // Timer handlers owned by other subsystems.
    std::function<void()> pcscDelayTimer;
    std::function<void()> cardEventsTimer;
    std::function<void()> updateCheckTimer;
    std::function<void()> autoRenewalTimer;
    // A queued error marked for the server: report it when a session is open.
    std::function<void(const std::string& sError)> raiseOnServer;
    // A queued update-check result.
    std::function<void(const TUpdateInfo& info)> processUpdate;
    // Console disconnect: mark the web client not connected.
    std::function<void()> disconnectWebClient;
    // Card events (8 inserted, 0 removed): the card insertion flow.
    std::function<void(int iStatus)> cardStatusCallBack;
    // Shut-down, in this order and before the reader connector closes: workers waiting for the
    // GUI thread give up (the web client's retry dialog); the card transaction thread is
    // stopped and joined; the update checks are stopped and joined.
    std::function<void()> releaseWaitingWorkers;
    std::function<void()> stopTransactionThread;
    std::function<void()> stopUpdateChecks;
};

class MainController {
  public:
    MainController(Ui& ui, Clock& clock, PlatformServices& platform, ControllerHooks hooks = {});
    ~MainController();
    MainController(const MainController&) = delete;
    MainController& operator=(const MainController&) = delete;

    static std::string GetVersionString() { return kProgramVersion; }

    // Start-up sequence; false when another instance runs (the caller ends the application
    // silently with exit status 0).
    bool FormCreate();
    // Asks for confirmation unless exitConfirmed; returns CanClose.
    bool FormCloseQuery();
    void FormClose();
    void DoExit();
    // WM_WTSSESSION_CHANGE: 1 console connect, 2 console disconnect, anything else nothing.
    void OnSessionChange(int code);

    // Queue drain (tmrMessageHandler, armed by a post to the empty queue) and its processing
    // steps.
    void tmrMessageHandlerTimer();
    void ProcessStatusLog(const std::string& sStatus, bool bDisplay, bool bLog, TDateTime date);
    void ProcessErrorLog(const std::string& sError, bool bPopup, bool bRaiseOnServer, bool bDisplay,
                         bool bLog, TDateTime date);
    void ProcessShortStatusText(const std::string& sText, TDateTime date);
    void ProcessAutoRenewText(const std::string& sText, TDateTime date);

    // Card events from the reader (8 inserted, 0 removed): handed to the insertion flow.
    void CardStatusCallBack(int iStatus);

    void DoShowStatusLog();
    void DoServerAddress();
    void LoadSettings();
    void SaveSettings();
    std::string GetSaveFolder();

    ControllerHooks& hooks() { return FHooks; }
    Ui& ui() { return FUi; }
    Clock& clock() { return FClock; }

    Timer& tmrMessageHandler() { return *FMessageHandler; }
    Timer& tmrCardEvents() { return *FCardEvents; }
    Timer& tmrPCSCDelay() { return *FPCSCDelay; }
    Timer& tmrUpdateCheck() { return *FUpdateCheck; }
    Timer& tmrAutoRenewal() { return *FAutoRenewal; }

  private:
    void ProcessRecord(TQueueRecord& record);
    void DropPerCardObjects();

    Ui& FUi;
    Clock& FClock;
    PlatformServices& FPlatform;
    ControllerHooks FHooks;
    bool FSessionRegistered = false;
    std::atomic<bool> FDraining{false};
    std::unique_ptr<Timer> FMessageHandler;
    std::unique_ptr<Timer> FCardEvents;
    std::unique_ptr<Timer> FPCSCDelay;
    std::unique_ptr<Timer> FUpdateCheck;
    std::unique_ptr<Timer> FAutoRenewal;
};

}  // namespace varolan
