// Card session, card info, session check, directory and status-log uploads.
#include <cmath>

#include "ServerTestFixture.h"
#include "cardfs/TFat.h"
#include "common/ByteConv.h"
#include "server/ReplyRules.h"
#include "server/TCardInfo.h"

namespace varolan::test {
namespace {

// Joins fields with kFieldSeparator, placed between fields only; for example {"a", "b"} gives a,
// separator, b, and a single field gets no separator.
std::string Fields(std::initializer_list<std::string> fields) {
    std::string out;
    bool first = true;
    for (const auto& f : fields) {
        if (!first)
            out += kFieldSeparator;
        out += f;
        first = false;
    }
    return out;
}

TEST_F(ServerTest, CardSessionSendsTheSixFieldsInOrderAndOpensASession) {
    // The space inside the card serial is removed before sending, and the issuer and CMC byte
    // codes are sent as uppercase hex: bytes 00 AB become "00AB" and 7F becomes "7F".
    auto session = client->getCardSession("A1234 56789", Bytes("\x00\xAB", 2), "\x7F", 8081);
    ASSERT_TRUE(session);
    auto request = sim->State().RequestsTo("/sc/startsession").at(0);
    ASSERT_EQ(request.params.size(), 6u);
    const char* names[] = {"CardSN",          "CardIssuerCode", "CardCMCCode",
                           "Tambel3HTTPPort", "TambelVersion",  "Time"};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(request.params[i].first, names[i]);
    EXPECT_EQ(request.params[0].second, "A123456789");
    EXPECT_EQ(request.params[1].second, std::string("00AB"));
    EXPECT_EQ(request.params[2].second, "7F");
    EXPECT_EQ(request.params[3].second, "8081");
    EXPECT_EQ(request.params[4].second, "4.0.20");
    // The Time field must lie within 1/24 of SystemNow().
    EXPECT_LT(std::fabs(std::stod(request.params[5].second) - SystemNow()), 1.0 / 24);
    // Starting a session sends no SID in the target.
    EXPECT_TRUE(request.target.find("SID") == std::string::npos);
    auto sessions = sim->State().Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(session->sessionID, sessions[0].sessionID);
    EXPECT_EQ(session->serverName, "servicesim");
    EXPECT_TRUE(session->newSession);
    // A session opened by the simulator comes back with both newSession and reuseSocket true.
    EXPECT_TRUE(session->reuseSocket);
    EXPECT_GT(session->gmtTime, 40000);
}

// Replies need at least four fields. A fifth field sets newSession only for "TRUE" in any case or
// "1" ("yes" is false); a sixth field of "0" turns reuseSocket off, while a missing field or
// "True" leaves it on. Any case of an "error" prefix is reported verbatim, and three fields or an
// empty reply are invalid.
TEST_F(ServerTest, CardSessionReplyTable) {
    struct Case {
        std::string reply;
        bool made;
        bool newSession, reuseSocket;
        std::string message;
    } cases[] = {
        {Fields({"S1", "45000.5", "45000.25", "srv"}), true, false, true, ""},
        {Fields({"S1", "45000.5", "45000.25", "srv", "TRUE"}), true, true, true, ""},
        {Fields({"S1", "45000.5", "45000.25", "srv", "1"}), true, true, true, ""},
        {Fields({"S1", "45000.5", "45000.25", "srv", "yes"}), true, false, true, ""},
        {Fields({"S1", "45000.5", "45000.25", "srv", "true", "0"}), true, true, false, ""},
        {Fields({"S1", "45000.5", "45000.25", "srv", "", "True", "extra"}), true, false, true, ""},
        {Fields({"", "1", "2", ""}), true, false, true, ""},  // returned; callers reject it
        {"eRRor: card unknown", false, false, false,
         "E:Server returned: eRRor: card unknown for card session."},
        {Fields({"S1", "1", "2"}), false, false, false,
         "E:Server returned empty or invalid response for card session."},
        {"", false, false, false, "E:Server returned empty or invalid response for card session."},
    };
    for (const Case& c : cases) {
        sim->State().ScriptReply("/sc/startsession", c.reply);
        auto session = client->getCardSession("A1", "", "", 1);
        auto messages = DrainMessages();
        EXPECT_EQ(session != nullptr, c.made) << c.reply;
        if (session) {
            EXPECT_EQ(session->newSession, c.newSession) << c.reply;
            EXPECT_EQ(session->reuseSocket, c.reuseSocket) << c.reply;
        }
        EXPECT_EQ(messages, c.message.empty() ? std::vector<std::string>{}
                                              : std::vector<std::string>{c.message});
    }
    // A comma decimal or a non-numeric time field throws ConvertError instead of returning null
    // with a message.
    sim->State().ScriptReply("/sc/startsession", Fields({"S1", "45000,5", "1", "srv"}));
    EXPECT_THROW(client->getCardSession("A1", "", "", 1), ConvertError);
    sim->State().ScriptReply("/sc/startsession", Fields({"S1", "1", "x", "srv"}));
    EXPECT_THROW(client->getCardSession("A1", "", "", 1), ConvertError);
}

// Builds a cardinfo reply in which the four flag fields all hold bools and field 8 holds the file
// types; resize(count) truncates it to test short replies, so 13 drops the final "bye".
std::string InfoReply(const std::string& bools, const std::string& types, size_t count = 14) {
    std::vector<std::string> f = {"Active", "AG7", "Ann",       "Agent", bools, bools, "https://m",
                                  bools,    types, "<b>hi</b>", bools,   "a@b", "std", "bye"};
    f.resize(count);
    std::string out;
    for (size_t i = 0; i < f.size(); ++i)
        out += (i ? std::string(1, kFieldSeparator) : "") + f[i];
    return out;
}

// The file type list "1", "x", "-4", "17" parses to {1, 17}, dropping the non-number and the
// negative value. A flag is true for any nonzero integer such as -1 or 2 and for "true", and false
// for "0", "", "FALSE" and "maybe".
TEST_F(ServerTest, CardInfoReplyTable) {
    const std::string types = std::string("1") + kRecordSeparator + "x" + kRecordSeparator + "-4" +
                              kRecordSeparator + "17";
    struct Case {
        std::string reply;
        bool made;
        bool flag;
        std::string message;
    } cases[] = {
        {InfoReply("-1", types), true, true, ""},
        {InfoReply("2", types), true, true, ""},
        {InfoReply("0", types), true, false, ""},
        {InfoReply("", types), true, false, ""},
        {InfoReply("true", types), true, true, ""},
        {InfoReply("FALSE", types), true, false, ""},
        {InfoReply("maybe", types), true, false, ""},
        {InfoReply("1", types, 13), false, false,
         "E:Server returned empty or invalid response for card info."},
        {"ServerError: no such card", false, false,
         "E:Server returned: ServerError: no such card for card info."},
        // Only the exact case is a server error; this one is just too short.
        {"servererror: no such card", false, false,
         "E:Server returned empty or invalid response for card info."},
    };
    for (const Case& c : cases) {
        sim->State().ScriptReply("/sc/cardinfo", c.reply);
        auto info = client->getCardInfo("S1");
        auto messages = DrainMessages();
        ASSERT_EQ(info != nullptr, c.made) << c.reply;
        if (info) {
            EXPECT_EQ(info->clearCard, c.flag) << c.reply;
            EXPECT_EQ(info->mlsLogin, c.flag);
            EXPECT_EQ(info->forcedUniqueID, c.flag);
            EXPECT_EQ(info->auth, c.flag);
            EXPECT_EQ(info->uploadFileTypes, (TCardFileTypes{1, 17}));
            EXPECT_EQ(info->status, "Active");
            EXPECT_EQ(info->mlsLoginURL, "https://m");
            EXPECT_EQ(info->html, "<b>hi</b>");
            EXPECT_EQ(info->terminationMessage, "bye");
            EXPECT_EQ(info->error, "");
        }
        EXPECT_EQ(messages, c.message.empty() ? std::vector<std::string>{}
                                              : std::vector<std::string>{c.message});
    }
}

// The values come from the simulator's card record for the session's serial; an unknown session ID
// yields nullptr.
TEST_F(ServerTest, CardInfoComesFromTheCardOfTheSession) {
    sim::CardRecord card;
    card.status = "Terminated";
    card.auth = "1";
    card.uploadFileTypes = std::string("3") + kRecordSeparator + "9";
    sim->State().SetCard("B987654321", card);
    auto session = client->getCardSession("B987654321", "", "", 1);
    ASSERT_TRUE(session);
    auto info = client->getCardInfo(session->sessionID);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status, "Terminated");
    EXPECT_TRUE(info->auth);
    EXPECT_EQ(info->uploadFileTypes, (TCardFileTypes{3, 9}));
    EXPECT_EQ(client->getCardInfo("unknown"), nullptr);
}

// A reply starting with "Valid" counts as a valid session, while lowercase "valid" does not;
// neither outcome logs a message.
TEST_F(ServerTest, CheckCardSession) {
    auto session = client->getCardSession("A123456789", "", "", 1);
    ASSERT_TRUE(session);
    EXPECT_TRUE(client->checkCardSession(session->sessionID));
    sim->State().InvalidateSession(session->sessionID);
    EXPECT_FALSE(client->checkCardSession(session->sessionID));
    sim->State().ScriptReply("/sc/checksession", "Valid until noon");
    EXPECT_TRUE(client->checkCardSession("any"));
    sim->State().ScriptReply("/sc/checksession", "valid");
    EXPECT_FALSE(client->checkCardSession("any"));
    EXPECT_TRUE(DrainMessages().empty());
}

// In the expected image, the four header bytes are 40 20 0F 06; the entry packs zone 1 and sector
// 2 into 0x12 and file type 73 into 0x49; the empty entry is FF FF.
TEST_F(ServerTest, UploadFat) {
    auto session = client->getCardSession("A123456789", "", "", 1);
    ASSERT_TRUE(session);
    TFat fat;
    fat.endOfDirectoryZoneOffset = 0x40;
    fat.bytesPerSector = 0x20;
    fat.zoneInfo = 0x0F;
    fat.lastFileInUseOffset = 0x06;
    fat.entries.push_back(std::make_unique<TFatEntry>());
    fat.entries.back()->fileType = 73;
    fat.entries.back()->zone = 1;
    fat.entries.back()->sector = 2;
    fat.entries.push_back(std::make_unique<TFatEntry>());  // empty: FF FF
    const Bytes image = fat.toString();
    ASSERT_EQ(BytesToHex(image), "40200F061249FFFF");
    struct Case {
        std::optional<Bytes> fat;
        int pageSize;
        bool ok;
        std::string message;
    } cases[] = {
        {image, 0, false, "E:Missing page size for send card files directory function."},
        {image, -1, false, "E:Missing page size for send card files directory function."},
        {std::nullopt, 64, false, "E:Missing directory for send card files directory function."},
        {image, 64, true, ""},
    };
    // Records are cleared on every pass so that each case counts only its own request; the
    // rejected cases fail before anything is sent.
    for (const Case& c : cases) {
        sim->State().ClearRecords();
        EXPECT_EQ(client->uploadFAT(c.fat, c.pageSize, session->sessionID), c.ok);
        EXPECT_EQ(sim->State().Requests().size(), c.ok ? 1u : 0u);
        auto messages = DrainMessages();
        EXPECT_EQ(messages, c.message.empty() ? std::vector<std::string>{}
                                              : std::vector<std::string>{c.message});
    }
    // The simulator stores the page size together with the raw directory bytes under the session
    // ID.
    auto stored = sim->State().Directories().at(session->sessionID);
    EXPECT_EQ(stored, std::make_pair(64, image));
    auto request = sim->State().RequestsTo("/sc/uploadfat").back();
    // The body is form-encoded with the FAT as hex, and the SID travels in the query under the
    // /lbs base path.
    EXPECT_EQ(request.body, "PageSize=64&FAT=40200F061249FFFF");
    EXPECT_EQ(request.target, "/lbs/sc/uploadfat?SID=" + session->sessionID);
    // An unknown session gets the server's error reply, which is reported verbatim.
    EXPECT_FALSE(client->uploadFAT(image, 64, "unknown"));
    EXPECT_EQ(DrainMessages(), std::vector<std::string>{
                                   "E:Server returned: Error: invalid session for send card files "
                                   "directory."});
}

// Each log line is sent terminated by CR LF. A scripted "Success!" reply is also accepted, while
// "Refused" fails and is reported together with the reply text.
TEST_F(ServerTest, SendStatusLog) {
    EXPECT_TRUE(client->sendStatusLog({"line one", "line two"}));
    EXPECT_EQ(sim->State().Logs(), std::vector<std::string>{"line one\r\nline two\r\n"});
    sim->State().ScriptReply("/sc/diag/", "Success!");
    EXPECT_TRUE(client->sendStatusLog({"x"}));
    sim->State().ScriptReply("/sc/diag/", "Refused");
    EXPECT_FALSE(client->sendStatusLog({"x"}));
    EXPECT_EQ(DrainMessages(),
              std::vector<std::string>{"E:Failed to upload status log. Server returned: Refused"});
}

}  // namespace
}  // namespace varolan::test
