// The web application's page that never reaches the local server: once the flow has opened the
// browser, no request with the session's SID in 20 s gives one note (a status line and an
// informational box); a request before then gives none; a late one says once that the page
// has connected. The manual clock runs the wait.
#include <gtest/gtest.h>

#include <algorithm>

#include "FlowFixture.h"
#include "app/PageContactWatch.h"
#include "runtime/StatusLog.h"
#include "server/TCardSession.h"

namespace varolan::test {
namespace {

class PageContact : public FlowTest {
  protected:
    void SetUp() override {
        FlowTest::SetUp();
        App().boundServerPort = 8123;  // the local server listens
    }

    // Inserts a card and runs the flow up to the open browser; the session's ID.
    std::string Launch() {
        const size_t before = Launched().size();
        Insert(MakeCard());
        Run();
        EXPECT_EQ(Launched().size(), before + 1);
        auto session = Session();
        return session ? session->sessionID : std::string();
    }
    int Notes() const {
        return static_cast<int>(std::count_if(ui.dialogs.begin(), ui.dialogs.end(), [](auto& d) {
            return d.msg == kPageNotContactedText;
        }));
    }
    int LogLines(const std::string& text) const {
        int n = 0;
        for (int at = LogIndex(text); at >= 0; at = LogIndex(text, at + 1))
            ++n;
        return n;
    }
};

TEST_F(PageContact, NoRequestInTwentySecondsGivesOneNote) {
    const std::string sid = Launch();
    ASSERT_FALSE(sid.empty());
    Run(19000);
    EXPECT_EQ(Notes(), 0);
    Run(1000);
    ASSERT_EQ(Notes(), 1);
    const FakeUi::Dialog& note = ui.dialogs.back();
    EXPECT_EQ(note.buttons, TMsgDlgButtons{TMsgDlgBtn::mbOK});  // informational: modeless
    EXPECT_NE(note.msg.find("The web application has not contacted VarolanCard Utility."),
              std::string::npos);
    EXPECT_NE(note.msg.find("local network access"), std::string::npos);
    EXPECT_NE(note.msg.find("\"Select Web Browser...\""), std::string::npos);
    EXPECT_NE(ui.statusBar.find("The web application has not contacted VarolanCard Utility."),
              std::string::npos);
    EXPECT_EQ(LogLines(ReplaceCrLf(kPageNotContactedText)), 1);
    // Said once, however long the page stays away.
    Run(120000);
    EXPECT_EQ(Notes(), 1);

    // A late request with the SID: said once that the page got through.
    flow->PageContacted("another session");
    Run();
    EXPECT_EQ(LogLines(kPageContactedText), 0);
    flow->PageContacted(sid);
    Run();
    EXPECT_EQ(LogLines(kPageContactedText), 1);
    EXPECT_EQ(ui.statusBar, kPageContactedText);
    flow->PageContacted(sid);
    Run(30000);
    EXPECT_EQ(LogLines(kPageContactedText), 1);
    EXPECT_EQ(Notes(), 1);
}

TEST_F(PageContact, ARequestInTimeGivesNothing) {
    const std::string sid = Launch();
    Run(5000);
    // Another session's SID does not count.
    flow->PageContacted("not the session");
    Run(5000);
    flow->PageContacted(sid);
    Run(60000);
    EXPECT_EQ(Notes(), 0);
    EXPECT_EQ(LogLines(kPageContactedText), 0);
}

TEST_F(PageContact, ANewSessionRestartsTheWaitAndARemovalEndsIt) {
    Launch();
    Run(15000);
    // The card goes: nothing is said about its page.
    Pull();
    Run(30000);
    EXPECT_EQ(Notes(), 0);

    // A new card session waits its own 20 s.
    const std::string second = Launch();
    Run(15000);
    EXPECT_EQ(Notes(), 0);
    Pull();
    const std::string third = Launch();
    ASSERT_NE(third, second);
    Run(15000);  // 30 s after the second launch, 15 s after the third
    EXPECT_EQ(Notes(), 0);
    flow->PageContacted(second);  // the old session's page is no news
    Run(5000);
    EXPECT_EQ(Notes(), 1);
}

TEST_F(PageContact, NoLocalServerNoWait) {
    App().boundServerPort = 0;
    localServerListening = false;
    Launch();
    Run(60000);
    EXPECT_EQ(Notes(), 0);
}

}  // namespace
}  // namespace varolan::test
