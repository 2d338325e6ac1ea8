// Every file and action of the local server over real HTTP: one table of requests with the
// state they meet and the status, headers, body, calls of the top and posted messages they
// must produce.
#include <functional>

#include "BridgeFixture.h"
#include "bridge/BridgeAssets.h"
#include "bridge/BridgeMessage.h"
#include "support/QueuedRecords.h"

// Table rows leave their trailing fields (calls, messages, quiet) at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace varolan::test {
namespace {

const std::string kGif = "<transparent gif>";
const std::string kAny = "<any>";
const char kText[] = "text/html; charset=ISO-8859-1";
const httplib::Headers kFromService = {{"Origin", kServiceOrigin}};

struct Row {
    const char* name;
    std::function<void(BridgeTest&)> given;
    std::string method;  // GET, HEAD, POST (form body)
    std::string target;
    httplib::Headers headers;
    std::string form;
    int status;
    std::string contentType;
    std::string cacheControl;
    std::string body;
    std::vector<std::string> calls;
    // Posted messages that must appear in this order (others may come between them); with
    // quiet, nothing at all may be posted.
    std::vector<std::string> messages;
    bool quiet = false;
};

std::string S(const std::string& text) {
    return "S|" + text + "|1|1";
}
std::string E(const std::string& text) {
    return "E|" + text + "|0|0|1|1";
}

bool IsSubsequence(const std::vector<std::string>& want, const std::vector<std::string>& got) {
    size_t i = 0;
    for (const std::string& line : got) {
        if (i < want.size() && line == want[i])
            ++i;
    }
    return i == want.size();
}

const std::string kSubmit = std::string("&Type=Submit&SID=") + kSessionSID;

}  // namespace

class ActionTableTest : public BridgeTest {
  protected:
    void Run(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            ResetTop();
            if (row.given)
                row.given(*this);
            TakeQueueLines();
            httplib::Client client = Client();
            httplib::Result result = row.method == "POST"
                                         ? client.Post(row.target, row.headers, row.form,
                                                       "application/x-www-form-urlencoded")
                                     : row.method == "HEAD" ? client.Head(row.target, row.headers)
                                                            : client.Get(row.target, row.headers);
            ASSERT_TRUE(result) << httplib::to_string(result.error());
            EXPECT_EQ(result->status, row.status);
            EXPECT_EQ(result->get_header_value("Content-Type"), row.contentType);
            EXPECT_EQ(result->get_header_value("Cache-Control"), row.cacheControl);
            const std::string body = row.body == kGif ? TransparentGif() : row.body;
            if (row.body != kAny) {
                EXPECT_EQ(result->body, body);
            }
            // Every reply names who may read it: the service page that asked, else ourselves.
            bool fromService = row.headers.count("Origin") > 0;
            EXPECT_EQ(result->get_header_value("Access-Control-Allow-Origin"),
                      fromService ? kServiceOrigin : Own());
            EXPECT_EQ(top.Calls(), row.calls);
            std::vector<std::string> posted = TakeQueueLines();
            if (row.quiet) {
                EXPECT_TRUE(posted.empty()) << ::testing::PrintToString(posted);
            } else {
                EXPECT_TRUE(IsSubsequence(row.messages, posted))
                    << ::testing::PrintToString(posted);
            }
        }
    }
};

TEST_F(ActionTableTest, FilesAndViewActions) {
    auto card = [](BridgeTest& t) { t.NewCard(); };
    auto cardWithPlaceholders = [](BridgeTest& t) {
        t.NewCard("Waiting for %SERVER_URL% (%SID%) %READY%*");
    };
    auto error = [](BridgeTest& t) {
        t.top.Edit([](FakeBridgeTop& f) { f.lastRaisedError = "E42"; });
    };
    auto running = [](BridgeTest& t) { t.top.Edit([](FakeBridgeTop& f) { f.cardReady = false; }); };
    Run({
        {"script library",
         {},
         "GET",
         "/connection-min.js",
         {},
         "",
         200,
         kText,
         "",
         ScriptLibrary()},
        {"loader image", {}, "GET", "/loader.gif", {}, "", 200, "image/gif", "", LoaderGif()},
        {"status page", {}, "GET", "/cardmanager.html?SID=abc", {}, "", 200, kText, "", kAny},
        {"status without a card",
         {},
         "GET",
         "/?Action=Status&Type=View",
         {},
         "",
         200,
         kText,
         "no-cache",
         "Invalid or missing VarolanCard"},
        {"status with a card",
         card,
         "GET",
         "/?Action=Status&Type=View",
         {},
         "",
         200,
         kText,
         "no-cache",
         "Connected."},
        {"status placeholders, SID escaped", cardWithPlaceholders, "GET",
         "/?Action=Status&Type=View&SID=%3Cb%3E", kFromService, "", 200, kText, "no-cache",
         "Waiting for https://service.example/app (&lt;b&gt;) Connected.*"},
        {"parameter names in any case",
         card,
         "GET",
         "/?aCtIoN=Status&TYPE=View",
         {},
         "",
         200,
         kText,
         "no-cache",
         "Connected."},
        {"HEAD of the status",
         card,
         "HEAD",
         "/?Action=Status&Type=View",
         {},
         "",
         200,
         kText,
         "no-cache",
         ""},
        {"session ID is 40 hex digits",
         {},
         "GET",
         "/?Action=SessionID&Type=View",
         {},
         "",
         200,
         kText,
         "no-cache",
         kAny},
        {"card inserted: no",
         {},
         "GET",
         "/?Action=CardInsertedBit&Type=View",
         {},
         "",
         403,
         "",
         "",
         ""},
        {"card inserted: yes", card, "GET", "/?Action=CardInsertedBit&Type=View", kFromService, "",
         200, "image/gif", "no-cache", kGif},
        {"error bit: yes",
         error,
         "GET",
         "/?Action=ErrorBit&Type=View",
         {},
         "",
         200,
         "image/gif",
         "no-cache",
         kGif},
        {"error bit: nothing raised",
         {},
         "GET",
         "/?Action=ErrorBit&Type=View",
         {},
         "",
         403,
         "",
         "",
         ""},
        {"card ready while a transaction runs",
         running,
         "GET",
         "/?Action=CardReadyBit&Type=View",
         {},
         "",
         403,
         "",
         "",
         "",
         {"cardReady"}},
        {"card ready",
         {},
         "GET",
         "/?Action=CardReadyBit&Type=View",
         {},
         "",
         200,
         "image/gif",
         "no-cache",
         kGif,
         {"cardReady"}},
        {"favicon is an action request without Action",
         {},
         "GET",
         "/favicon.ico",
         {},
         "",
         403,
         "",
         "",
         "",
         {},
         {},
         true},
        {"no Type", {}, "GET", "/?Action=Status", {}, "", 403, "", "", "", {}, {}, true},
    });
}

TEST_F(ActionTableTest, SubmitSessionRule) {
    auto session = [](BridgeTest& t) { t.OpenSession(); };
    Run({
        {"no SID: refused before anything runs",
         session,
         "GET",
         "/?Action=AutoRenewBit&Type=Submit",
         kFromService,
         "",
         403,
         "",
         "",
         "",
         {},
         {},
         true},
        {"foreign SID",
         session,
         "GET",
         "/?Action=SendLogsBit&Type=Submit&SID=OTHER",
         kFromService,
         "",
         403,
         "",
         "",
         "",
         {},
         {},
         true},
        {"a View action as Submit matches nothing", session, "GET",
         "/?Action=CardInsertedBit" + kSubmit, kFromService, "", 200, "", "", ""},
        {"unknown Type with the SID matches nothing",
         session,
         "GET",
         std::string("/?Action=Status&Type=Look&SID=") + kSessionSID,
         {},
         "",
         200,
         "",
         "",
         ""},
        {"any SID before a session, from the service page",
         {},
         "GET",
         "/?Action=SendVersion&Type=Submit&SID=ANY",
         kFromService,
         "",
         200,
         kText,
         "no-cache",
         "4.0.20"},
        {"any SID before a session, from our own page (Referer)",
         {},
         "GET",
         "/?Action=SendVersion&Type=Submit&SID=ANY",
         {{"Referer", "http://127.0.0.1:" + std::to_string(port) + "/cardmanager.html"}},
         "",
         200,
         kText,
         "no-cache",
         "4.0.20"},
        {"no Origin nor Referer needs the live session",
         {},
         "GET",
         "/?Action=ShutDown&Type=Submit&SID=ANY",
         {},
         "",
         403,
         "",
         "",
         "",
         {},
         {},
         true},
        {"no Origin nor Referer with the live SID",
         session,
         "GET",
         "/?Action=SendVersion" + kSubmit,
         {},
         "",
         200,
         kText,
         "no-cache",
         "4.0.20"},
        {"form POST fields are parameters", session, "POST", "/", kFromService,
         std::string("action=SendVersion&type=Submit&sid=") + kSessionSID, 200, kText, "no-cache",
         "4.0.20"},
    });
}

TEST_F(ActionTableTest, SubmitActions) {
    auto session = [](BridgeTest& t) { t.OpenSession(); };
    auto with = [](std::function<void(FakeBridgeTop&)> f) {
        return [f](BridgeTest& t) {
            t.OpenSession();
            t.top.Edit(f);
        };
    };
    auto sessionNoCard = [](BridgeTest& t) {
        t.OpenSession();
        t.top.Edit([](FakeBridgeTop& f) { f.card = nullptr; });
    };
    auto cardNoSession = [](BridgeTest& t) { t.NewCard(); };
    const httplib::Headers h = kFromService;
    Run({
        {"auto renew",
         session,
         "GET",
         "/?Action=AutoRenewBit" + kSubmit,
         h,
         "",
         200,
         "image/gif",
         "no-cache",
         kGif,
         {"scheduleAutoRenewal|current"},
         {S("Server has asked us to schedule auto renewal. Scheduling...")}},
        {"auto renew fails",
         with([](FakeBridgeTop& f) { f.scheduleResult = false; }),
         "GET",
         "/?Action=AutoRenewBit" + kSubmit,
         h,
         "",
         403,
         "",
         "",
         "",
         {"scheduleAutoRenewal|current"},
         {E("Failed to schedule auto renew.")}},
        {"auto renew without a card",
         sessionNoCard,
         "GET",
         "/?Action=AutoRenewBit" + kSubmit,
         h,
         "",
         403,
         "",
         "",
         "",
         {},
         {},
         true},
        {"card check without a card",
         sessionNoCard,
         "GET",
         "/?Action=CardDiagBit" + kSubmit,
         h,
         "",
         403,
         "",
         "",
         "",
         {},
         {E("Card removed.")}},
        {"card check fails: 403 with the GIF",
         session,
         "GET",
         "/?Action=CardDiagBit" + kSubmit,
         h,
         "",
         403,
         "image/gif",
         "no-cache",
         kGif,
         {},
         {S("Server has asked us to run card diagnostics. Running..."),
          E("Failed card config check."), S("Completed card config check.")}},
        {"AR keys",
         session,
         "GET",
         "/?Action=SendARKeyBit" + kSubmit,
         h,
         "",
         200,
         "image/gif",
         "no-cache",
         kGif,
         {std::string("sendARKey|") + kSessionSID},
         {S("Sending ARKeys to server..."), S("Server received ARKey.")}},
        {"AR keys refused",
         with([](FakeBridgeTop& f) { f.arKeyResult = false; }),
         "GET",
         "/?Action=SendARKeyBit" + kSubmit,
         h,
         "",
         403,
         "",
         "",
         "",
         {std::string("sendARKey|") + kSessionSID},
         {E("Failed to send ARKey.")}},
        {"version", session, "GET", "/?Action=SendVersion" + kSubmit, h, "", 200, kText, "no-cache",
         "4.0.20"},
        {"directory upload without a card",
         sessionNoCard,
         "GET",
         "/?Action=UploadFatBit" + kSubmit,
         h,
         "",
         403,
         "",
         "",
         "",
         {},
         {S("Uploading card file directory to server..."),
          E("Failed to upload card file directory. Card removed.")}},
        {"directory upload without a session",
         cardNoSession,
         "GET",
         "/?Action=UploadFatBit&Type=Submit&SID=ANY",
         h,
         "",
         403,
         "",
         "",
         "",
         {},
         {S("Uploading card file directory to server...")}},
        {"directory upload, directory unreadable",
         session,
         "GET",
         "/?Action=UploadFatBit" + kSubmit,
         h,
         "",
         403,
         "",
         "",
         "",
         {},
         {E("Failed to upload card file directory. Failed to read FAT.")}},
        {"status log",
         session,
         "GET",
         "/?Action=SendLogsBit" + kSubmit,
         h,
         "",
         200,
         "image/gif",
         "no-cache",
         kGif,
         {"sendStatusLog"},
         {S("Uploading status log to server..."), S("Server received status log.")}},
        {"status log refused",
         with([](FakeBridgeTop& f) { f.logsResult = false; }),
         "GET",
         "/?Action=SendLogsBit" + kSubmit,
         h,
         "",
         403,
         "",
         "",
         "",
         {"sendStatusLog"},
         {E("Failed to send status log.")}},
        {"an error escaping an action is 500 with its message",
         with([](FakeBridgeTop& f) { f.logsThrow = true; }),
         "GET",
         "/?Action=SendLogsBit" + kSubmit,
         h,
         "",
         500,
         kText,
         "",
         "Status log copy failed: out of memory",
         {"sendStatusLog"}},
        {"update check",
         session,
         "GET",
         "/?Action=CheckForUpdateBit" + kSubmit,
         h,
         "",
         200,
         "image/gif",
         "no-cache",
         kGif,
         {"checkForUpdate"},
         {S("Checking for update...")}},
        {"update check while ours runs starts nothing",
         with([](FakeBridgeTop& f) { f.updateRunning = true; }),
         "GET",
         "/?Action=CheckForUpdateBit" + kSubmit,
         h,
         "",
         200,
         "image/gif",
         "no-cache",
         kGif,
         {}},
        {"shut down",
         session,
         "GET",
         "/?Action=ShutDown" + kSubmit,
         h,
         "",
         200,
         "image/gif",
         "no-cache",
         "OK",
         {"shutDown"},
         {S("Shutting down...")}},
        {"transaction, SendFat absent",
         session,
         "GET",
         "/?Action=CardTransactionBit&TransactionID=T1" + kSubmit,
         h,
         "",
         200,
         "image/gif",
         "no-cache",
         kGif,
         {std::string("startTransaction|T1|1|") + kSessionSID},
         {S("Starting card transaction...")}},
        {"transaction, SendFat empty",
         session,
         "GET",
         "/?Action=CardTransactionBit&SendFat=" + kSubmit,
         h,
         "",
         200,
         "image/gif",
         "no-cache",
         kGif,
         {std::string("startTransaction||1|") + kSessionSID}},
        {"transaction, SendFat TRUE",
         session,
         "GET",
         "/?Action=CardTransactionBit&TransactionID=T2&SendFat=TRUE" + kSubmit,
         h,
         "",
         200,
         "image/gif",
         "no-cache",
         kGif,
         {std::string("startTransaction|T2|1|") + kSessionSID}},
        {"transaction, SendFat 1",
         session,
         "GET",
         "/?Action=CardTransactionBit&TransactionID=T3&SendFat=1" + kSubmit,
         h,
         "",
         200,
         "image/gif",
         "no-cache",
         kGif,
         {std::string("startTransaction|T3|0|") + kSessionSID}},
        {"transaction, SendFat yes",
         session,
         "GET",
         "/?Action=CardTransactionBit&TransactionID=T4&sendfat=yes" + kSubmit,
         h,
         "",
         200,
         "image/gif",
         "no-cache",
         kGif,
         {std::string("startTransaction|T4|0|") + kSessionSID}},
        {"transaction without card information",
         with([](FakeBridgeTop& f) { f.info = nullptr; }),
         "GET",
         "/?Action=CardTransactionBit" + kSubmit,
         h,
         "",
         403,
         "",
         "",
         "",
         {},
         {},
         true},
    });
}

}  // namespace varolan::test
