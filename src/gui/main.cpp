// varolancard-utility: the VarolanCard desktop agent.
#include <QApplication>

#include "app/MainController.h"
#include "app/MessageQueue.h"
#include "app/QtClock.h"
#include "gui/MainWindow.h"
#include "platform/LinuxPlatformServices.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    application.setApplicationName("varolancard-utility");
    application.setQuitOnLastWindowClosed(false);  // the main window's close decides

    varolan::LinuxPlatformServices platform;
    varolan::QtClock clock;
    varolan::SetPostingClock(&clock);

    varolan::MainWindow window;
    varolan::ControllerHooks hooks;
    varolan::MainController controller(window, clock, platform, std::move(hooks));
    window.setController(&controller);

    if (!controller.FormCreate())
        return 0;  // another copy runs: end silently

    window.show();
    int status = application.exec();
    varolan::SetPostingClock(nullptr);
    return status;
}
