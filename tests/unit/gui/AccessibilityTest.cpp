// What a screen reader gets through Qt's accessibility interfaces (the ones the AT-SPI bridge
// reads): every window and every control that takes the focus has a name, the image-only
// controls a description, the short status is a status whose changes are announced, and an
// error box is an alert.
#include <gtest/gtest.h>

#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/AboutDialog.h"
#include "gui/DownloadProgressWindow.h"
#include "gui/FailedConnectionDialog.h"
#include "gui/MainWindow.h"
#include "gui/SelectReaderDialog.h"
#include "gui/SelectWebBrowserDialog.h"
#include "gui/ServerAddressDialog.h"
#include "gui/UpdatePromptDialog.h"
#include "gui/ViewLogWindow.h"
#include "unit/gui/QtTestApplication.h"

namespace varolan {
namespace {

using test::Application;

// A widget with no accessible interface gives an empty name, so the tests treat a missing
// interface like a missing name.
std::string Name(QObject* object) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    return iface ? iface->text(QAccessible::Name).toStdString() : "";
}

// Every update event Qt sends while it lives, as (object, type).
class UpdateRecorder {
  public:
    // installUpdateHandler takes a plain function pointer, so the capture-free lambda reaches this
    // recorder's vector through the static gEvents; only one recorder can be live at a time.
    UpdateRecorder() {
        // What a screen reader's bridge does on X; the offscreen platform has none.
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(true);
        gEvents = &FEvents;
        FPrevious = QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
            gEvents->push_back({event->object(), event->type()});
        });
    }
    ~UpdateRecorder() {
        // Restoring the previous handler and clearing gEvents keeps the lambda from writing into a
        // destroyed vector.
        QAccessible::installUpdateHandler(FPrevious);
        gEvents = nullptr;
    }
    bool saw(QObject* object, QAccessible::Event type) const {
        for (const auto& [o, t] : FEvents)
            if (o == object && t == type)
                return true;
        return false;
    }

  private:
    // This is shared by every recorder and points at the live one's events, or is null when there
    // is none.
    static inline std::vector<std::pair<QObject*, QAccessible::Event>>* gEvents = nullptr;
    std::vector<std::pair<QObject*, QAccessible::Event>> FEvents;
    QAccessible::UpdateHandler FPrevious = nullptr;
};

// The main window needs these texts before its title and menus are named; the menu test expects
// its first menu title to come from here.
void SetTexts(MainWindow& window) {
    window.SetMainWindowTexts({"VarolanCard Utility 4.0.20", "VarolanCard Utility", "4.0.20",
                               "Varolan", "VarolanCard Utility",
                               "Run VarolanCard Utility at Startup", "About VarolanCard Utility"});
}

// Each case opens a window the way the application does and returns it; dialogs created with new
// are children of main and are deleted with it.
TEST(Accessibility, EveryWindowAndFocusableControlHasAName) {
    // Application() makes sure a QApplication exists before any widget is built.
    Application();
    MainWindow main;
    SetTexts(main);
    struct Case {
        const char* name;
        std::function<QWidget*()> open;
    } cases[] = {
        {"main window", [&] { return &main; }},
        {"About",
         [&] {
             main.DoShowAbout();
             return main.aboutDialog();
         }},
        {"Server Address",
         [&] {
             main.ShowServerAddress("Server Address", "", "https://service.example/", "", nullptr);
             return main.findChild<ServerAddressDialog*>();
         }},
        {"View Status Log",
         [&] {
             main.ShowStatusLog("12:00:00 started");
             return main.findChild<ViewLogWindow*>();
         }},
        {"Select SmartCard Reader", [&] { return new SelectReaderDialog(&main); }},
        {"Select Web Browser", [&] { return new SelectWebBrowserDialog(&main); }},
        {"Failed Connection", [&] { return new FailedConnectionDialog(&main); }},
        {"Update Prompt",
         [&] {
             auto* dialog = new UpdatePromptDialog(QPixmap(16, 16), &main);
             dialog->Init({"VarolanCard Utility Update", "There is a new version", "Update now?",
                           "Install and Relaunch", "Remind me later"});
             return dialog;
         }},
        {"Download Progress",
         [&] {
             main.ShowDownloadProgress("Downloading setup.exe", 10);
             return main.findChild<DownloadProgressWindow*>();
         }},
        {"an error box",
         [&] {
             main.CustomMessageDlg("Card could not be read.", TMsgDlgType::mtError,
                                   {TMsgDlgBtn::mbOK}, TMsgDlgBtn::mbOK, "VarolanCard Utility");
             // The error box is found by its object name, since CustomMessageDlg returns no
             // widget.
             return main.findChild<QMessageBox*>("informationBox");
         }},
    };
    // Main is shown first so that dialogs parented to it open over a visible window.
    main.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // QPointer turns null if a window is deleted, for example when a dialog deletes itself on
        // close.
        QPointer<QWidget> window = c.open();
        ASSERT_NE(window, nullptr);
        window->show();
        // The check waits until the window is exposed, because visibility checks and accessible
        // names need the window actually shown.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        EXPECT_FALSE(Name(window).empty()) << "the window has no name";
        for (QWidget* widget : window->findChildren<QWidget*>()) {
            // Hidden widgets are skipped, and so are widgets in another top-level window; a child
            // dialog is checked in its own case.
            if (!widget->isVisibleTo(window) || widget->window() != window)
                continue;
            auto* label = qobject_cast<QLabel*>(widget);
            // (A message box's own icon is Qt's; the box itself is read as an alert of its kind.)
            if (label && label->text().isEmpty() && !label->pixmap().isNull() &&
                !label->objectName().startsWith("qt_")) {
                QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(label);
                ASSERT_NE(iface, nullptr);
                EXPECT_FALSE(iface->text(QAccessible::Description).isEmpty())
                    << label->objectName().toStdString() << ": an image with no description";
            }
            // Only widgets reachable with Tab must carry a name; others are left to the label
            // check above.
            if (!(widget->focusPolicy() & Qt::TabFocus))
                continue;
            EXPECT_FALSE(Name(widget).empty())
                << widget->metaObject()->className() << " " << widget->objectName().toStdString()
                << " has no name";
        }
        // Every window but main is closed so that it does not count among the next case's
        // children.
        if (window != &main)
            window->close();
    }
}

TEST(Accessibility, MenusAreNamedAsTheyRead) {
    Application();
    MainWindow main;
    SetTexts(main);
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(main.menuBar());
    ASSERT_NE(bar, nullptr);
    QStringList titles;
    // The accessible children of the menu bar are its menu titles, in the order they read.
    for (int i = 0; i < bar->childCount(); ++i)
        titles << bar->child(i)->text(QAccessible::Name);
    EXPECT_EQ(titles, (QStringList{"VarolanCard Utility", "Help"}));
    QAccessibleInterface* menu = QAccessible::queryAccessibleInterface(main.firstMenu());
    ASSERT_NE(menu, nullptr);
    QStringList entries;
    // Only the presence of Exit among the first menu's entries is checked, not the order or the
    // full list.
    for (int i = 0; i < menu->childCount(); ++i)
        entries << menu->child(i)->text(QAccessible::Name);
    EXPECT_TRUE(entries.contains("Exit")) << entries.join(", ").toStdString();
}

TEST(Accessibility, AShortStatusChangeReachesTheScreenReader) {
    Application();
    MainWindow main;
    SetTexts(main);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    auto* shortStatus = main.findChild<QLabel*>("lblShortStatus");
    auto* statusBar = main.findChild<QLabel*>("lblStatusBar");
    ASSERT_NE(shortStatus, nullptr);
    ASSERT_NE(statusBar, nullptr);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(shortStatus);
    ASSERT_NE(iface, nullptr);
    // The short status label itself carries the StatusBar role, and a description that says what
    // it reports.
    EXPECT_EQ(iface->role(), QAccessible::StatusBar);
    EXPECT_FALSE(iface->text(QAccessible::Description).isEmpty());

    // The recorder comes after show, so it sees only the updates caused by the calls below.
    UpdateRecorder updates;
    ASSERT_TRUE(QAccessible::isActive());
    main.SetShortStatusText("Connected.");
    // Changing the text must send NameChanged for that label, so a screen reader announces it.
    EXPECT_TRUE(updates.saw(shortStatus, QAccessible::NameChanged));
    EXPECT_EQ(iface->text(QAccessible::Name), "Connected.");

    // The status bar's line is inside something a reader knows as a status bar.
    main.SetStatusBarText("Reading the card ...");
    EXPECT_TRUE(updates.saw(statusBar, QAccessible::NameChanged));
    QAccessibleInterface* up = QAccessible::queryAccessibleInterface(statusBar);
    bool inStatusBar = false;
    // The walk goes up through accessible parents until it meets the StatusBar role or reaches the
    // top, where parent() is null.
    for (; up && !inStatusBar; up = up->parent())
        inStatusBar = up->role() == QAccessible::StatusBar;
    EXPECT_TRUE(inStatusBar);

    // An error comes as an alert.
    main.CustomMessageDlg("Card could not be read.", TMsgDlgType::mtError, {TMsgDlgBtn::mbOK},
                          TMsgDlgBtn::mbOK, "VarolanCard Utility");
    auto* box = main.findChild<QMessageBox*>("informationBox");
    ASSERT_NE(box, nullptr);
    // An error box must raise an Alert event when it appears, besides having the AlertMessage
    // role.
    EXPECT_TRUE(updates.saw(box, QAccessible::Alert));
    QAccessibleInterface* boxIface = QAccessible::queryAccessibleInterface(box);
    ASSERT_NE(boxIface, nullptr);
    EXPECT_EQ(boxIface->role(), QAccessible::AlertMessage);
    // The box is modeless, so it stays open until it is closed here.
    box->close();
}

}  // namespace
}  // namespace varolan
