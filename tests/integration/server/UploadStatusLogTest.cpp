// Uploading the status log from the menu.
#include "ServerTestFixture.h"
#include "app/UploadStatusLog.h"
#include "runtime/StatusLog.h"
#include "support/FakeUi.h"
#include "support/TestInsertedCard.h"

namespace varolan::test {
namespace {

class UploadStatusLogTest : public ServerTest {
  protected:
    // Counts its own calls before handing over to client->connect(), so a test can tell whether
    // the upload went through this function: once when the user types the serial, not at all when
    // a card is inserted and the client is already connected.
    ConnectFunction connect = [this] {
        ++connectCalls;
        return client->connect();
    };
    int connectCalls = 0;
    // Records every input box, dialog and status-bar text, and answers input boxes from
    // inputAnswers in order.
    FakeUi ui;
};

TEST_F(UploadStatusLogTest, WithoutACardTheUserTypesTheSerialNumberAndTheLogIsSent) {
    App().statusLog.Add("first line");
    // Each answer is {accepted, text}. This one accepts the box with a serial, so the log gets a
    // line naming that serial.
    ui.inputAnswers.push_back({true, "A123456789"});
    mmiSendStatusLogClick(ui, connect);
    EXPECT_EQ(connectCalls, 1);
    ASSERT_EQ(ui.inputBoxes.size(), 1u);
    EXPECT_EQ(ui.inputBoxes[0],
              std::make_pair(std::string("Upload Status Log"), std::string("Enter card SN:")));
    auto logs = sim->State().Logs();
    ASSERT_EQ(logs.size(), 1u);
    // rfind at position 0 only matches at the start, so the earlier status-log line must come
    // first in the upload. The serial line comes later, after a prefix that ends in ": ".
    EXPECT_EQ(logs[0].rfind("first line\r\n", 0), 0u);
    EXPECT_NE(logs[0].find(": CardSN Entered by user: A123456789\r\n"), std::string::npos);
    EXPECT_EQ(ui.statusBar, "CardSN Entered by user: A123456789");
    ASSERT_EQ(ui.dialogs.size(), 1u);
    EXPECT_EQ(ui.dialogs[0].msg, "Status log uploaded successfully.");
    EXPECT_EQ(ui.dialogs[0].caption, "Status log uploaded");
    EXPECT_EQ(ui.dialogs[0].type, TMsgDlgType::mtInformation);
    EXPECT_EQ(Only(DrainMessages(), "S:Status log"),
              std::vector<std::string>{"S:Status log uploaded successfully."});
}

TEST_F(UploadStatusLogTest, WithACardInsertedNoQuestionIsAsked) {
    PublishTestCard(nullptr, {.cardSN = "A123456789"});
    ASSERT_TRUE(client->connect());
    // The third argument is the silent flag. The card already gives the serial, and the client was
    // connected beforehand, so the counted connect is never used.
    EXPECT_TRUE(uploadStatusLog(ui, connect, true));
    EXPECT_EQ(connectCalls, 0);
    EXPECT_TRUE(ui.inputBoxes.empty());
    EXPECT_EQ(sim->State().Logs().size(), 1u);
}

TEST_F(UploadStatusLogTest, CancellingTheInputBoxSendsNothing) {
    // A rejected box stops the upload before anything is posted. The only trace is one status
    // message.
    ui.inputAnswers.push_back({false, ""});
    mmiSendStatusLogClick(ui, connect);
    EXPECT_TRUE(sim->State().Logs().empty());
    EXPECT_TRUE(ui.dialogs.empty());
    EXPECT_EQ(Only(DrainMessages(), "S:Status log"),
              std::vector<std::string>{"S:Status log upload aborted by user."});
}

TEST_F(UploadStatusLogTest, WithoutNetworkTheNotConnectedMessagePopsUp) {
    ASSERT_TRUE(sim->SetRefusing(true));
    // With the connection refused and the retry dialog cancelled, connecting fails. The user gets
    // the "Not connected" text as a pop-up.
    prompt->Script({TryAgainAnswer::Cancel});
    mmiSendStatusLogClick(ui, connect);
    EXPECT_TRUE(ui.dialogs.empty());
    auto errors = Only(DrainMessages(), "E:Failed to upload");
    EXPECT_EQ(errors, std::vector<std::string>{"E:Failed to upload status log. Not connected. Copy "
                                               "and paste the status log into an email.|popup"});
}

TEST_F(UploadStatusLogTest, AServerRefusalIsReportedTwice) {
    PublishTestCard(nullptr, {.cardSN = "A123456789"});
    ASSERT_TRUE(client->connect());
    // The count 2 covers both uploads in this test: the click here and the silent call below.
    sim->State().ScriptReply("/sc/diag/", "Disk full", 2);
    mmiSendStatusLogClick(ui, connect);
    EXPECT_TRUE(ui.dialogs.empty());
    EXPECT_EQ(Only(DrainMessages(), "E:Failed to upload"),
              (std::vector<std::string>{"E:Failed to upload status log. Server returned: Disk full",
                                        "E:Failed to upload status log.|popup"}));
    // The silent call returns false and logs the same two lines as the click, but the second one
    // has no "|popup" suffix.
    EXPECT_FALSE(uploadStatusLog(ui, connect, true));
    // Silent: the same two messages, no pop-up.
    EXPECT_EQ(Only(DrainMessages(), "E:Failed to upload"),
              (std::vector<std::string>{"E:Failed to upload status log. Server returned: Disk full",
                                        "E:Failed to upload status log."}));
}

}  // namespace
}  // namespace varolan::test
