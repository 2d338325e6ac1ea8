// Processing queued check results on the GUI thread, and the periodic-check rule.
#include <chrono>
#include <thread>

#include "UpdateFixture.h"

namespace varolan::test {
namespace {

// TDateTime counts in days, so one minute is 1/1440 of a day; for example, 5 * kMinute below means
// five minutes.
constexpr TDateTime kMinute = 1.0 / (24 * 60);

// Builds a result that offers version 4.1.0 with a fixed check stamp. The default url uses https,
// so only a caller that passes another url reaches the address refusal.
TUpdateInfo Offer(bool mandatory, const std::string& url = "https://127.0.0.1:1/f.deb") {
    TUpdateInfo info;
    info.updateAvailabe = true;
    info.url = url;
    info.filename = "f.deb";
    info.fileSize = 10;
    info.newVersion = "4.1.0";
    info.mandatory = mandatory;
    info.lastUpdateCheck = EncodeDateTime(2026, 3, 14, 10, 0, 0);
    return info;
}

class ProcessUpdateTest : public UpdateFixture {};

TEST_F(ProcessUpdateTest, ResultsWithoutAnOffer) {
    // Each row is a check result that carries no offer, together with the box expected (if any)
    // and whether the result's check time gets saved.
    struct Case {
        const char* name;
        bool silent;
        std::string error;
        std::string box;  // message of the box shown, empty for none
        TMsgDlgType type;
        std::string caption;
        bool saved;
    } cases[] = {
        {"menu check failed", false, "Unable to update right now. Please try later. x",
         "Unable to update right now. Please try later. x", TMsgDlgType::mtError,
         "Update check failure", false},
        {"silent check failed", true, "The web server failed to respond in time.", "",
         TMsgDlgType::mtError, "", false},
        {"menu check, latest", false, "", "You have the latest version of VarolanCard Utility",
         TMsgDlgType::mtInformation, "No update", true},
        {"silent check, latest", true, "", "", TMsgDlgType::mtInformation, "", true},
    };
    // One controller serves every row, so the loop resets dialogs, saves and the stored stamp for
    // each row. Otherwise a save from an earlier row would be counted again.
    MakeController();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.dialogs.clear();
        saves = 0;
        // Uses a stamp that differs from the result's stamp, so the check below can tell a save
        // from no save.
        lastUpdateCheck = EncodeDateTime(2000, 1, 1);
        TUpdateInfo info;
        info.silent = c.silent;
        info.error = c.error;
        info.lastUpdateCheck = EncodeDateTime(2026, 1, 2, 3, 4, 5);
        controller->ProcessUpdate(info);
        // Silent rows show nothing, whether the check failed or found the latest version.
        if (c.box.empty()) {
            EXPECT_TRUE(ui.dialogs.empty());
        } else {
            ASSERT_EQ(ui.dialogs.size(), 1u);
            EXPECT_EQ(ui.dialogs[0].msg, c.box);
            EXPECT_EQ(ui.dialogs[0].type, c.type);
            EXPECT_EQ(ui.dialogs[0].caption, c.caption);
            EXPECT_EQ(ui.dialogs[0].buttons, TMsgDlgButtons{TMsgDlgBtn::mbOK});
        }
        // Rows with an empty error count as successful checks and store the result's stamp. Failed
        // checks save nothing and keep the 2000-01-01 stamp.
        EXPECT_EQ(saves, c.saved ? 1 : 0);
        EXPECT_EQ(lastUpdateCheck,
                  c.saved ? EncodeDateTime(2026, 1, 2, 3, 4, 5) : EncodeDateTime(2000, 1, 1));
        EXPECT_TRUE(ui.updatePrompts.empty());
    }
    EXPECT_EQ(exits, 0);
}

TEST_F(ProcessUpdateTest, PromptDeclined) {
    struct Case {
        bool mandatory;
        std::string prompt1, cancel, message;
        int exits;
    } cases[] = {
        {false, "There is a new version of VarolanCard Utility available.", "Remind me later",
         "S|Update aborted.|1|1", 0},
        {true, "There is a required update of VarolanCard Utility available.", "Shut down",
         "E|User aborted required update. Shutting down.|0|0|1|1", 1},
    };
    MakeController();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cancel);
        ui.updatePrompts.clear();
        exits = 0;
        // The scripted Ui answers the single prompt with mrCancel, which takes the decline path.
        ui.updatePromptAnswers = {mrCancel};
        controller->ProcessUpdate(Offer(c.mandatory));
        ASSERT_EQ(ui.updatePrompts.size(), 1u);
        const UpdatePromptTexts& p = ui.updatePrompts[0];
        EXPECT_EQ(p.caption, "VarolanCard Utility Update");
        EXPECT_EQ(p.prompt1, c.prompt1);
        // The prompt quotes the running version 4.0.20 and the 4.1.0 that Offer sets.
        EXPECT_EQ(p.prompt2, "Would you like to update from version 4.0.20 to version 4.1.0?");
        EXPECT_EQ(p.okButton, "Install and Relaunch");
        EXPECT_EQ(p.cancelButton, c.cancel);
        // Declining queues exactly one message line. A required update also calls doExit once,
        // which the exits column records.
        EXPECT_EQ(TakeQueueLines(), std::vector<std::string>{c.message});
        EXPECT_EQ(exits, c.exits);
        EXPECT_TRUE(started.empty());
    }
}

TEST_F(ProcessUpdateTest, ResultArrivingWhileThePromptIsOpenIsDropped) {
    MakeController();
    TUpdateInfo second = Offer(false);
    second.lastUpdateCheck = EncodeDateTime(2026, 3, 14, 10, 0, 1);
    // Runs while the first prompt is open. The size guard makes the nested ProcessUpdate fire only
    // from the first prompt.
    ui.onUpdatePrompt = [&](const UpdatePromptTexts&) {
        if (ui.updatePrompts.size() == 1)
            controller->ProcessUpdate(second);
    };
    controller->ProcessUpdate(Offer(false));
    EXPECT_EQ(ui.updatePrompts.size(), 1u);
    // The dropped result was still a successful check.
    EXPECT_EQ(saves, 2);
    // The second result's stamp is one second later, which shows the dropped result's save came
    // last.
    EXPECT_EQ(lastUpdateCheck, second.lastUpdateCheck);
    // Once answered, the next result prompts again.
    controller->ProcessUpdate(Offer(false));
    EXPECT_EQ(ui.updatePrompts.size(), 2u);
}

TEST_F(ProcessUpdateTest, RefusedDownloadKeepsTheAgentRunning) {
    // Even a required update: a download that cannot be made safe installs nothing and the
    // agent stays.
    TempDir folder;
    // Downloads are pointed into a temporary directory, so nothing lands outside the test's
    // folder.
    settings.download.folder = folder.file("dl");
    MakeController();
    for (bool mandatory : {false, true}) {
        ui.updatePromptAnswers = {mrOk};
        // An http url gives the same queued error for both the mandatory and the optional offer.
        controller->ProcessUpdate(Offer(mandatory, "http://127.0.0.1:1/f.deb"));
        EXPECT_EQ(TakeQueuedErrors(),
                  std::vector<std::string>{"Update aborted. The download address is not an "
                                           "https:// address: http://127.0.0.1:1/f.deb"});
    }
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(exits, 0);
    EXPECT_TRUE(ui.downloadProgress.empty());
}

TEST_F(ProcessUpdateTest, PeriodicCheckWaitsForTheActiveWindowThenRunsDaily) {
    // Nothing listens on port 1 of the loopback, so the check's connection is refused quickly.
    settings.check.updateHost = "https://127.0.0.1:1";  // refused at once
    MakeController();
    std::unique_ptr<Timer> timer;
    // The timer hands itself to the controller's tick, which sets the next interval.
    timer = clock.CreateTimer(UpdateController::kFirstIntervalMs, true,
                              [&] { controller->tmrUpdateCheckTimer(*timer); });

    // While the main window is inactive, each 3000 ms tick re-arms at 3000 ms and starts no check.
    ui.mainWindowActive = false;
    clock.Advance(3000 * 3);
    EXPECT_EQ(timer->interval(), 3000);
    EXPECT_EQ(controller->checks().Started(), 0u);

    ui.mainWindowActive = true;
    // 3000.0/86'400'000 is 3000 ms expressed in days. After the Advance below, the last check is 5
    // minutes minus 1 second ago, which is 4:59. The tick still switches the timer to the daily
    // interval.
    lastUpdateCheck = clock.Now() + 3000.0 / 86'400'000 - 4 * kMinute - 59.0 / 86400;
    clock.Advance(3000);  // 4:59 since the last check: none
    EXPECT_EQ(timer->interval(), UpdateController::kDailyIntervalMs);
    EXPECT_EQ(controller->checks().Started(), 0u);

    // The last check is set 5:01 ago. The interval is shortened to 1000 so the next tick fires now
    // instead of a day later.
    lastUpdateCheck = clock.Now() - 5 * kMinute - 1.0 / 86400;
    timer->setInterval(1000);
    clock.Advance(1000);  // 5:01: a silent check
    EXPECT_EQ(controller->checks().Started(), 1u);
    EXPECT_EQ(timer->interval(), UpdateController::kDailyIntervalMs);
    // The refused check ends on its own: once its result is queued it no longer counts as
    // running, although no later start has reaped it (the page's "a check is running" test).
    bool ended = false;
    // Polls up to 1000 times at 10 ms, about ten seconds, for the background check to finish.
    for (int i = 0; i < 1000 && !ended; ++i) {
        ended = controller->checks().Running() == 0;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended);
    const std::vector<std::string> errors = TakeQueuedErrors();
    ASSERT_EQ(errors.size(), 1u);  // the one check's result
    // rfind(prefix, 0) == 0 tests only that the error starts with the refusal text; the rest of
    // the message may vary.
    EXPECT_EQ(errors[0].rfind("Update check failed. Failed to connect to 127.0.0.1 port 1", 0), 0u)
        << errors[0];
    // Checks are stopped before teardown destroys the controller and the queue.
    controller->StopChecks();
}

}  // namespace
}  // namespace varolan::test
