// varolancard-utility: the VarolanCard desktop agent.
#include <QApplication>

#include "app/AppState.h"
#include "app/MainController.h"
#include "app/UploadStatusLog.h"
#include "gui/FailedConnectionDialog.h"
#include "gui/MainWindow.h"
#include "gui/SelectReaderDialog.h"
#include "platform/LinuxPlatformServices.h"
#include "reader/PcscApi.h"
#include "reader/ReaderSelection.h"
#include "reader/TPCSCConnector.h"
#include "runtime/MessageQueue.h"
#include "runtime/qt/QtClock.h"
#include "runtime/qt/QtGuiDispatcher.h"
#include "server/ServerErrorHook.h"
#include "server/TWebClient.h"

using namespace varolan;

int main(int argc, char** argv) {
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
    window.setUploadStatusLog([&] {
        // Until the card insertion flow brings its Connect, the server connection alone.
        mmiSendStatusLogClick(window, [] {
            auto client = App().webClient.get();
            return client && client->connect();
        });
    });

    if (!controller.FormCreate())
        return 0;  // another copy runs: end silently

    window.show();
    int status = application.exec();
    if (auto client = App().webClient.get())
        client->shutdown();
    SetGuiDispatcher(nullptr);
    SetPostingClock(nullptr);
    return status;
}
