// libFuzzer target: the local server's request handling (BridgeHandler::Handle) with the
// request values as the HTTP layer hands them over (decoded) and the state it meets.
//
// Input: one byte of state flags, then lines: Host, Origin, Referer, path, the card status
// text, the live session's ID, and "name=value" parameters (one a line); a parameter line
// "@site=..." or "@dest=..." gives the request's Sec-Fetch-Site or Sec-Fetch-Dest instead.
//
// Properties: nothing crashes or escapes; every reply names an allowed origin (never "*"); a
// refused Host or Origin answers 403 with nothing read or run, and so does an action that a
// browser marked as asked by another site's page that names no page, other than by an image;
// a launch address the server never issued leads nowhere; an action runs only for Type
// Submit with the live session's SID (before a session: any SID, but only from a page that
// named itself), and only the action the request asked for; the page and the status text carry
// the request's SID escaped, never as markup.
//
// Build and run: scripts/fuzz bridge [seconds]
#include <PCSC/pcsclite.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "bridge/BridgeAssets.h"
#include "bridge/BridgeHandler.h"
#include "bridge/BridgePage.h"
#include "card/InsertedCard.h"
#include "card/TVarolanCard.h"
#include "common/AsciiCase.h"
#include "reader/PcscApi.h"
#include "reader/TPCSCConnector.h"
#include "runtime/RuntimeState.h"
#include "server/TCardInfo.h"
#include "server/TCardSession.h"

using namespace varolan;

namespace {

constexpr int kPort = 47123;
const char kServerURL[] = "https://service.example/app";
const std::vector<std::string> kServiceAddresses = {kServerURL, "http://failover.example:8080/x"};
// The origins a page may name: ours and the services'.
const std::vector<std::string> kAllowedOrigins = {
    "http://127.0.0.1:47123", "http://localhost:47123", "https://service.example",
    "http://failover.example:8080"};
const char kThrown[] = "status log copy failed";

// A reader subsystem with no reader: every card command fails, as with a card just pulled.
class NoReaderApi : public PcscApi {
  public:
    LONG EstablishContext(DWORD, SCARDCONTEXT&) override { return SCARD_E_NO_SERVICE; }
    LONG ReleaseContext(SCARDCONTEXT) override { return SCARD_E_NO_SERVICE; }
    LONG IsValidContext(SCARDCONTEXT) override { return SCARD_E_INVALID_HANDLE; }
    LONG ListReaders(SCARDCONTEXT, char*, DWORD&) override { return SCARD_E_NO_READERS_AVAILABLE; }
    LONG GetStatusChange(SCARDCONTEXT, DWORD, SCARD_READERSTATE*, DWORD) override {
        return SCARD_E_NO_SERVICE;
    }
    LONG Cancel(SCARDCONTEXT) override { return SCARD_E_NO_SERVICE; }
    LONG Connect(SCARDCONTEXT, const char*, DWORD, DWORD, SCARDHANDLE&, DWORD&) override {
        return SCARD_E_NO_SERVICE;
    }
    LONG Disconnect(SCARDHANDLE, DWORD) override { return SCARD_E_INVALID_HANDLE; }
    LONG Reconnect(SCARDHANDLE, DWORD, DWORD, DWORD, DWORD&) override {
        return SCARD_E_INVALID_HANDLE;
    }
    LONG Status(SCARDHANDLE, DWORD&, DWORD&, unsigned char*, DWORD&) override {
        return SCARD_E_INVALID_HANDLE;
    }
    LONG GetAttrib(SCARDHANDLE, DWORD, unsigned char*, DWORD&) override {
        return SCARD_E_INVALID_HANDLE;
    }
    LONG Transmit(SCARDHANDLE, const SCARD_IO_REQUEST&, const unsigned char*, DWORD, unsigned char*,
                  DWORD&) override {
        return SCARD_E_INVALID_HANDLE;
    }
};

// What one input scripts, and what the handler did with it.
struct World {
    bool card = false;
    bool session = false;
    bool cardReady = false;
    bool answer = false;  // the answer of every action that reports success
    bool updateRunning = false;
    bool logsThrow = false;
    std::string sessionID;

    int reads = 0;                     // getters of the per-card state called
    std::vector<std::string> actions;  // actions run, by their request names
    bool sendFAT = false;
    std::string transactionID, transactionSID, arKeySID;
};

World world;

// The top the handler sees: the state the input scripted, recording what the handler did.
struct Fixture : BridgeTop {
    NoReaderApi api;
    std::shared_ptr<TPCSCConnector> connector = std::make_shared<TPCSCConnector>(api);
    CardSharedState shared;
    ReaderState reader;
    std::shared_ptr<TVarolanCard> card = std::make_shared<TVarolanCard>(connector, shared, reader);
    std::shared_ptr<TCardSession> session = std::make_shared<TCardSession>();
    std::shared_ptr<TCardInfo> info = std::make_shared<TCardInfo>();
    // The inserted card with and without its session.
    std::shared_ptr<InsertedCard> withSession = Inserted(true);
    std::shared_ptr<InsertedCard> withoutSession = Inserted(false);
    std::unique_ptr<BridgeHandler> handler;

    std::shared_ptr<InsertedCard> Inserted(bool open) {
        auto inserted = std::make_shared<InsertedCard>(card, card->Generation());
        if (open) {
            auto service = std::make_shared<CardServiceSession>();
            service->session = session;
            service->cardInfo = info;
            inserted->service.set(service);
        }
        return inserted;
    }

    std::shared_ptr<InsertedCard> insertedCard() override {
        ++world.reads;
        if (!world.card)
            return nullptr;
        return world.session ? withSession : withoutSession;
    }
    std::shared_ptr<TWebClient> webClient() override {
        world.actions.push_back("UploadFatBit");
        return nullptr;
    }
    std::string takeLastRaisedError() override {
        ++world.reads;
        return "E1";
    }
    std::string activeServerURL() override {
        ++world.reads;
        return kServerURL;
    }
    std::vector<std::string> serviceAddresses() override { return kServiceAddresses; }
    bool cardReady() override {
        ++world.reads;
        return world.cardReady;
    }
    void startTransaction(const std::string& id, bool sendFAT, const std::string& sid) override {
        world.actions.push_back("CardTransactionBit");
        world.transactionID = id;
        world.sendFAT = sendFAT;
        world.transactionSID = sid;
    }
    bool scheduleAutoRenewal(const std::shared_ptr<TVarolanCard>&) override {
        world.actions.push_back("AutoRenewBit");
        return world.answer;
    }
    bool sendARKey(const std::string& sid) override {
        world.actions.push_back("SendARKeyBit");
        world.arKeySID = sid;
        return world.answer;
    }
    bool sendStatusLog() override {
        world.actions.push_back("SendLogsBit");
        if (world.logsThrow)
            throw std::runtime_error(kThrown);
        return world.answer;
    }
    void checkForUpdate() override { world.actions.push_back("CheckForUpdateBit"); }
    bool updateCheckRunning() override { return world.updateRunning; }
    void shutDown() override { world.actions.push_back("ShutDown"); }

    Fixture() {
        BridgeSettings settings;
        settings.imagesURL = "http://images.example/imgs";
        handler = std::make_unique<BridgeHandler>(*this, settings);
        handler->SetPort(kPort);
    }
};

size_t Count(const std::string& text, char c) {
    size_t n = 0;
    for (char x : text)
        n += x == c;
    return n;
}

// The characters that make markup or end a quoted value.
bool SameMarkupCharacters(const std::string& a, const std::string& b) {
    for (char c : {'<', '>', '"', '\''}) {
        if (Count(a, c) != Count(b, c))
            return false;
    }
    return true;
}

// Whether header text begins with one of the allowed origins, the origin ending there.
bool NamesAllowedOrigin(const std::string& header) {
    const std::string h = LowerCaseAscii(header);
    for (const std::string& o : kAllowedOrigins) {
        for (const std::string& form : {o, o.rfind("https", 0) == 0 ? o + ":443" : o + ":80"}) {
            if (h.compare(0, form.size(), form) == 0 &&
                (h.size() == form.size() || h[form.size()] == '/' || h[form.size()] == '?' ||
                 h[form.size()] == '#'))
                return true;
        }
    }
    return false;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
        lines.push_back(text.substr(from, at - from));
    lines.push_back(text.substr(from));
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture fixture;
    if (size < 1)
        return 0;
    const uint8_t flags = data[0];
    std::vector<std::string> lines =
        Lines(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    lines.resize(std::max<size_t>(lines.size(), 6));

    Runtime().messageQueue.Clear();  // the posted status lines would pile up over the run
    world = World{};
    world.card = flags & 0x01;
    world.session = flags & 0x02;
    world.cardReady = flags & 0x10;
    world.answer = flags & 0x20;
    world.updateRunning = flags & 0x40;
    world.logsThrow = flags & 0x80;
    world.sessionID = lines[5];
    fixture.session->sessionID = world.sessionID;
    fixture.card->SetcardStatus(lines[4]);

    BridgeRequest request;
    request.method = "GET";
    request.host = lines[0];
    request.hasOrigin = flags & 0x04;
    request.origin = request.hasOrigin ? lines[1] : "";
    request.hasReferer = flags & 0x08;
    request.referer = request.hasReferer ? lines[2] : "";
    request.path = lines[3];
    for (size_t i = 6; i < lines.size(); ++i) {
        if (lines[i].rfind("@site=", 0) == 0) {
            request.secFetchSite = lines[i].substr(6);
            continue;
        }
        if (lines[i].rfind("@dest=", 0) == 0) {
            request.secFetchDest = lines[i].substr(6);
            continue;
        }
        size_t eq = lines[i].find('=');
        request.params.emplace_back(lines[i].substr(0, eq),
                                    eq == std::string::npos ? "" : lines[i].substr(eq + 1));
    }

    BridgeReply reply;
    try {
        reply = fixture.handler->Handle(request);
    } catch (...) {
        FUZZ_REQUIRE(!"an error escaped the handler");
    }

    const std::string own = "http://127.0.0.1:" + std::to_string(kPort);
    const std::string sid = request.Param("SID");
    const std::string action = request.Param("Action");
    const bool named = request.hasOrigin || request.hasReferer;
    const std::string& header = request.hasOrigin ? request.origin : request.referer;

    // Every reply names one allowed origin, never any page.
    FUZZ_REQUIRE(reply.allowOrigin != "*");
    bool listed = false;
    for (const std::string& o : kAllowedOrigins)
        listed = listed || reply.allowOrigin == o;
    FUZZ_REQUIRE(listed);
    if (!named)
        FUZZ_REQUIRE(reply.allowOrigin == own);
    FUZZ_REQUIRE(reply.status == 200 || reply.status == 403 || reply.status == 410 ||
                 reply.status == 500);

    // A Host that is not ours at our port, or a page that is neither ours nor the service's:
    // 403, and nothing was read or run.
    const std::string host = LowerCaseAscii(request.host);
    const bool hostOk = host == "127.0.0.1:47123" || host == "localhost:47123";
    const OriginVerdict verdict = CheckOrigin(request, kPort, kServiceAddresses);
    if (verdict.source == RequestSource::rsAllowed)
        FUZZ_REQUIRE(NamesAllowedOrigin(header));
    for (const std::string& o : kAllowedOrigins) {
        if (named && LowerCaseAscii(header) == o)
            FUZZ_REQUIRE(verdict.source == RequestSource::rsAllowed);
    }
    if (!hostOk || (named && verdict.source == RequestSource::rsRefused)) {
        FUZZ_REQUIRE(reply.status == 403 && reply.body.empty());
        FUZZ_REQUIRE(world.reads == 0 && world.actions.empty());
        if (!hostOk)
            FUZZ_REQUIRE(reply.allowOrigin == own);
        return 0;
    }

    // Another site's page that names no page asks for an action only by loading an image.
    const std::string site = LowerCaseAscii(request.secFetchSite);
    if (!named && (site == "cross-site" || site == "same-site") && !action.empty() &&
        LowerCaseAscii(request.secFetchDest) != "image") {
        FUZZ_REQUIRE(reply.status == 403 && reply.body.empty());
        FUZZ_REQUIRE(world.reads == 0 && world.actions.empty());
        return 0;
    }
    // No launch address was issued: every one is dead, and leads nowhere.
    if (request.path.rfind("/launch/", 0) == 0) {
        FUZZ_REQUIRE(reply.status == 410 && reply.location.empty());
        FUZZ_REQUIRE(world.reads == 0 && world.actions.empty());
        return 0;
    }

    FUZZ_REQUIRE(reply.allowOrigin == verdict.allowOrigin);

    // At most one action, the one asked for, only for Submit with the live session's SID.
    FUZZ_REQUIRE(world.actions.size() <= 1);
    if (!world.actions.empty()) {
        FUZZ_REQUIRE(world.actions[0] == action);
        FUZZ_REQUIRE(request.Param("Type") == "Submit" && !sid.empty());
        // A session exists only as the inserted card's.
        if (world.card && world.session)
            FUZZ_REQUIRE(sid == world.sessionID);
        else
            FUZZ_REQUIRE(named);
    }
    if (action == "CheckForUpdateBit" && world.updateRunning)
        FUZZ_REQUIRE(world.actions.empty());
    if (!world.actions.empty() && action == "CardTransactionBit") {
        const std::string sendFat = request.Param("SendFat");
        FUZZ_REQUIRE(world.sendFAT == (sendFat.empty() || LowerCaseAscii(sendFat) == "true"));
        FUZZ_REQUIRE(world.transactionID == request.Param("TransactionID"));
        FUZZ_REQUIRE(world.transactionSID == sid);
    }
    if (!world.actions.empty() && action == "SendARKeyBit")
        FUZZ_REQUIRE(world.arKeySID == sid);
    if (reply.status == 500)
        FUZZ_REQUIRE(world.logsThrow && action == "SendLogsBit" && reply.body == kThrown);

    // The page: the request's SID adds no markup, and sits escaped where the page uses it.
    if (request.path == "/cardmanager.html") {
        FUZZ_REQUIRE(reply.status == 200);
        FUZZ_REQUIRE(SameMarkupCharacters(reply.body, PageTemplate()));
        FUZZ_REQUIRE(reply.body.find("&amp;SID=" + HtmlEscape(sid) + "\"") != std::string::npos);
        FUZZ_REQUIRE(reply.body.find("&SID=" + PageUrlEncode(sid) + "'") != std::string::npos);
    }
    // The status text is the service's HTML; the SID put into it adds none.
    if (request.path != "/cardmanager.html" && request.path != "/connection-min.js" &&
        request.path != "/loader.gif" && action == "Status" && request.Param("Type") == "View") {
        FUZZ_REQUIRE(reply.status == 200);
        if (world.card)
            FUZZ_REQUIRE(SameMarkupCharacters(reply.body, lines[4]));
        else
            FUZZ_REQUIRE(reply.body == "Invalid or missing VarolanCard");
    }
    // Each placeholder's value stands as it is: a SID that looks like a placeholder is not
    // filled in again.
    const PageValues values{kServerURL, "http://images.example/imgs", sid};
    FUZZ_REQUIRE(FillStatusText("[%CSS_URL%]", values) ==
                 std::string("[") + kServerURL +
                     "/../include.php?filetype=css&tamberlo=1&SID=" + HtmlEscape(sid) + "]");
    return 0;
}
