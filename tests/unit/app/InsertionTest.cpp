// The insertion flow from the card event to the open web application, and its failures.
#include <gtest/gtest.h>

#include "FlowFixture.h"
#include "card/TVarolanCard.h"
#include "cardfs/TFat.h"
#include "common/ByteConv.h"
#include "runtime/StatusLog.h"
#include "server/TCardInfo.h"
#include "server/TCardSession.h"
#include "sim/service/CardSideState.h"

namespace varolan::test {
namespace {

using Insertion = FlowTest;

TEST_F(Insertion, WithoutALocalServerTheWebApplicationOpensWithoutTheSession) {
    // With nothing listening, LaunchAddress hands back an empty address; the message names the
    // range that starts at this serverPort, 8080 to 8179.
    App().serverPort = 8080;
    localServerListening = false;
    Insert(MakeCard());
    Run();
    auto cardSession = Session();
    ASSERT_NE(cardSession, nullptr);
    // Every user of the computer could read a command line: the SID stays off it.
    EXPECT_EQ(BrowserCommandLines(), std::vector<std::string>{sim->HttpsURL() + "/index/"});
    const std::string why =
        "The web application was opened without your VarolanCard: VarolanCard Utility cannot "
        "offer it to the browser, since other programs hold every port from 127.0.0.1:8080 to "
        "8179.\r\nClose the program that holds port 8080 (or choose another ServerPort in the "
        "settings), then restart VarolanCard Utility.";
    // The log gets the text through ReplaceCrLf, while the dialog keeps its \r\n line break.
    EXPECT_TRUE(Logged(ReplaceCrLf(why)));
    EXPECT_EQ(DialogTexts(), std::vector<std::string>{why});
}

TEST_F(Insertion, AGoodCardOpensItsSessionUploadsItsDirectoryAndLaunchesTheExactAddress) {
    // The simulator records this port as the session's httpPort, checked below as the string
    // "8123".
    App().serverPort = 8123;  // the port the local server bound
    auto card = MakeCard();
    Insert(card);
    Run();

    ASSERT_EQ(sim->State().Sessions().size(), 1u);
    const sim::SessionRecord session = sim->State().Sessions()[0];
    EXPECT_EQ(session.cardSN, kSerial);
    EXPECT_EQ(session.httpPort, "8123");
    auto cardSession = Session();
    ASSERT_NE(cardSession, nullptr);
    EXPECT_EQ(cardSession->sessionID, session.sessionID);

    // The browser got a launch address that leads to the active server, "/index/", "?SID=" and
    // the session, nothing else; the session never stood on its command line.
    EXPECT_EQ(Launched(), std::vector<std::string>{LaunchURL(session.sessionID)});
    // Launched mapped the one launch address back to its target; this and the next check look at
    // the command line itself, which must not hold the session ID.
    ASSERT_EQ(BrowserCommandLines().size(), 1u);
    EXPECT_EQ(BrowserCommandLines()[0].find(session.sessionID), std::string::npos);

    // The directory that was read from zone 0 is the one the service got.
    auto current = CurrentCard();
    ASSERT_NE(current, nullptr);
    auto fat = current->cardFat().get();
    ASSERT_NE(fat, nullptr);
    auto directories = sim->State().Directories();
    ASSERT_EQ(directories.count(session.sessionID), 1u);
    // The upload carries the card's page size alongside the directory bytes, and both must match
    // what the card object read.
    EXPECT_EQ(directories[session.sessionID].first, current->cardPageSize.load());
    EXPECT_GT(current->cardPageSize.load(), 0);
    EXPECT_EQ(BytesToHex(directories[session.sessionID].second), BytesToHex(fat->toString()));

    EXPECT_EQ(current->GetcardStatus(), "Connected.");
    EXPECT_EQ(CardSN(), kSerial);
    EXPECT_TRUE(App().cardInserted);
    EXPECT_NE(Info(), nullptr);
    EXPECT_FALSE(current->isTerminated());

    // The lines in their order, and the last short status.
    int at = 0;
    // Each search starts at the previous match, so the lines must appear in this order; "Got card
    // session: " ends in the session ID, which is appended before its search.
    for (const char* line :
         {"Card inserted.", "VarolanCard inserted.", "VarolanCard SN: A123456789.", "Connecting...",
          "Getting card session...", "Got card session: ", "Getting card info...",
          "Reading card file directory...", "Uploading card file directory..."}) {
        std::string text = line;
        if (text == "Got card session: ")
            text += session.sessionID;
        at = LogIndex(text, at);
        ASSERT_GE(at, 0) << text;
    }
    // The launch line must come at or after the last of the lines above.
    EXPECT_GE(LogIndex("Launching " + sim->HttpsURL() + " in web browser...", at), 0);
    EXPECT_EQ(ui.shortStatus, "Launching...");
    EXPECT_TRUE(ui.dialogs.empty());
}

TEST_F(Insertion, OnlyTheValidAtrPrefixOrNoAtrAtAllReachesTheCardAndTheServer) {
    struct Case {
        std::string atrHex;
        bool accepted;
    };
    const Case cases[] = {
        {"3BB2110010800001", true},          {"", true},  // a reader that reports no ATR
        {"3B8F8001804F0CA000000306", false},              // a bank card
        {"3BB2120010800001", false},         {"3B", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.atrHex);
        // mark is the log length before this case, so the searches below see only this case's
        // lines; clearing the platform starts, short status and simulator records gives each case
        // a fresh start.
        const int mark = static_cast<int>(App().statusLog.Lines().size());
        platform.started.clear();
        ui.shortStatus.clear();
        sim->State().ClearRecords();
        auto card = MakeCard(kSerial, 0xFF, HexToBytes(c.atrHex));
        Insert(card);
        Run();
        EXPECT_EQ(LogIndex("VarolanCard inserted.", mark) >= 0, c.accepted);
        if (c.accepted) {
            EXPECT_EQ(Launched().size(), 1u);
            continue;
        }
        EXPECT_GE(LogIndex("Card ATR: " + c.atrHex, mark), 0);
        EXPECT_GE(LogIndex("Non-valid VarolanCard inserted.", mark), 0);
        EXPECT_GE(LogIndex("Failed to read VarolanCard SN.", mark), 0);
        EXPECT_EQ(ui.shortStatus, "Error");
        // commands counts every transmit the card received, so 0 means the ATR check stopped the
        // flow before any command reached the card.
        EXPECT_EQ(card->commands, 0) << "not one command for a card of another kind";
        EXPECT_TRUE(sim->State().Requests().empty()) << "nothing goes to the server";
        EXPECT_TRUE(Launched().empty());
        // A rejected card is pulled and the events run so the next case inserts into an empty
        // reader.
        Pull();
        Run();
    }
}

TEST_F(Insertion, TheAttemptCounterDecidesThePopupAndTheLowCounterAllowance) {
    struct Case {
        uint8_t counterByte;
        std::string popup;  // empty: none
        bool lowCounterAuth;
    };
    // Bytes 0xFF to 0xE0 raise no popup, only 0xF0 and 0xE0 allow low-counter authentication, and
    // each of the last three brings its own popup text.
    const Case cases[] = {
        {0xFF, "", false},  // 8 left
        {0xF8, "", false},  // 5
        {0xF0, "", true},   // 4
        {0xE0, "", true},   // 3
        {0xC0, "Card access attempt counter beyond safety limit. Please contact support.", false},
        {0x00,
         "Card access attempt counter beyond limit. The inserted VarolanCard must be replaced.",
         false},
        {0x5A,
         "Card access attempt counter invalid. If the VarolanCard fails to renew, it may need to "
         "be "
         "replaced.",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.counterByte));
        // Only dialogs and browser starts are cleared between cases; the log and the short status
        // carry over.
        ui.dialogs.clear();
        platform.started.clear();
        auto card = MakeCard(kSerial, c.counterByte);
        Insert(card);
        Run();
        if (c.popup.empty()) {
            EXPECT_TRUE(ui.dialogs.empty());
        } else {
            EXPECT_EQ(DialogTexts(), std::vector<std::string>{c.popup});
        }
        auto current = CurrentCard();
        ASSERT_NE(current, nullptr);
        EXPECT_EQ(current->lowCounterAuthAllowed.load(), c.lowCounterAuth);
        // Every one of these lets the flow go on to the browser.
        EXPECT_EQ(Launched().size(), 1u);
        // Each case ends with a pull so the next Insert starts from an empty reader.
        Pull();
        Run();
    }
}

TEST_F(Insertion, AnUnreachableServerShowsTheConnectionPopupAndOpensNoBrowser) {
    // The simulator refuses connections, and the prompt is scripted to answer Cancel to each of
    // three retry questions.
    ASSERT_TRUE(sim->SetRefusing(true));
    prompt.Script({TryAgainAnswer::Cancel, TryAgainAnswer::Cancel, TryAgainAnswer::Cancel});
    Insert(MakeCard());
    Run();
    const std::string popup =
        "Failed to connect to web server. Check your Internet connection and reinsert VarolanCard "
        "to try again.";
    std::vector<std::string> dialogs = DialogTexts();
    ASSERT_FALSE(dialogs.empty());
    EXPECT_EQ(dialogs.back(), popup);
    // The status line must come at or after the popup's own log line.
    EXPECT_GE(LogIndex("Failed to connect to web server.", LogIndex(popup)), 0);
    EXPECT_EQ(ui.statusBar, "Failed to connect to web server.");
    EXPECT_EQ(ui.shortStatus, "Error");
    EXPECT_TRUE(Launched().empty());
    EXPECT_EQ(Session(), nullptr);
    EXPECT_FALSE(client->connected);
}

TEST_F(Insertion, ATerminatedCardIsMarkedReportedAndStillLaunched) {
    sim::CardRecord record;
    record.status = "Terminated";
    // The service reports this serial as terminated before the card goes in.
    sim->State().SetCard(kSerial, record);
    auto card = MakeCard();
    Insert(card);
    Run();
    auto current = CurrentCard();
    ASSERT_NE(current, nullptr);
    EXPECT_TRUE(current->isTerminated()) << "the mark is on the card";
    EXPECT_TRUE(Logged("VarolanCard A123456789 is terminated."));
    EXPECT_EQ(Launched().size(), 1u);
    EXPECT_FALSE(Logged("Failed to launch."));
}

TEST_F(Insertion, ExternalServersAuthenticateTheCardAndHearOfItsRemoval) {
    sim::CardRecord record;
    // An auth value of "1" in the service's card record, with one external server under the
    // simulator's /ext1 path, gives the flow a server to authenticate against.
    record.auth = "1";
    sim->State().SetCard(kSerial, record);
    sim::ExternalServerEntry external;
    external.url = sim->HttpsURL("localhost", "/ext1");
    external.externalID = "EXT-1";
    external.assocID = "ASSOC-1";
    sim->State().CardSide().SetExternalServers(kSerial, {external});
    Insert(MakeCard());
    Run();
    auto authInfo = Auth();
    ASSERT_NE(authInfo, nullptr);
    ASSERT_EQ(authInfo->count(), 1u);
    EXPECT_TRUE(authInfo->servers[0]->authenticated);
    EXPECT_FALSE(Logged("Failed to authenticate VarolanCard."));
    EXPECT_EQ(Launched().size(), 1u);
    auto reports = sim->State().CardSide().Reports();
    ASSERT_EQ(reports.size(), 1u);
    // After insertion the single report has authStatus "0"; the removal adds a second one with
    // "2", and the auth info is gone from App().
    EXPECT_EQ(reports[0].authStatus, "0");

    Pull();
    Run();
    reports = sim->State().CardSide().Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].basePath, "/ext1");
    EXPECT_EQ(reports[1].authStatus, "2") << "the removal is reported";
    EXPECT_FALSE(Logged("Failed to unauthenticate VarolanCard."));
    EXPECT_EQ(Auth(), nullptr);
}

TEST_F(Insertion, RemovalDropsEveryPerCardObjectAndReloadsTheSettings) {
    Insert(MakeCard());
    Run();
    ASSERT_NE(Session(), nullptr);
    // Weak pointers watch the per-card objects without keeping them alive, so expired() shows
    // whether removal really released them.
    std::weak_ptr<TVarolanCard> card = CurrentCard();
    std::weak_ptr<TCardSession> session = Session();
    std::weak_ptr<TCardInfo> info = Info();
    std::weak_ptr<TFat> fat = card.lock()->cardFat().get();
    // An in-memory change to serverURL; loading the settings again on removal puts back the
    // deployment's value, HttpsURL() from SetUp.
    App().serverURL.set("https://edited.example/lbs");  // a live edit, not in the file

    Pull();
    Run();
    EXPECT_TRUE(card.expired());
    EXPECT_TRUE(session.expired());
    EXPECT_TRUE(info.expired());
    EXPECT_TRUE(fat.expired()) << "the directory goes with its card";
    EXPECT_EQ(Inserted(), nullptr) << "the card's identity went with it";
    EXPECT_FALSE(App().cardInserted);
    EXPECT_FALSE(client->connected);
    EXPECT_EQ(App().serverURL.get(), sim->HttpsURL()) << "LoadSettings ran";
    const int removed = LogIndex("Card removed.");
    EXPECT_GE(removed, 0);
    // The prompt goes to the status bar and the short status but never into the log.
    EXPECT_FALSE(Logged("Insert VarolanCard.")) << "shown, not logged";
    EXPECT_EQ(ui.statusBar, "Insert VarolanCard.");
    EXPECT_EQ(ui.shortStatus, "Insert VarolanCard");
    EXPECT_EQ(ui.autoRenewTime, "...");
}

}  // namespace
}  // namespace varolan::test
