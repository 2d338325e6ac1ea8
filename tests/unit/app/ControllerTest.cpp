/*
 * Drives MainController through the fixture's manual clock, scripted Ui and fake platform, and
 * uses SubsystemCalls hooks to record which subsystems are touched and in what order. The tests
 * cover start-up and the single-instance check, the close confirmation, the ordered shut-down,
 * console session changes, settings reloads, the bound server port and the final release of
 * process objects. Time moves only through clock.Advance, so timer work such as draining the
 * message queue or the delayed reader search is seen at exact milliseconds. Hooks must be passed
 * on the first controller() call, because that call builds the controller; most tests then call
 * FormCreate before anything else.
 */
#include <filesystem>
#include <fstream>

#include "ControllerFixture.h"
#include "app/ShutDown.h"
#include "reader/TPCSCConnector.h"
#include "runtime/Deployment.h"
#include "server/TCardInfo.h"
#include "server/TCardSession.h"
#include "server/TWebClient.h"
#include "support/FakePcscApi.h"
#include "support/TestInsertedCard.h"

using namespace varolan;
using namespace varolan::test;

using Controller = ControllerTest;

namespace {
// Matches on the end of a line, not anywhere in it, so a line carrying a prefix before the text
// still counts; for example, "x: Session disconnected." ends with ": Session disconnected.".
bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines) {
        // The size check comes first so compare never starts before the beginning of a shorter
        // line.
        if (l.size() >= text.size() && l.compare(l.size() - text.size(), text.size(), text) == 0) {
            return true;
        }
    }
    return false;
}
}  // namespace

// The hooks record the order in which the subsystems are set up: the web client is configured
// before the reader connector is made.
TEST_F(Controller, StartUpWritesTheBannerLoadsSettingsAndArmsTheTimers) {
    std::vector<std::string> calls;
    SubsystemCalls hooks;
    hooks.configureWebClient = [&] { calls.push_back("web"); };
    hooks.createReaderConnector = [&] { calls.push_back("reader"); };
    MainController& c = controller(std::move(hooks));
    ASSERT_TRUE(c.FormCreate());
    // Fifty milliseconds let the queue timer deliver the log lines posted during FormCreate.
    drain();

    EXPECT_EQ(ui.windowTexts.caption, "VarolanCard Utility 4.0.20");
    EXPECT_EQ(ui.windowTexts.title, "VarolanCard Utility");
    EXPECT_EQ(ui.windowTexts.version, "4.0.20");
    EXPECT_EQ(ui.windowTexts.vendorName, "Varolan");
    EXPECT_EQ(ui.windowTexts.launchAtLogin, "Run VarolanCard Utility at Startup");
    EXPECT_EQ(ui.windowTexts.about, "About VarolanCard Utility");

    std::vector<std::string> lines = log();
    const std::vector<std::string> expected = {
        ": Version: VarolanCard Utility 4.0.20",
        ": Platform: Debian GNU/Linux 12 (bookworm)",
        ": Platform Version: 6.1",
        ": Platform Architecture: x64",
        ": Platform Build: LINUX",
    };
    ASSERT_GE(lines.size(), expected.size());
    // The banner lines must be the first lines of the log, in this order; find allows text before
    // each one.
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << lines[i];
    }
    EXPECT_TRUE(Contains(lines, "Server: " + DefaultDeployment().serverURL));
    EXPECT_TRUE(Contains(lines, "Failover Server[0]: " + DefaultDeployment().failOverDefaults[0]));
    EXPECT_TRUE(Contains(lines, "Failover Server[1]: " + DefaultDeployment().failOverDefaults[1]));
    EXPECT_EQ(ui.shortStatus, "Insert VarolanCard");
    EXPECT_EQ(ui.autoRenewTime, "...");
    EXPECT_EQ(calls, (std::vector<std::string>{"web", "reader"}));
    EXPECT_EQ(platform.registrations, 1);
    EXPECT_TRUE(std::filesystem::is_directory(home.file("Documents/Tamberlo")));
    // The first reader search waits 2000 ms and the update check 3000 ms, while auto-renewal stays
    // off after start-up.
    EXPECT_TRUE(c.tmrPCSCDelay().enabled());
    EXPECT_EQ(c.tmrPCSCDelay().interval(), 2000);
    EXPECT_TRUE(c.tmrUpdateCheck().enabled());
    EXPECT_EQ(c.tmrUpdateCheck().interval(), 3000);
    EXPECT_FALSE(c.tmrAutoRenewal().enabled());
}

TEST_F(Controller, SecondInstanceStopsAtTheCheckWithoutTouchingAnything) {
    // The list holds the program's name twice, in two letter cases; with it FormCreate stops
    // before any connector, registration, folder or timer.
    platform.processes = {"bash", "varolancard-utility", "VAROLANCARD-UTILITY"};
    bool connectorCreated = false;
    SubsystemCalls hooks;
    hooks.createReaderConnector = [&] { connectorCreated = true; };
    MainController& c = controller(std::move(hooks));
    EXPECT_FALSE(c.FormCreate());
    EXPECT_FALSE(connectorCreated);
    EXPECT_EQ(platform.registrations, 0);
    EXPECT_FALSE(std::filesystem::exists(home.file("Documents/Tamberlo")));
    EXPECT_FALSE(c.tmrPCSCDelay().enabled());
    EXPECT_TRUE(ui.dialogs.empty());
}

TEST_F(Controller, CloseAsksUntilAnsweredYesThenNeverAgain) {
    MainController& c = controller();
    // Answers are used in turn: the first call gets No and keeps the window, the second gets Yes,
    // and later calls close without showing a dialog, so the count stays at 2.
    ui.dialogAnswers = {mrNo, mrYes};
    EXPECT_FALSE(c.FormCloseQuery());
    ASSERT_EQ(ui.dialogs.size(), 1u);
    EXPECT_EQ(ui.dialogs[0].msg, "Are you sure that you wish to close VarolanCard Utility?");
    EXPECT_EQ(ui.dialogs[0].caption, "Shut down VarolanCard Utility");
    EXPECT_EQ(ui.dialogs[0].type, TMsgDlgType::mtConfirmation);
    EXPECT_EQ(ui.dialogs[0].buttons, (TMsgDlgButtons{TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}));
    EXPECT_EQ(ui.dialogs[0].defaultButton, TMsgDlgBtn::mbNo);
    EXPECT_TRUE(c.FormCloseQuery());
    EXPECT_TRUE(c.FormCloseQuery());
    EXPECT_EQ(ui.dialogs.size(), 2u);
}

TEST_F(Controller, ExitClosesWithoutAskingAndShutDownStopsEverything) {
    // Each step of the shut-down records itself: the order matters (no thread may outlive
    // what it uses, and a worker waiting for a dialog must give up before it is joined).
    std::vector<std::string> steps;
    SubsystemCalls hooks;
    hooks.closeReaderConnector = [&] { steps.push_back("close connector"); };
    hooks.beginShutDown = [&] { steps.push_back("begin shut-down"); };
    hooks.stopTransactionThread = [&] { steps.push_back("stop transaction thread"); };
    hooks.stopUpdateChecks = [&] { steps.push_back("stop update checks"); };
    MainController& c = controller(std::move(hooks));
    ASSERT_TRUE(c.FormCreate());
    // DoExit releases the failed connection, ends one modal dialog and asks once for a close; the
    // later FormCloseQuery then agrees without asking.
    c.DoExit();
    EXPECT_TRUE(ui.failedConnectionReleased);
    EXPECT_EQ(ui.modalDialogsEnded, 1);
    EXPECT_EQ(ui.closeRequests, 1);
    EXPECT_TRUE(c.FormCloseQuery());
    EXPECT_TRUE(ui.dialogs.empty());
    // Work stops at once (requests aborted, no new transaction); threads are joined only by
    // FormClose, from the outermost loop.
    EXPECT_EQ(steps, (std::vector<std::string>{"begin shut-down"}));
    c.FormClose();
    // The threads are stopped before the connector they use is closed.
    EXPECT_EQ(steps, (std::vector<std::string>{"begin shut-down", "stop transaction thread",
                                               "stop update checks", "close connector"}));
    EXPECT_EQ(platform.unregistrations, 1);
    for (Timer* t :
         {&c.tmrUpdateCheck(), &c.tmrPCSCDelay(), &c.tmrAutoRenewal(), &c.tmrMessageHandler()}) {
        EXPECT_FALSE(t->enabled());
    }
    // With the message-handler timer off after FormClose, this posted line stays queued even after
    // 1000 ms.
    PostStatusLog("after close", true, true);
    clock.Advance(1000);
    EXPECT_NE(ui.statusBar, "after close");  // the queue is no longer drained
}

TEST_F(Controller, ConsoleDisconnectDropsCardStateAndReconnectRestartsTheReaderSearch) {
    int freed = 0, created = 0, disconnected = 0;
    SubsystemCalls hooks;
    hooks.createReaderConnector = [&] { ++created; };
    // The hook throws, yet the reconnect below still creates a second connector, which shows the
    // failure is caught.
    hooks.freeReaderConnector = [&] {
        ++freed;
        throw std::runtime_error("close failed");  // swallowed
    };
    hooks.dropInsertedCard = [&] { ++disconnected; };
    int searches = 0;
    hooks.pcscDelayTimer = [&] { ++searches; };
    MainController& c = controller(std::move(hooks));
    ASSERT_TRUE(c.FormCreate());
    { std::ofstream(settingsFile()) << "[Settings]\nServerURL=https://from.file/lbs\n"; }
    App().serverURL.set("https://typed.in/lbs");
    c.tmrAutoRenewal().setEnabled(true);

    platform.sessionHandler(WTS_CONSOLE_DISCONNECT);
    drain();
    EXPECT_EQ(disconnected, 1);
    EXPECT_FALSE(c.tmrUpdateCheck().enabled());
    EXPECT_FALSE(c.tmrAutoRenewal().enabled());
    EXPECT_TRUE(Contains(log(), ": Session disconnected."));
    EXPECT_EQ(App().serverURL.get(), "https://from.file/lbs");  // settings reloaded
    EXPECT_EQ(created, 1);                                      // the connector is left open

    platform.sessionHandler(WTS_CONSOLE_CONNECT);
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(created, 2);
    EXPECT_EQ(c.tmrPCSCDelay().interval(), 1000);
    EXPECT_TRUE(c.tmrUpdateCheck().enabled());
    int before = searches;
    // The search delay is now 1000 ms: nothing happens at 999 ms, and exactly one search runs at
    // 1000 ms.
    clock.Advance(999);
    EXPECT_EQ(searches, before);
    clock.Advance(1);
    EXPECT_EQ(searches, before + 1);

    // 7 matches neither console code, so no connector is made.
    platform.sessionHandler(7);  // any other code: nothing
    EXPECT_EQ(created, 2);
}

TEST_F(Controller, ServerAddressEditsAreLiveUntilTheSettingsAreLoadedAgain) {
    MainController& c = controller();
    ASSERT_TRUE(c.FormCreate());
    c.DoServerAddress();
    EXPECT_EQ(ui.serverAddressCaption, "VarolanCard Utility Server Address");
    EXPECT_EQ(ui.serverAddressNote, "Note: Only change if instructed by Varolan support.");
    EXPECT_EQ(ui.serverAddressEdit, DefaultDeployment().serverURL);
    // An edit takes effect at once in App().serverURL, without any confirmation step.
    ui.serverAddressOnEdit("https://support.example/lbs");
    EXPECT_EQ(App().serverURL.get(), "https://support.example/lbs");
    EXPECT_EQ(ui.serverAddressDefault, DefaultDeployment().serverURL);

    // A card removal or a console disconnect loads the settings again.
    platform.sessionHandler(WTS_CONSOLE_DISCONNECT);
    drain();
    EXPECT_EQ(App().serverURL.get(), DefaultDeployment().serverURL);
    EXPECT_FALSE(std::filesystem::exists(settingsFile()));  // never written to the file
}

TEST(ProcessState, WhatAnyLayerPostsIsWhatTheControllerDrains) {
    // Without a test's own state: the process's instance.
    InstallAppState(nullptr);
    AppState& app = App();
    EXPECT_EQ(static_cast<RuntimeState*>(&app), &Runtime());
    const size_t before = app.messageQueue.Count();
    PostStatusLog("reaches the drained queue", false, true);
    EXPECT_EQ(app.messageQueue.Count(), before + 1);
    // The line went into the process instance, so clearing it keeps it out of other tests.
    app.messageQueue.Clear();
}

TEST_F(Controller, AtTheEndQueuedRecordsAreDroppedAndTheProcessObjectsFreed) {
    FakePcscApi api;
    auto connector = std::make_shared<TPCSCConnector>(api);
    std::weak_ptr<InsertedCard> inserted;
    // The lambda drops its own strong pointer on return, so only the published card and the
    // connector can keep the card object alive.
    std::weak_ptr<TVarolanCard> card = [&] {
        auto c = NewCardObject(connector, connector->Generation());
        inserted = PublishTestCard(c, {.cardSN = "A123456789", .sid = "S1"});
        inserted.lock()->authInfo.set(std::make_shared<TAuthInfo>());
        return c;
    }();
    App().webClient.set(std::make_shared<TWebClient>(App()));
    PostStatusLog("never shown", true, true);

    // The queued line is dropped and all card, session and web-client objects are freed.
    ReleaseProcessObjects();
    EXPECT_EQ(App().messageQueue.Count(), 0u);
    EXPECT_TRUE(card.expired());
    EXPECT_TRUE(inserted.expired()) << "its session, card info and auth info with it";
    EXPECT_EQ(App().insertedCard.get(), nullptr);
    EXPECT_EQ(App().webClient.get(), nullptr);
    EXPECT_FALSE(App().cardInserted);
    EXPECT_TRUE(App().statusLog.Lines().empty()) << "the status log is not written anywhere";
}

// An exit asked for while the GUI thread sits in a question (the page's "ShutDown" runs inside
// the dialog's loop) ends the dialog and starts the shut-down at once, but the window closes -
// and the threads are joined - only once the GUI thread is back in its outermost loop.
TEST_F(Controller, ExitInsideADialogClosesFromTheOutermostLoop) {
    std::vector<std::string> steps;
    SubsystemCalls hooks;
    hooks.beginShutDown = [&] { steps.push_back("begin shut-down"); };
    hooks.stopTransactionThread = [&] { steps.push_back("stop transaction thread"); };
    MainController& c = controller(std::move(hooks));
    ASSERT_TRUE(c.FormCreate());
    // -1 means the dialog hook never ran; after the dialog it holds the close count seen from
    // inside.
    int closesInside = -1;
    ui.onDialog = [&](const FakeUi::Dialog&) {
        c.DoExit();
        closesInside = ui.closeRequests;
    };
    // The dialog call runs onDialog within itself, the way the page's "ShutDown" runs within the
    // dialog's loop.
    ui.CustomMessageDlg("Update now?", TMsgDlgType::mtConfirmation,
                        {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}, TMsgDlgBtn::mbNo, "Update");
    EXPECT_EQ(closesInside, 0) << "no close nested inside the dialog";
    EXPECT_EQ(ui.modalDialogsEnded, 1);
    EXPECT_EQ(steps, (std::vector<std::string>{"begin shut-down"}));
    EXPECT_EQ(ui.closeRequests, 1) << "the close runs once the dialog's loop has returned";
}

// The port the local server bound is the agent's own value: reloading the settings (card
// removal, console disconnect) resets the port to start from, never the bound one.
TEST_F(Controller, BoundPortOutlivesEverySettingsReload) {
    std::filesystem::create_directories(home.file("Documents/Tamberlo"));
    // The settings ask for port 8080; the hook below answers as if 8080 were taken and 8081 were
    // bound.
    std::ofstream(settingsFile()) << "[Settings]\nServerPort=8080\n";
    std::vector<int> firstPorts;
    SubsystemCalls hooks;
    hooks.startLocalServer = [&](int firstPort) {
        firstPorts.push_back(firstPort);
        return firstPort + 1;  // 8080 is taken
    };
    MainController& c = controller(std::move(hooks));
    ASSERT_TRUE(c.FormCreate());
    drain();
    EXPECT_EQ(firstPorts, std::vector<int>{8080});
    EXPECT_TRUE(Contains(log(), "Embedded server listening on: 127.0.0.1:8081"));
    EXPECT_EQ(App().boundServerPort, 8081);

    // A reload changes only the starting port read from the file, never boundServerPort.
    c.LoadSettings();  // as a card removal does
    EXPECT_EQ(App().boundServerPort, 8081);
    EXPECT_EQ(App().serverPort, 8080);
    c.OnSessionChange(WTS_CONSOLE_DISCONNECT);
    EXPECT_EQ(App().boundServerPort, 8081);
    // A zero in the file leaves serverPort at 8080 after the reload.
    std::ofstream(settingsFile()) << "[Settings]\nServerPort=0\n";
    c.LoadSettings();
    EXPECT_EQ(App().boundServerPort, 8081);
    EXPECT_EQ(App().serverPort, 8080);
}

// A session that cannot be found is said once in the log; a system without session
// notifications at all (no system bus) stays silent.
TEST_F(Controller, MissingLoginSessionIsLoggedOnceAtStartUp) {
    const char kLine[] =
        "No login session found for this program: console connect and disconnect are not "
        "followed.";
    // Only NoSession writes the line; Watching and NoService stay silent.
    const struct {
        PlatformServices::SessionWatch watch;
        bool logged;
    } cases[] = {
        {PlatformServices::SessionWatch::Watching, false},
        {PlatformServices::SessionWatch::NoService, false},
        {PlatformServices::SessionWatch::NoSession, true},
    };
    for (const auto& c : cases) {
        FakePlatform fresh;
        fresh.documents = home.file("Documents");
        fresh.sessionWatch = c.watch;
        // Each case builds its own controller on a fresh platform but shares ui and clock, and the
        // log is process-wide, so only lines after "before" are counted.
        MainController local(ui, clock, fresh, subsystems);
        const size_t before = log().size();
        ASSERT_TRUE(local.FormCreate());
        // Calling the handler directly drains the queue without advancing the shared clock.
        local.tmrMessageHandlerTimer();
        int count = 0;
        const std::vector<std::string> lines = log();
        for (size_t i = before; i < lines.size(); ++i)
            count += Contains({lines[i]}, kLine) ? 1 : 0;
        EXPECT_EQ(count, c.logged ? 1 : 0) << static_cast<int>(c.watch);
        // The controller is closed so it does no more work while the next case's controller runs.
        local.FormClose();
    }
}
