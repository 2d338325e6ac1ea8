// Every file and action of the local server over real HTTP: one table of requests with the
// state they meet and the status, headers, body, calls of the top and posted messages they
// must produce.
#include <functional>

#include "BridgeFixture.h"
#include "bridge/BridgeAssets.h"
#include "bridge/BridgeMessage.h"
#include "cardfs/FatImage.h"
#include "cardfs/TFat.h"
#include "support/QueuedRecords.h"

namespace varolan::test {
namespace {

// Run swaps a reply body of kGif for TransparentGif() before comparing, and skips the body check
// entirely for kAny.
const std::string kGif = "<transparent gif>";
const std::string kAny = "<any>";
// Content type of every text reply and of the script and status page files.
const char kText[] = "text/html; charset=ISO-8859-1";
const char kVersion[] = "4.0.20";
// Run counts any request carrying an Origin header as coming from the service page and then
// expects this origin echoed back.
const httplib::Headers kFromService = {{"Origin", kServiceOrigin}};

struct Request {
    std::string method;  // GET, HEAD, POST (form body)
    std::string target;
    httplib::Headers headers;
    std::string form;
};

Request Get(const std::string& target, const httplib::Headers& headers = {}) {
    return {"GET", target, headers, ""};
}
Request Head(const std::string& target) {
    return {"HEAD", target, {}, ""};
}
Request Post(const std::string& target, const httplib::Headers& headers, const std::string& form) {
    return {"POST", target, headers, form};
}

// An empty contentType or cacheControl expects the header to be absent, since httplib reads a
// missing header as an empty string.
struct Reply {
    int status;
    std::string contentType;
    std::string cacheControl;
    std::string body;  // kGif: the transparent GIF; kAny: not compared
};

// The reply forms: yes, no, text, nothing to do, and a file.
Reply Yes() {
    // Yes is a 200 with the GIF and no-cache; No is a bare 403; Nothing is a 200 with no type
    // headers and no body; File carries no Cache-Control.
    return {200, "image/gif", "no-cache", kGif};
}
Reply No() {
    return {403, "", "", ""};
}
Reply Text(const std::string& body) {
    return {200, kText, "no-cache", body};
}
Reply Nothing() {
    return {200, "", "", ""};
}
Reply File(const std::string& contentType, const std::string& body) {
    return {200, contentType, "", body};
}

// given runs before the request; calls must equal the top's recorded calls exactly and in order,
// while messages need only appear in order among the posted lines.
struct Row {
    const char* name;
    std::function<void(BridgeTest&)> given;
    Request request;
    Reply reply;
    std::vector<std::string> calls = {};
    // Posted messages that must appear in this order (others may come between them); with
    // quiet, nothing at all may be posted.
    std::vector<std::string> messages = {};
    bool quiet = false;
};

// The last fields of a row that must post nothing.
const std::vector<std::string> kNoCalls;
const std::vector<std::string> kNoMessages;
constexpr bool kQuiet = true;

// Posted status and error lines carry fixed trailing fields, so rows name only the text.
std::string S(const std::string& text) {
    return "S|" + text + "|1|1";
}
std::string E(const std::string& text) {
    return "E|" + text + "|0|0|1|1";
}

// Walks got once, advancing through want on each equal line: want {a, c} in got {a, b, c} reaches
// 2 and holds, while {c, a} stops at 1 and fails. An empty want always holds.
bool IsSubsequence(const std::vector<std::string>& want, const std::vector<std::string>& got) {
    size_t i = 0;
    for (const std::string& line : got) {
        if (i < want.size() && line == want[i])
            ++i;
    }
    return i == want.size();
}

// Query suffix that makes an action a Submit carrying the live session's SID.
const std::string kSubmit = std::string("&Type=Submit&SID=") + kSessionSID;

}  // namespace

class ActionTableTest : public BridgeTest {
  protected:
    void Run(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            // Each row starts from a reset fake top, then its setup, then a drain of the queue, so
            // only messages posted by the request itself are checked.
            ResetTop();
            if (row.given)
                row.given(*this);
            TakeQueueLines();
            httplib::Client client = Client();
            const Request& q = row.request;
            // POST sends the form as an urlencoded body; any method other than POST or HEAD is
            // sent as GET.
            httplib::Result result =
                q.method == "POST"
                    ? client.Post(q.target, q.headers, q.form, "application/x-www-form-urlencoded")
                : q.method == "HEAD" ? client.Head(q.target, q.headers)
                                     : client.Get(q.target, q.headers);
            // A failed connection returns from Run, so the rows after it are not run.
            ASSERT_TRUE(result) << httplib::to_string(result.error());
            const Reply& want = row.reply;
            EXPECT_EQ(result->status, want.status);
            EXPECT_EQ(result->get_header_value("Content-Type"), want.contentType);
            EXPECT_EQ(result->get_header_value("Cache-Control"), want.cacheControl);
            const std::string body = want.body == kGif ? TransparentGif() : want.body;
            if (want.body != kAny) {
                EXPECT_EQ(result->body, body);
            }
            // Every reply names who may read it: the service page that asked, else ourselves.
            bool fromService = q.headers.count("Origin") > 0;
            EXPECT_EQ(result->get_header_value("Access-Control-Allow-Origin"),
                      fromService ? kServiceOrigin : Own());
            // Calls are compared exactly, so an action that must run nothing has to match an empty
            // list.
            EXPECT_EQ(top.Calls(), row.calls);
            std::vector<std::string> posted = TakeQueueLines();
            // quiet demands an empty queue, whereas an empty messages list on its own accepts
            // anything posted.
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
    // Setups: a card, a card whose status text has placeholders, a raised error, and a ready check
    // that answers false.
    auto card = [](BridgeTest& t) { t.NewCard(); };
    auto cardWithPlaceholders = [](BridgeTest& t) {
        // The status row shows %SERVER_URL% becoming the service origin, %SID% the decoded and
        // HTML-escaped SID (%3Cb%3E to &lt;b&gt;), %READY% the ready text, and the trailing
        // asterisk left as is.
        t.NewCard("Waiting for %SERVER_URL% (%SID%) %READY%*");
    };
    auto error = [](BridgeTest& t) {
        t.top.Edit([](FakeBridgeTop& f) { f.lastRaisedError = "E42"; });
    };
    auto running = [](BridgeTest& t) {
        // With readyResult false the bit is refused, yet the cardReady call is still recorded.
        t.top.Edit([](FakeBridgeTop& f) { f.readyResult = false; });
    };
    const std::string status = "/?Action=Status&Type=View";
    // Rows without Action or without Type are refused with 403 and post nothing, favicon.ico
    // included; HEAD gets the status headers with an empty body.
    Run({
        {"script library", {}, Get("/connection-min.js"), File(kText, ScriptLibrary())},
        {"loader image", {}, Get("/loader.gif"), File("image/gif", LoaderGif())},
        {"status page", {}, Get("/cardmanager.html?SID=abc"), File(kText, kAny)},
        {"status without a card", {}, Get(status), Text("Invalid or missing VarolanCard")},
        {"status with a card", card, Get(status), Text("Connected.")},
        {"status placeholders, SID escaped", cardWithPlaceholders,
         Get(status + "&SID=%3Cb%3E", kFromService),
         Text("Waiting for https://service.example/app (&lt;b&gt;) Connected.*")},
        {"parameter names in any case", card, Get("/?aCtIoN=Status&TYPE=View"), Text("Connected.")},
        {"HEAD of the status", card, Head(status), Text("")},
        {"session ID is 40 hex digits", {}, Get("/?Action=SessionID&Type=View"), Text(kAny)},
        {"card inserted: no", {}, Get("/?Action=CardInsertedBit&Type=View"), No()},
        {"card inserted: yes", card, Get("/?Action=CardInsertedBit&Type=View", kFromService),
         Yes()},
        {"error bit: yes", error, Get("/?Action=ErrorBit&Type=View"), Yes()},
        {"error bit: nothing raised", {}, Get("/?Action=ErrorBit&Type=View"), No()},
        {"card ready while a transaction runs",
         running,
         Get("/?Action=CardReadyBit&Type=View"),
         No(),
         {"cardReady"}},
        {"card ready", {}, Get("/?Action=CardReadyBit&Type=View"), Yes(), {"cardReady"}},
        {"favicon is an action request without Action",
         {},
         Get("/favicon.ico"),
         No(),
         kNoCalls,
         kNoMessages,
         kQuiet},
        {"no Type", {}, Get("/?Action=Status"), No(), kNoCalls, kNoMessages, kQuiet},
    });
}

TEST_F(ActionTableTest, SubmitSessionRule) {
    auto session = [](BridgeTest& t) { t.OpenSession(); };
    // Our own page is recognised by a Referer pointing at this test server's port.
    const httplib::Headers ownPage = {
        {"Referer", "http://127.0.0.1:" + std::to_string(port) + "/cardmanager.html"}};
    // Without a session, any SID passes from the service Origin or from our own Referer, while a
    // request with neither needs the live SID. With a session, a missing or foreign SID is refused
    // before any call or message. A View action sent as Submit, or an unknown Type with the right
    // SID, replies 200 with nothing. POST form fields are read like the query, lower-case names
    // included.
    Run({
        {"no SID: refused before anything runs", session,
         Get("/?Action=AutoRenewBit&Type=Submit", kFromService), No(), kNoCalls, kNoMessages,
         kQuiet},
        {"foreign SID", session, Get("/?Action=SendLogsBit&Type=Submit&SID=OTHER", kFromService),
         No(), kNoCalls, kNoMessages, kQuiet},
        {"a View action as Submit matches nothing", session,
         Get("/?Action=CardInsertedBit" + kSubmit, kFromService), Nothing()},
        {"unknown Type with the SID matches nothing", session,
         Get(std::string("/?Action=Status&Type=Look&SID=") + kSessionSID), Nothing()},
        {"any SID before a session, from the service page",
         {},
         Get("/?Action=SendVersion&Type=Submit&SID=ANY", kFromService),
         Text(kVersion)},
        {"any SID before a session, from our own page (Referer)",
         {},
         Get("/?Action=SendVersion&Type=Submit&SID=ANY", ownPage),
         Text(kVersion)},
        {"no Origin nor Referer needs the live session",
         {},
         Get("/?Action=ShutDown&Type=Submit&SID=ANY"),
         No(),
         kNoCalls,
         kNoMessages,
         kQuiet},
        {"no Origin nor Referer with the live SID", session, Get("/?Action=SendVersion" + kSubmit),
         Text(kVersion)},
        {"form POST fields are parameters", session,
         Post("/", kFromService, std::string("action=SendVersion&type=Submit&sid=") + kSessionSID),
         Text(kVersion)},
    });
}

TEST_F(ActionTableTest, SubmitActions) {
    auto session = [](BridgeTest& t) { t.OpenSession(); };
    // Wraps a fake edit in a setup that first opens the session, so the edit applies on top of it.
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
    // A card but no session: the directory upload then posts its start message and is refused.
    auto cardNoSession = [](BridgeTest& t) { t.NewCard(); };
    // A session whose card has its directory loaded already: the empty file system of a
    // 1024-byte zone, shaped by the row.
    auto withDirectory = [](std::function<void(TFat&)> shape) {
        return [shape](BridgeTest& t) {
            t.OpenSession();
            auto fat = std::make_shared<TFat>();
            // The first 4 bytes of the image are the header; the whole image then fills the
            // entries, which must be non-empty because rows change entries[0].
            const Bytes image = InitialFatImage(1024).value();
            EXPECT_TRUE(LoadFatHeader(*fat, image.substr(0, 4), 1024));
            LoadFatEntries(*fat, image);
            ASSERT_FALSE(fat->entries.empty());
            shape(*fat);
            // Space is mapped only when the row supplied a map, so rows without one leave the
            // directory loaded but unmapped.
            if (fat->freeSpaceMap)
                fat->mapFreeSpace();
            // Installs the shaped directory as the fake card's FAT.
            t.top.Edit([&](FakeBridgeTop& f) { f.card->cardFat().set(fat); });
        };
    };
    // A Submit request of the service's page with the live session's SID.
    auto submit = [](const std::string& action, const std::string& more = "") {
        return Get("/?Action=" + action + more + kSubmit, kFromService);
    };
    // In startTransaction calls the flag is 1 when SendFat is absent, empty or TRUE and 0 for 1 or
    // yes; the parameter name may be lower case, and a missing TransactionID records an empty
    // field. sid ends every startTransaction and sendARKey call.
    const std::string sid = kSessionSID;
    // Each success replies Yes and each refusal No. Without a card, auto renew posts nothing, but
    // the card check posts the removal error. An exception escaping an action becomes a 500 with
    // its message as text and no Cache-Control. An update check already running replies Yes
    // without a call, and shut down replies OK under the GIF type.
    Run({
        {"auto renew",
         session,
         submit("AutoRenewBit"),
         Yes(),
         {"scheduleAutoRenewal|current"},
         {S("Server has asked us to schedule auto renewal. Scheduling...")}},
        {"auto renew fails",
         with([](FakeBridgeTop& f) { f.scheduleResult = false; }),
         submit("AutoRenewBit"),
         No(),
         {"scheduleAutoRenewal|current"},
         {E("Failed to schedule auto renew.")}},
        {"auto renew without a card", sessionNoCard, submit("AutoRenewBit"), No(), kNoCalls,
         kNoMessages, kQuiet},
        {"card check without a card",
         sessionNoCard,
         submit("CardDiagBit"),
         No(),
         kNoCalls,
         {E("Card removed.")}},
        {"card check fails: 403 with the GIF",
         session,
         submit("CardDiagBit"),
         {403, "image/gif", "no-cache", kGif},
         kNoCalls,
         {S("Server has asked us to run card diagnostics. Running..."),
          E("Failed card config check."), S("Completed card config check.")}},
        {"card check, sound directory already loaded and mapped",
         withDirectory([](TFat& fat) { fat.freeSpaceMap = std::make_unique<TFreeSpaceMap>(); }),
         submit("CardDiagBit"),
         Yes(),
         kNoCalls,
         {S("Server has asked us to run card diagnostics. Running..."),
          S("Completed card config check.")}},
        {"card check, loaded directory whose file cannot be mapped",
         withDirectory([](TFat& fat) {
             fat.entries[0]->fileType = 1;  // its chain is read from the card, which is gone
             fat.entries[0]->zone = 0;
             fat.entries[0]->sector = 0;
         }),
         submit("CardDiagBit"),
         {403, "image/gif", "no-cache", kGif},
         kNoCalls,
         {E("Failed card config check.")}},
        {"card check, loaded directory that failed validation",
         withDirectory([](TFat& fat) {
             // An empty entry list with a map present makes the check fail with 403 and the GIF.
             fat.entries.clear();
             fat.freeSpaceMap = std::make_unique<TFreeSpaceMap>();
         }),
         submit("CardDiagBit"),
         {403, "image/gif", "no-cache", kGif},
         kNoCalls,
         {E("Failed card config check.")}},
        {"AR keys",
         session,
         submit("SendARKeyBit"),
         Yes(),
         {"sendARKey|" + sid},
         {S("Sending ARKeys to server..."), S("Server received ARKey.")}},
        {"AR keys refused",
         with([](FakeBridgeTop& f) { f.arKeyResult = false; }),
         submit("SendARKeyBit"),
         No(),
         {"sendARKey|" + sid},
         {E("Failed to send ARKey.")}},
        {"version", session, submit("SendVersion"), Text(kVersion)},
        {"directory upload without a card",
         sessionNoCard,
         submit("UploadFatBit"),
         No(),
         kNoCalls,
         {S("Uploading card file directory to server..."),
          E("Failed to upload card file directory. Card removed.")}},
        {"directory upload without a session",
         cardNoSession,
         Get("/?Action=UploadFatBit&Type=Submit&SID=ANY", kFromService),
         No(),
         kNoCalls,
         {S("Uploading card file directory to server...")}},
        {"directory upload, directory unreadable",
         session,
         submit("UploadFatBit"),
         No(),
         kNoCalls,
         {E("Failed to upload card file directory. Failed to read FAT.")}},
        {"status log",
         session,
         submit("SendLogsBit"),
         Yes(),
         {"sendStatusLog"},
         {S("Uploading status log to server..."), S("Server received status log.")}},
        {"status log refused",
         with([](FakeBridgeTop& f) { f.logsResult = false; }),
         submit("SendLogsBit"),
         No(),
         {"sendStatusLog"},
         {E("Failed to send status log.")}},
        {"an error escaping an action is 500 with its message",
         with([](FakeBridgeTop& f) { f.logsThrow = true; }),
         submit("SendLogsBit"),
         {500, kText, "", "Status log copy failed: out of memory"},
         {"sendStatusLog"}},
        {"update check",
         session,
         submit("CheckForUpdateBit"),
         Yes(),
         {"checkForUpdate"},
         {S("Checking for update...")}},
        {"update check while ours runs starts nothing",
         with([](FakeBridgeTop& f) { f.updateRunning = true; }), submit("CheckForUpdateBit"), Yes(),
         kNoCalls},
        {"shut down",
         session,
         submit("ShutDown"),
         {200, "image/gif", "no-cache", "OK"},
         {"shutDown"},
         {S("Shutting down...")}},
        {"transaction, SendFat absent",
         session,
         submit("CardTransactionBit", "&TransactionID=T1"),
         Yes(),
         {"startTransaction|T1|1|" + sid},
         {S("Starting card transaction...")}},
        {"transaction, SendFat empty",
         session,
         submit("CardTransactionBit", "&SendFat="),
         Yes(),
         {"startTransaction||1|" + sid}},
        {"transaction, SendFat TRUE",
         session,
         submit("CardTransactionBit", "&TransactionID=T2&SendFat=TRUE"),
         Yes(),
         {"startTransaction|T2|1|" + sid}},
        {"transaction, SendFat 1",
         session,
         submit("CardTransactionBit", "&TransactionID=T3&SendFat=1"),
         Yes(),
         {"startTransaction|T3|0|" + sid}},
        {"transaction, SendFat yes",
         session,
         submit("CardTransactionBit", "&TransactionID=T4&sendfat=yes"),
         Yes(),
         {"startTransaction|T4|0|" + sid}},
        {"transaction without card information", with([](FakeBridgeTop& f) { f.info = nullptr; }),
         submit("CardTransactionBit"), No(), kNoCalls, kNoMessages, kQuiet},
    });
}

}  // namespace varolan::test
