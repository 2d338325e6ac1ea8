// varolancard-utility: the VarolanCard desktop agent.
#include <pthread.h>
#include <signal.h>

#include <QApplication>
#include <QTimer>
#include <iostream>

#include "app/Agent.h"
#include "app/AppState.h"
#include "app/CommandLine.h"
#include "app/EndInOrder.h"
#include "app/diagnosis/RunDiagnosis.h"
#include "gui/DisplayCheck.h"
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
    // --help, --version and --diagnose answer without a display and without the single-instance
    // check; anything else on the command line is refused.
    const CommandLineChoice choice = ParseCommandLine(argc, argv, std::cout, std::cerr);
    if (choice.action == CommandLineChoice::Action::Exit)
        return choice.status;
    if (choice.action == CommandLineChoice::Action::Diagnose) {
        QCoreApplication application(argc, argv);  // no display: the diagnosis has no window
        return RunDiagnosisCommand(choice.json, std::cout);
    }
    if (!DisplayAvailable()) {
        std::cerr << "varolancard-utility: the agent needs a graphical session (no display was "
                     "found); 'varolancard-utility --diagnose' works without one.\n";
        return 1;
    }

    // The session's end is held back until it can be taken as an exit (below): its default
    // would end the process at once.
    sigset_t sessionEndSignals;
    sigemptyset(&sessionEndSignals);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&sessionEndSignals, signal);
    pthread_sigmask(SIG_BLOCK, &sessionEndSignals, nullptr);

    App();  // the process state first: records posted from now on reach the queue it drains
    QApplication application(argc, argv);
    application.setApplicationName("varolancard-utility");
    application.setQuitOnLastWindowClosed(false);  // the main window's close decides

    // The session's end (SIGTERM, SIGINT, SIGHUP, the system shutting down, the login session
    // removed) is an exit like the menu's, from the first moment on: a request that comes before
    // the agent runs is kept for it (the signal's default would end the process at once).
    MainController* controller = nullptr;
    bool exitAsked = false;
    ExitRequests sessionEnd([&controller, &exitAsked](const std::string& why) {
        PostStatusLog(why, true, true);
        if (controller)
            controller->DoExit();
        else
            exitAsked = true;
    });
    // Taken from now on (one that came meanwhile is delivered now). Threads the toolkit started
    // meanwhile (its X11 event reader) keep them blocked, so this thread takes them.
    pthread_sigmask(SIG_UNBLOCK, &sessionEndSignals, nullptr);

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
        controller = &agent.controller();
        if (exitAsked)  // during the start: the exit runs as soon as the loop does
            QTimer::singleShot(0, &window, [controller] { controller->DoExit(); });
        window.show();
        status = application.exec();
        controller = nullptr;
        agent.Stop();
        EndInOrderAtProcessExit(nullptr);
        window.setAgent(nullptr);
    }
    SetGuiDispatcher(nullptr);
    SetPostingClock(nullptr);
    return status;
}
