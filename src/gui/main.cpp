// varolancard-utility: the VarolanCard desktop agent.
#include <QApplication>
#include <iostream>

#include "app/Agent.h"
#include "app/AppState.h"
#include "app/CommandLine.h"
#include "app/EndInOrder.h"
#include "gui/FailedConnectionDialog.h"
#include "gui/MainWindow.h"
#include "gui/SelectReaderDialog.h"
#include "gui/SelectWebBrowserDialog.h"
#include "platform/ExitRequests.h"
#include "platform/LinuxPlatformServices.h"
#include "runtime/MessageQueue.h"
#include "runtime/qt/QtClock.h"
#include "runtime/qt/QtGuiDispatcher.h"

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

    int status = 0;
    {
        Agent agent({window, selectReaderDialog, selectWebBrowserDialog, failedConnection, clock,
                     dispatcher, platform});
        window.setAgent(&agent);
        if (!agent.Start())
            return 0;  // another copy runs: end silently
        // From here on an exit() from inside the loop (the display gone) stops the agent in
        // order before the static state goes.
        EndInOrderAtProcessExit(&agent);
        // The session's end (SIGTERM, SIGINT, SIGHUP, the system shutting down, the login
        // session removed) is an exit like the menu's.
        ExitRequests sessionEnd([&agent](const std::string& why) {
            PostStatusLog(why, true, true);
            agent.controller().DoExit();
        });
        window.show();
        status = application.exec();
        agent.Stop();
        EndInOrderAtProcessExit(nullptr);
        window.setAgent(nullptr);
    }
    SetGuiDispatcher(nullptr);
    SetPostingClock(nullptr);
    return status;
}
