// varolancard-utility: the VarolanCard desktop agent.
#include <unistd.h>
#include <QApplication>
#include <iostream>

#include "app/AppState.h"
#include "app/CommandLine.h"
#include "app/MainController.h"
#include "app/UploadStatusLog.h"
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
#include "update/PrivateFolder.h"
#include "update/UpdateController.h"
#include "update/UpdateHandOver.h"

using namespace varolan;

int main(int argc, char** argv) {
    // --help and --version answer without a display and without the single-instance check.
    if (std::optional<int> status = AnswerCommandLine(argc, argv, std::cout))
        return *status;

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
        [&controller] { controller.SaveSettings(); },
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
    window.setUploadStatusLog([&] {
        // Until the card insertion flow brings its Connect, the server connection alone.
        mmiSendStatusLogClick(window, [] {
            auto client = App().webClient.get();
            return client && client->connect();
        });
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
    const std::string exePath = platform.OwnExecutablePath();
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

    if (!controller.FormCreate())
        return 0;  // another copy runs: end silently

    window.show();
    int status = application.exec();
    update.StopChecks();
    if (auto client = App().webClient.get())
        client->shutdown();
    SetGuiDispatcher(nullptr);
    SetPostingClock(nullptr);
    return status;
}
