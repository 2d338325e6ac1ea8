#include "app/Agent.h"

#include <unistd.h>

#include "app/AppState.h"
#include "app/BridgeWiring.h"
#include "app/EndInOrder.h"
#include "app/LaunchAtLogin.h"
#include "app/ShutDown.h"
#include "app/UploadStatusLog.h"
#include "browsers/BrowserDiscovery.h"
#include "browsers/WebBrowserChoice.h"
#include "card/InsertedCard.h"
#include "platform/PlatformServices.h"
#include "reader/PcscApi.h"
#include "reader/TPCSCConnector.h"
#include "runtime/Deployment.h"
#include "runtime/GuiDispatcher.h"
#include "runtime/MessageQueue.h"
#include "server/ServerErrorHook.h"
#include "server/TCardInfo.h"
#include "server/TCardSession.h"
#include "server/TWebClient.h"
#include "update/PrivateFolder.h"
#include "update/UpdateHandOver.h"

namespace varolan {

namespace {

UpdateControllerSettings UpdateSettings(const std::string& exePath) {
    UpdateControllerSettings settings;
    settings.check.updateHost = Deployment().updateHost;
    settings.check.caFile = Deployment().caFile;
    settings.download.folder = DefaultUpdateDownloadFolder();
    settings.download.caFile = Deployment().caFile;
    settings.download.abort = &App().stopRequested;
    settings.updater = {DefaultUpdaterPath(exePath), exePath, static_cast<long long>(getpid())};
    return settings;
}

// What `--diagnose` may learn from the running agent, read at the moment it asks.
AgentChannelSources ChannelSources(LocalWebBridge& bridge) {
    AgentChannelSources sources;
    sources.localServerPort = [] {
        const int port = App().boundServerPort.load();
        return port > 0 ? port : -1;
    };
    sources.cardSessionOpen = [] {
        std::shared_ptr<InsertedCard> inserted = App().insertedCard.get();
        return inserted && inserted->session() != nullptr;
    };
    sources.cardSerial = [] {
        std::shared_ptr<InsertedCard> inserted = App().insertedCard.get();
        return inserted ? inserted->identity.get().cardSN : Bytes();
    };
    sources.personal = [] {
        std::shared_ptr<InsertedCard> inserted = App().insertedCard.get();
        std::shared_ptr<TCardInfo> info = inserted ? inserted->cardInfo() : nullptr;
        return info && !info->userName.empty() ? std::vector<std::string>{info->userName}
                                               : std::vector<std::string>{};
    };
    sources.statusLog = [] { return App().statusLog.Lines(); };
    sources.secrets = [&bridge] {
        std::vector<std::string> secrets = bridge.handler().IssuedLaunchTokens();
        std::shared_ptr<InsertedCard> inserted = App().insertedCard.get();
        if (std::shared_ptr<TCardSession> session = inserted ? inserted->session() : nullptr)
            secrets.push_back(session->sessionID);
        return secrets;
    };
    return sources;
}

RenewalEnvironment RenewalEnvironmentOf(RenewalOwner& owner, Clock& clock) {
    RenewalEnvironment env;
    env.shared = &App();
    env.owner = &owner;
    env.clock = &clock;
    return env;
}

}  // namespace

Agent::Agent(AgentPorts ports)
    : FPorts(ports),
      FExePath(ports.platform.OwnExecutablePath()),
      FController(ports.ui, ports.clock, ports.platform, *this),
      FFlow(ports.clock, ports.platform, *this),
      FReaderSelection(
          App(), ports.ui, ports.readerPicker, ports.clock, FController.tmrPCSCDelay(), FFlow,
          [this] { FController.SaveSettings(); },
          [] { return std::make_shared<TPCSCConnector>(SystemPcscApi()); }),
      FUpdateOwner(FController, ports.platform),
      FUpdate(ports.ui, ports.clock, UpdateSettings(FExePath), FUpdateOwner),
      FScheduler(RenewalEnvironmentOf(FRenewalOwner, ports.clock)),
      FTransactions{&App(), &App(), &App(), FScheduler},
      FRenewal(FController.tmrAutoRenewal(), FScheduler, FTransactions),
      FResume(ports.clock, FController.tmrAutoRenewal(), FFlow,
              [this] { return FReaderSelection.pcscConnector(); }),
      FBridgeTop(App(), FUpdate, FScheduler, FTransactions,
                 [this] {
                     // From a connection thread: the GUI thread runs the exit.
                     FPorts.dispatcher.Post([this] { FController.DoExit(); });
                 }),
      FBridge(FBridgeTop, BridgeSettingsOf(),
              [] {
                  if (auto client = App().webClient.get())
                      client->shutdown();
              }),
      FChannel(ChannelSources(FBridge)) {
    // From a connection thread: the flow hears on the GUI thread that the page got through.
    FBridge.handler().SetOnLiveSessionRequest([this](const std::string& sid) {
        FPorts.dispatcher.Post([this, sid] { FFlow.PageContacted(sid); });
    });
}

Agent::~Agent() {
    Stop();
}

bool Agent::Start() {
    return FController.FormCreate();
}

void Agent::Stop() {
    if (FStopped)
        return;
    FStopped = true;
    // Also when the loop ended without the main window's close (the process ends from inside
    // the loop): the close's steps run here, so no thread outlives what it uses.
    FController.FormClose();
    NoteStopStep("local server");
    FBridge.Stop();
    FChannel.Stop();
    NoteStopStep("update checks");
    FUpdate.StopChecks();
    // A running transaction ends on the released client; it is joined before anything it uses
    // goes.
    NoteStopStep("transaction thread");
    App().JoinTransactionThread();
    // The process's objects go before the connector and the windows they refer to: queued
    // records are dropped unprocessed, the per-card objects freed.
    NoteStopStep("process objects");
    ReleaseProcessObjects();
    NoteStopStep("done");
}

void Agent::SelectSmartCardReader() {
    // Deferred past a wait that an exit ended: no dialog opens for a program that is closing.
    if (App().stopRequested.load())
        return;
    if (InsideGuiWait()) {
        // The menu was used while a card flow waits (a lock wait): its Refresh would close the
        // connector under that flow. The dialog opens once the wait has ended.
        DeferUntilGuiWaitEnds([this] { SelectSmartCardReader(); });
        return;
    }
    FReaderSelection.DoSelectSmartCardReader();
    FController.SaveSettings();
}

void Agent::SelectWebBrowser() {
    std::string path = App().manualBrowserOverride.get();
    std::string name = App().manualBrowserOverrideName.get();
    if (varolan::SelectWebBrowser(
            FPorts.browserPicker, [] { return DiscoverWebBrowsers(); }, path, name)) {
        App().manualBrowserOverride.set(path);
        App().manualBrowserOverrideName.set(name);
    }
    FController.SaveSettings();
}

void Agent::UploadStatusLog() {
    mmiSendStatusLogClick(FPorts.ui, [this] { return FFlow.Connect(); });
}

void Agent::ToggleLaunchAtLogin(bool checkedBefore) {
    mmiLaunchAtWindowsLoginClick(FPorts.ui, FExePath, checkedBefore);
}

void Agent::CheckForUpdates() {
    FUpdate.DoUpdate(false);
}

void Agent::configureWebClient() {
    // Time-outs (10 000 / 30 000 ms), user agent and the TLS check are the client's own.
    App().webClient.set(
        std::make_shared<TWebClient>(App(), &FPorts.dispatcher, &FPorts.failedConnection));
}

bool Agent::launchAtLoginEnabled(const std::string& exePath) {
    return LaunchAtLoginEnabled(exePath);
}

int Agent::startLocalServer(int firstPort) {
    const int port = FBridge.Start(firstPort);
    // Only an agent that has passed the single-instance check gets here, so a second one
    // never touches the first one's channel.
    FChannel.Start();
    return port;
}

void Agent::createReaderConnector() {
    FReaderSelection.CreateConnector();
}

void Agent::freeReaderConnector() {
    FReaderSelection.FreeConnector();
}

void Agent::closeReaderConnector() {
    NoteStopStep("reader connector");
    FReaderSelection.FormClose();
}

void Agent::pcscDelayTimer() {
    FReaderSelection.tmrPCSCDelayTimer();
}

void Agent::updateCheckTimer() {
    FUpdate.tmrUpdateCheckTimer(FController.tmrUpdateCheck());
}

void Agent::autoRenewalTimer() {
    FRenewal.tmrAutoRenewalTimer();
}

void Agent::raiseOnServer(const std::string& sError) {
    std::shared_ptr<InsertedCard> inserted = App().insertedCard.get();
    RaiseQueuedErrorOnServer(App().webClient.get(), inserted ? inserted->sessionID() : "", sError);
}

void Agent::processUpdate(const TUpdateInfo& info) {
    FUpdate.ProcessUpdate(info);
}

void Agent::dropInsertedCard() {
    FFlow.DropCard();
}

void Agent::resumed() {
    FResume.Resumed();
}

std::shared_ptr<TPCSCConnector> Agent::Connector() {
    return FReaderSelection.pcscConnector();
}

void Agent::LoadSettings() {
    FController.LoadSettings();
}

std::string Agent::LaunchAddress(const std::string& url) {
    return FBridge.LaunchAddress(url);
}

void Agent::beginShutDown() {
    NoteStopStep("beginning the shut-down");
    // No transaction starts from now on, a running one stops before its next record, and every
    // wait for a card or directory lock gives up.
    App().stopRequested = true;
    // The local server takes no request any more; a running one (the page's "ShutDown" among
    // them) ends on its own and its reply still goes out. Its release shuts the web client
    // down: requests in flight are aborted, later ones fail at once, a wait for another
    // request's end gives up, and a worker waiting for a dialog gives up. Nothing is joined
    // here: this may run inside any nested loop, further out from which a thread's wait may
    // be what this thread is in; the joins come from the outermost loop (stopLocalServer).
    FBridge.BeginStop();
    if (auto client = App().webClient.get())
        client->shutdown();
    FFlow.Stop();
    FResume.Stop();
}

void Agent::stopLocalServer() {
    NoteStopStep("local server");
    FBridge.Stop();
    // Its thread reads the bridge's tokens and the state object: joined with the server.
    FChannel.Stop();
}

void Agent::stopTransactionThread() {
    NoteStopStep("transaction thread");
    App().JoinTransactionThread();
}

void Agent::stopUpdateChecks() {
    NoteStopStep("update checks");
    FUpdate.StopChecks();
}

}  // namespace varolan
