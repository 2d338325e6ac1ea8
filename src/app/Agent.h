#pragma once
// The agent assembled: the one place that builds every subsystem in dependency order, owns them,
// wires each to the others, and tears them down in reverse order at exit. The GUI hands in its
// ports (the Ui, the dialogs, the clock, the dispatcher) and the platform services; the menus
// call the operations below.
//
// Build order (each part uses only the parts above it):
//   controller (timers, queue drain)  <- the reader search's retry timer, the renewal timer
//   card insertion flow               <- card events of the reader search
//   reader search and card events     <- the connector of the flow
//   the update controller's view of the top, update controller, renewal's view of the top,
//   renewal scheduler, transaction environment, renewal timer
//   the check after sleep               <- the flow, the connector, the renewal timer
//   the bridge's view of the top      <- card state, transactions, renewal, update, shut-down
//   local web bridge                  <- that view
//   the diagnosis channel             <- the bridge's launch tokens, the state object
// Tear-down: the bridge stops taking requests, no insertion starts, the update checks and the
// transaction thread end, the process objects go, then the parts in reverse order.
#include <string>

#include "app/AgentChannel.h"
#include "app/BridgeWiring.h"
#include "app/CardInsertionFlow.h"
#include "app/MainController.h"
#include "app/ReaderSelection.h"
#include "app/RenewalWiring.h"
#include "app/ResumeCheck.h"
#include "app/UpdateWiring.h"
#include "autorenew/AutoRenewScheduler.h"
#include "bridge/LocalWebBridge.h"
#include "browsers/WebBrowserPicker.h"
#include "runtime/Clock.h"
#include "runtime/GuiDispatcher.h"
#include "runtime/Ui.h"
#include "server/FailedConnectionPrompt.h"
#include "transactions/AutoRenewalTimer.h"
#include "transactions/TransactionEnvironment.h"
#include "update/UpdateController.h"

namespace varolan {

class PlatformServices;

// What the GUI provides; every part outlives the agent.
struct AgentPorts {
    Ui& ui;
    ReaderPicker& readerPicker;
    WebBrowserPicker& browserPicker;
    FailedConnectionPrompt& failedConnection;
    Clock& clock;
    GuiDispatcher& dispatcher;
    PlatformServices& platform;
};

class Agent : private ControllerSubsystems, private CardInsertionFlowEnvironment {
  public:
    explicit Agent(AgentPorts ports);
    ~Agent() override;
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // Start-up; false when another instance runs (end silently, exit status 0).
    bool Start();
    // After the event loop: every thread ends and the process objects go (the destructor does it
    // too; calling it twice is harmless).
    void Stop();

    MainController& controller() { return FController; }

    // Menu entries.
    void SelectSmartCardReader();
    void SelectWebBrowser();
    void UploadStatusLog();
    void ToggleLaunchAtLogin(bool checkedBefore);
    void CheckForUpdates();

  private:
    // ControllerSubsystems
    void configureWebClient() override;
    bool launchAtLoginEnabled(const std::string& exePath) override;
    int startLocalServer(int firstPort) override;
    void createReaderConnector() override;
    void freeReaderConnector() override;
    void closeReaderConnector() override;
    void pcscDelayTimer() override;
    void updateCheckTimer() override;
    void autoRenewalTimer() override;
    void raiseOnServer(const std::string& sError) override;
    void processUpdate(const TUpdateInfo& info) override;
    void dropInsertedCard() override;
    void resumed() override;
    // CardInsertionFlowEnvironment. The reader search and the bridge are built after the flow;
    // the flow asks for them only when a card event has come, by which time all exist.
    std::shared_ptr<TPCSCConnector> Connector() override;
    void LoadSettings() override;
    // The browser gets a single-use address of the local server, never the SID itself.
    std::string LaunchAddress(const std::string& url) override;
    void beginShutDown() override;
    void stopLocalServer() override;
    void stopTransactionThread() override;
    void stopUpdateChecks() override;

    AgentPorts FPorts;
    const std::string FExePath;
    MainController FController;
    CardInsertionFlow FFlow;
    ReaderSelection FReaderSelection;
    AgentUpdateOwner FUpdateOwner;
    UpdateController FUpdate;
    AgentRenewalOwner FRenewalOwner;
    AutoRenewScheduler FScheduler;
    TransactionEnvironment FTransactions;
    AutoRenewalTimer FRenewal;
    ResumeCheck FResume;
    AgentBridgeTop FBridgeTop;
    LocalWebBridge FBridge;
    AgentChannel FChannel;
    bool FStopped = false;
};

}  // namespace varolan
