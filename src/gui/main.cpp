// varolancard-utility: the VarolanCard desktop agent.
#include <unistd.h>
#include <QApplication>
#include <iostream>

#include "app/AppState.h"
#include "app/BridgeWiring.h"
#include "app/CardInsertionFlow.h"
#include "app/CommandLine.h"
#include "app/LaunchAtLogin.h"
#include "app/MainController.h"
#include "app/ShutDown.h"
#include "app/UploadStatusLog.h"
#include "autorenew/RenewalKeys.h"
#include "autorenew/TAutoRenewScheduler.h"
#include "bridge/LocalWebBridge.h"
#include "browsers/BrowserDiscovery.h"
#include "browsers/WebBrowserChoice.h"
#include "gui/FailedConnectionDialog.h"
#include "gui/MainWindow.h"
#include "gui/SelectReaderDialog.h"
#include "gui/SelectWebBrowserDialog.h"
#include "platform/LinuxPlatformServices.h"
#include "reader/PcscApi.h"
#include "reader/ReaderSelection.h"
#include "reader/TPCSCConnector.h"
#include "runtime/Deployment.h"
#include "runtime/MessageQueue.h"
#include "runtime/qt/QtClock.h"
#include "runtime/qt/QtGuiDispatcher.h"
#include "server/ServerErrorHook.h"
#include "server/TWebClient.h"
#include "transactions/TAutoRenewalTimer.h"
#include "transactions/TCardTransactionThread.h"
#include "transactions/TransactionEnvironment.h"
#include "update/PrivateFolder.h"
#include "update/UpdateController.h"
#include "update/UpdateHandOver.h"

using namespace varolan;

int main(int argc, char** argv) {
    // --help and --version answer without a display and without the single-instance check.
    if (std::optional<int> status = AnswerCommandLine(argc, argv, std::cout))
        return *status;

    App();  // the process state first: records posted from now on reach the queue it drains
    QApplication application(argc, argv);
    application.setApplicationName("varolancard-utility");
    application.setQuitOnLastWindowClosed(false);  // the main window's close decides

    LinuxPlatformServices platform;
    QtClock clock;
    SetPostingClock(&clock);
    QtGuiDispatcher dispatcher;
    SetGuiDispatcher(&dispatcher);

    // Windows in their order: the main window first, the Failed Connection dialog last.
    MainWindow window;
    SelectReaderDialog selectReaderDialog(&window);
    SelectWebBrowserDialog selectWebBrowserDialog(&window);
    FailedConnectionDialog failedConnection(&window);
    window.setFailedConnectionRelease([&] { failedConnection.Release(); });

    ControllerHooks hooks;
    hooks.configureWebClient = [&] {
        // Time-outs (10 000 / 30 000 ms), user agent and the TLS check are the client's own.
        App().webClient.set(std::make_shared<TWebClient>(App(), &dispatcher, &failedConnection));
    };
    hooks.raiseOnServer = [](const std::string& sError) {
        RaiseQueuedErrorOnServer(App().webClient.get(), sError);
    };
    hooks.disconnectWebClient = [] {
        if (auto client = App().webClient.get())
            client->connected = false;
    };
    MainController controller(window, clock, platform, std::move(hooks));
    window.setController(&controller);

    // The reader search and card events; created after the controller (it drives the
    // controller's reader timer) and destroyed before it.
    ReaderSelection readerSelection(
        App(), window, selectReaderDialog, clock, controller.tmrPCSCDelay(),
        controller.tmrCardEvents(), [&controller] { controller.SaveSettings(); },
        [&controller](int iStatus) { controller.CardStatusCallBack(iStatus); },
        [] { return std::make_shared<TPCSCConnector>(SystemPcscApi()); },
        [] { return App().currentCard.get() != nullptr; });
    ControllerHooks& h = controller.hooks();
    h.createReaderConnector = [&] { readerSelection.CreateConnector(); };
    h.freeReaderConnector = [&] { readerSelection.FreeConnector(); };
    h.closeReaderConnector = [&] { readerSelection.FormClose(); };
    h.pcscDelayTimer = [&] { readerSelection.tmrPCSCDelayTimer(); };
    h.cardEventsTimer = [&] { readerSelection.tmrCardEventsTimer(); };
    window.setSelectReaderHandler([&] {
        readerSelection.DoSelectSmartCardReader();
        controller.SaveSettings();
    });

    // The card insertion flow: card events go to it; it makes each card object on the
    // connector that holds the card.
    CardInsertionFlowHooks flowHooks;
    std::function<std::string(const std::string&)> launchAddress;  // the local server's, below
    flowHooks.launchAddress = [&launchAddress](const std::string& url) {
        return launchAddress ? launchAddress(url) : std::string();
    };
    flowHooks.connector = [&readerSelection] { return readerSelection.pcscConnector(); };
    flowHooks.loadSettings = [&controller] { controller.LoadSettings(); };
    CardInsertionFlow flow(clock, platform, std::move(flowHooks));
    h.cardStatusCallBack = [&flow](int iStatus) { flow.CardStatusCallBack(iStatus); };
    window.setUploadStatusLog(
        [&] { mmiSendStatusLogClick(window, [&flow] { return flow.Connect(); }); });

    // Launch at login: the check mark at start-up and the menu entry.
    const std::string exePath = platform.OwnExecutablePath();
    h.launchAtLoginEnabled = [](const std::string& path) { return LaunchAtLoginEnabled(path); };
    window.setLaunchAtLoginHandler([&window, exePath](bool checkedBefore) {
        mmiLaunchAtWindowsLoginClick(window, exePath, checkedBefore);
    });

    window.setSelectBrowserHandler([&] {
        std::string path = App().manualBrowserOverride.get();
        std::string name = App().manualBrowserOverrideName.get();
        if (SelectWebBrowser(
                selectWebBrowserDialog, [] { return DiscoverWebBrowsers(); }, path, name)) {
            App().manualBrowserOverride.set(path);
            App().manualBrowserOverrideName.set(name);
        }
        controller.SaveSettings();
    });

    // Self-update: checks from the menu and the daily timer, results on the GUI thread.
    TUpdateControllerSettings updateSettings;
    updateSettings.check.updateHost = Deployment().updateHost;
    updateSettings.check.caFile = Deployment().caFile;
    updateSettings.download.folder = DefaultUpdateDownloadFolder();
    updateSettings.download.caFile = Deployment().caFile;
    updateSettings.updater = {DefaultUpdaterPath(exePath), exePath,
                              static_cast<long long>(getpid())};
    TUpdateControllerHooks updateHooks;
    updateHooks.lastUpdateCheck = [] { return App().lastUpdateCheck.get(); };
    updateHooks.saveLastUpdateCheck = [&controller](TDateTime at) {
        App().lastUpdateCheck.set(at);
        controller.SaveSettings();
    };
    updateHooks.startProgram = [&platform](const std::string& program,
                                           const std::vector<std::string>& args) {
        // As the user: the updater asks for elevation for the package tool alone.
        return platform.StartProgram(program, args);
    };
    updateHooks.doExit = [&controller] { controller.DoExit(); };
    UpdateController update(window, clock, updateSettings, updateHooks);
    h.updateCheckTimer = [&] { update.tmrUpdateCheckTimer(controller.tmrUpdateCheck()); };
    h.processUpdate = [&](const TUpdateInfo& info) { update.ProcessUpdate(info); };
    window.setCheckForUpdates([&] { update.DoUpdate(false); });

    // Unattended renewal: the schedule of the inserted card and the renewal timer, which starts
    // the renewal transaction.
    RenewalEnvironment renewalEnv;
    renewalEnv.server = &App();
    renewalEnv.shared = &App();
    renewalEnv.identity = [] {
        return RenewalCardIdentity{App().cardSN.get(), App().cardIssuerCode.get(),
                                   App().cmcCode.get()};
    };
    renewalEnv.localPort = [] { return App().localServerPort(); };
    renewalEnv.hardwareKey = [] { return MakeHardwareKey(); };
    renewalEnv.clock = &clock;
    TAutoRenewScheduler scheduler(renewalEnv);
    TransactionEnvironment transactions{&App(), &App(), &App(), [&scheduler](TVarolanCard& card) {
                                            return scheduler.scheduleAutoRenewal(card);
                                        }};
    TAutoRenewalTimer renewal(controller.tmrAutoRenewal(), scheduler, transactions);
    h.autoRenewalTimer = [&] { renewal.tmrAutoRenewalTimer(); };

    // The local web bridge; stopped after the event loop, before what it uses goes.
    BridgeActions bridgeActions = BridgeActionsOf(update, [&window, &controller] {
        QMetaObject::invokeMethod(
            &window, [&controller] { controller.DoExit(); }, Qt::QueuedConnection);
    });
    bridgeActions.cardReady = [] {
        std::lock_guard<std::recursive_mutex> lock(App().transactionLock);
        std::shared_ptr<TCardTransactionThread> thread = App().cardTransactionThread.get();
        if (thread && thread->Finished()) {
            App().cardTransactionThread.set(nullptr);
            thread->Join();
            thread.reset();
        }
        return !App().cardTransactionThread.get();
    };
    bridgeActions.startTransaction = [&transactions](const std::string& transactionID, bool sendFAT,
                                                     const std::string& sessionID) {
        StartCardTransaction(transactions, transactionID, sendFAT, sessionID);
    };
    bridgeActions.scheduleAutoRenewal = [&scheduler](const std::shared_ptr<TVarolanCard>& card) {
        return card && scheduler.scheduleAutoRenewal(*card);
    };
    bridgeActions.sendARKey = [](const std::string& sessionID) {
        std::shared_ptr<TWebClient> client = App().webClient.get();
        // The secret goes to the service and to the card's settings file, never kept here.
        return client && client->sendARKey(MakeHardwareKey(), MakeRandomKey(), sessionID);
    };
    LocalWebBridge bridge(BridgeCardStateOf(App()), std::move(bridgeActions),
                          BridgeSettingsOf(App()), [] {
                              if (auto client = App().webClient.get())
                                  client->shutdown();
                          });
    h.startLocalServer = [&bridge](int firstPort) { return bridge.Start(firstPort); };
    launchAddress = [&bridge](const std::string& url) { return bridge.LaunchAddress(url); };

    // Shut-down (FormClose): a worker waiting for the retry dialog gives up, then the threads
    // the agent started are stopped and joined before the connector closes.
    h.releaseWaitingWorkers = [] {
        if (auto client = App().webClient.get())
            client->shutdown();
    };
    h.stopTransactionThread = [] { App().JoinTransactionThread(); };
    h.stopUpdateChecks = [&update] { update.StopChecks(); };

    if (!controller.FormCreate())
        return 0;  // another copy runs: end silently

    window.show();
    int status = application.exec();
    bridge.Stop();
    // Also when the loop ended without FormClose: no thread outlives what it uses.
    flow.Stop();
    update.StopChecks();
    if (auto client = App().webClient.get())
        client->shutdown();
    // A running transaction ends on the released client; it is joined before anything it uses
    // goes.
    App().JoinTransactionThread();
    // The process's objects go before the connector and the windows they refer to: queued
    // records are dropped unprocessed, the per-card objects freed.
    ReleaseProcessObjects();
    SetGuiDispatcher(nullptr);
    SetPostingClock(nullptr);
    return status;
}
