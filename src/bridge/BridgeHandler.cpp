#include "bridge/BridgeHandler.h"

#include <exception>
#include <optional>

#include "bridge/BridgeAssets.h"
#include "bridge/BridgePage.h"
#include "bridge/LocalSessionID.h"
#include "card/InsertedCard.h"
#include "card/TVarolanCard.h"
#include "cardfs/TFat.h"
#include "common/AsciiCase.h"
#include "reader/PcscResult.h"
#include "runtime/MessageQueue.h"
#include "runtime/Version.h"
#include "server/TCardInfo.h"
#include "server/TCardSession.h"
#include "server/TWebClient.h"

namespace varolan {

namespace {

void Status(const std::string& text) {
    PostStatusLog(text, true, true);
}

// Errors of the bridge go to the status bar and the log: no box, no server report.
BridgeReply Refuse(const std::string& error) {
    PostErrorLog(error);
    return NoReply();
}

}  // namespace

BridgeHandler::BridgeHandler(BridgeTop& top, BridgeSettings settings)
    : FTop(top), FSettings(std::move(settings)) {}

std::string BridgeHandler::getLocalSessionID() {
    std::call_once(FSessionIDOnce, [this] { FLocalSessionID = MakeLocalSessionID(); });
    return FLocalSessionID;
}

std::string BridgeHandler::AllowOriginFor(const BridgeRequest& request) {
    const int port = FPort;
    OriginVerdict verdict = CheckOrigin(request, port, FTop.serviceAddresses());
    if (verdict.source == RequestSource::rsRefused || verdict.allowOrigin.empty())
        return "http://127.0.0.1:" + std::to_string(port);
    return verdict.allowOrigin;
}

std::string BridgeHandler::LaunchAddress(const std::string& target) {
    const int port = FPort;
    if (port <= 0)
        return {};
    const std::string token = FLaunch.Issue(target);
    {
        std::lock_guard<std::mutex> lock(FTokensLock);
        FIssuedTokens.push_back(token);
        if (FIssuedTokens.size() > kRememberedTokens)
            FIssuedTokens.pop_front();
    }
    return "http://127.0.0.1:" + std::to_string(port) + LaunchAddresses::kPathPrefix + token;
}

std::vector<std::string> BridgeHandler::IssuedLaunchTokens() const {
    std::lock_guard<std::mutex> lock(FTokensLock);
    return {FIssuedTokens.begin(), FIssuedTokens.end()};
}

void BridgeHandler::SetOnLiveSessionRequest(std::function<void(const std::string& sid)> notify) {
    std::lock_guard<std::mutex> lock(FReportLock);
    FOnLiveSession = std::move(notify);
}

void BridgeHandler::NoteLiveSession(const BridgeRequest& request) {
    const std::string sid = request.Param("SID");
    if (sid.empty())
        return;
    std::shared_ptr<InsertedCard> inserted = FTop.insertedCard();
    std::shared_ptr<TCardSession> session = inserted ? inserted->session() : nullptr;
    if (!session || session->sessionID != sid)
        return;
    std::function<void(const std::string&)> notify;
    {
        // The page asks many times a session; the top hears of the first.
        std::lock_guard<std::mutex> lock(FReportLock);
        if (!FOnLiveSession || FReportedSid == sid)
            return;
        FReportedSid = sid;
        notify = FOnLiveSession;
    }
    notify(sid);
}

BridgeReply BridgeHandler::Launch(const BridgeRequest& request, const std::string& token) {
    BridgeReply reply;
    reply.cacheControl = "no-store";
    // The browser opens a launch address as a navigation the user started (no Fetch Metadata
    // site, or "none"). A page of some site asking for one (an image, a no-cors fetch, a link)
    // is refused without looking at the token: it can neither spend it nor write a line.
    const std::string site = LowerCaseAscii(request.secFetchSite);
    if (site == "cross-site" || site == "same-site") {
        reply.status = 403;
        return reply;
    }
    LaunchUse use = FLaunch.Use(token);
    if (use.target) {
        reply.status = 302;
        reply.location = *use.target;
        return reply;
    }
    // Used before (by the browser, or by whoever read the address first) or too late: the
    // web application's address is not given again. A token never issued is not told of.
    if (use.spent) {
        Status(
            "A launch address of the web application was used again or too late; it was "
            "refused.");
    }
    reply.status = 410;
    reply.contentType = kTextContentType;
    reply.body =
        "<!DOCTYPE html><html><head><title>VarolanCard Utility</title></head><body><p>This "
        "address has already been used or has expired. Remove and insert your VarolanCard "
        "to open the web application again.</p></body></html>";
    return reply;
}

BridgeReply BridgeHandler::Handle(const BridgeRequest& request) {
    const int port = FPort;
    BridgeReply reply;
    if (!HostAllowed(request.host, port)) {
        reply = NoReply();
        reply.allowOrigin = "http://127.0.0.1:" + std::to_string(port);
        return reply;
    }
    OriginVerdict verdict = CheckOrigin(request, port, FTop.serviceAddresses());
    if (verdict.source == RequestSource::rsRefused) {
        reply = NoReply();
        reply.allowOrigin = "http://127.0.0.1:" + std::to_string(port);
        return reply;
    }
    try {
        reply = Route(request, verdict.source);
    } catch (const std::exception& e) {
        reply = BridgeReply{};
        reply.status = 500;
        reply.contentType = kTextContentType;
        reply.body = e.what();
    }
    reply.allowOrigin = verdict.allowOrigin;
    // A request of the page with the live SID has reached this server: the browser let the page
    // through to this computer. Only after the checks above, since a refused request reads
    // nothing of the card's state; the launch address is the browser's own navigation, not
    // the page's.
    const std::string launchPrefix = LaunchAddresses::kPathPrefix;
    if (request.path.compare(0, launchPrefix.size(), launchPrefix) != 0)
        NoteLiveSession(request);
    return reply;
}

BridgeReply BridgeHandler::Route(const BridgeRequest& request, RequestSource source) {
    const std::string launchPrefix = LaunchAddresses::kPathPrefix;
    if (request.path.compare(0, launchPrefix.size(), launchPrefix) == 0)
        return Launch(request, request.path.substr(launchPrefix.size()));
    const std::string sid = request.Param("SID");
    if (request.path == "/cardmanager.html") {
        PageValues values{FTop.activeServerURL(), FSettings.imagesURL, sid};
        return TextReply(BuildStatusPage(PageTemplate(), values), false);
    }
    if (request.path == "/connection-min.js")
        return TextReply(ScriptLibrary(), false);
    if (request.path == "/loader.gif") {
        BridgeReply reply;
        reply.contentType = "image/gif";
        reply.body = LoaderGif();
        return reply;
    }

    const std::string action = request.Param("Action");
    const std::string type = request.Param("Type");
    if (action.empty() || type.empty())
        return NoReply();
    if (type == "View") {
        BridgeReply reply;
        if (action == "Status")
            return StatusText(sid);
        if (ViewAction(action, reply))
            return reply;
    }
    if (!SubmitSidAccepted(sid, source))
        return NoReply();
    if (type != "Submit")
        return NothingReply();
    return SubmitAction(request, action);
}

bool BridgeHandler::ViewAction(const std::string& action, BridgeReply& reply) {
    if (action == "SessionID") {
        reply = TextReply(getLocalSessionID(), true);
    } else if (action == "CardInsertedBit") {
        reply = FTop.insertedCard() ? YesReply() : NoReply();
    } else if (action == "ErrorBit") {
        std::string error = FTop.takeLastRaisedError();
        reply = error.empty() ? NoReply() : YesReply();
    } else if (action == "CardReadyBit") {
        reply = FTop.cardReady() ? YesReply() : NoReply();
    } else {
        return false;
    }
    return true;
}

BridgeReply BridgeHandler::StatusText(const std::string& sid) {
    std::shared_ptr<InsertedCard> inserted = FTop.insertedCard();
    if (!inserted)
        return TextReply("Invalid or missing VarolanCard", true);
    const std::shared_ptr<TVarolanCard>& card = inserted->card;
    PageValues values{FTop.activeServerURL(), FSettings.imagesURL, sid};
    return TextReply(FillStatusText(card->GetcardStatus(), values), true);
}

bool BridgeHandler::SubmitSidAccepted(const std::string& sid, RequestSource source) {
    if (sid.empty())
        return false;
    std::shared_ptr<InsertedCard> inserted = FTop.insertedCard();
    std::shared_ptr<TCardSession> session = inserted ? inserted->session() : nullptr;
    if (session)
        return sid == session->sessionID;
    // Before any session exists any SID passes, but only for a page that named itself as the
    // agent's or the service's: a request without Origin and Referer needs the live session.
    return source == RequestSource::rsAllowed;
}

BridgeReply BridgeHandler::SubmitAction(const BridgeRequest& request, const std::string& action) {
    const std::string sid = request.Param("SID");
    if (action == "AutoRenewBit")
        return AutoRenew();
    if (action == "CardDiagBit")
        return CardDiag(sid);
    if (action == "SendARKeyBit")
        return SendARKey(sid);
    if (action == "SendVersion")
        return TextReply(kProgramVersion, true);
    if (action == "UploadFatBit")
        return UploadFat(sid);
    if (action == "SendLogsBit")
        return SendLogs();
    if (action == "CheckForUpdateBit")
        return CheckForUpdate();
    if (action == "ShutDown")
        return ShutDown();
    if (action == "CardTransactionBit")
        return CardTransaction(request, sid);
    return NothingReply();
}

BridgeReply BridgeHandler::AutoRenew() {
    std::shared_ptr<InsertedCard> inserted = FTop.insertedCard();
    if (!inserted)
        return NoReply();
    const std::shared_ptr<TVarolanCard>& card = inserted->card;
    Status("Server has asked us to schedule auto renewal. Scheduling...");
    if (FTop.insertedCard() != inserted)
        return Refuse(CardFailureText(PcscFailure::CardRemoved));
    if (FTop.scheduleAutoRenewal(card))
        return YesReply();
    return Refuse("Failed to schedule auto renew.");
}

BridgeReply BridgeHandler::CardDiag(const std::string& sid) {
    std::shared_ptr<InsertedCard> inserted = FTop.insertedCard();
    if (!inserted)
        return Refuse(CardFailureText(PcscFailure::CardRemoved));
    const std::shared_ptr<TVarolanCard>& card = inserted->card;
    Status("Server has asked us to run card diagnostics. Running...");
    // The check is of the card, not of this call: readFAT is true only when this call loaded
    // the directory, and an open card session has usually loaded it already. A loaded directory
    // counts when it passed validation (one that failed stays loaded without entries) and its
    // files map.
    bool sound = card->readFAT(true, sid);
    if (!sound) {
        std::shared_ptr<TFat> fat = card->cardFat().get();
        sound = fat && !fat->entries.empty() && card->mapFreeSpace(sid);
    }
    int status = 200;
    if (!sound) {
        status = 403;
        PostErrorLog("Failed card config check.");
    }
    Status("Completed card config check.");
    // The yes form's headers and body in every case: a failed check is 403 with the GIF.
    BridgeReply reply = YesReply();
    reply.status = status;
    return reply;
}

BridgeReply BridgeHandler::SendARKey(const std::string& sid) {
    Status("Sending ARKeys to server...");
    if (FTop.sendARKey(sid)) {
        Status("Server received ARKey.");
        return YesReply();
    }
    return Refuse("Failed to send ARKey.");
}

BridgeReply BridgeHandler::UploadFat(const std::string& sid) {
    Status("Uploading card file directory to server...");
    std::shared_ptr<InsertedCard> inserted = FTop.insertedCard();
    if (!inserted)
        return Refuse("Failed to upload card file directory. Card removed.");
    const std::shared_ptr<TVarolanCard>& card = inserted->card;
    std::shared_ptr<TCardSession> session = inserted->session();
    if (!session)
        return NoReply();
    card->readFAT(false, session->sessionID);
    std::shared_ptr<TFat> fat = card->cardFat().get();
    if (!fat)
        return Refuse("Failed to upload card file directory. Failed to read FAT.");
    std::shared_ptr<TWebClient> client = FTop.webClient();
    if (client && client->uploadFAT(fat->toString(), card->cardPageSize.load(), sid)) {
        Status("Server received card file directory.");
        return YesReply();
    }
    return Refuse("Failed to upload card file directory.");
}

BridgeReply BridgeHandler::SendLogs() {
    Status("Uploading status log to server...");
    if (FTop.sendStatusLog()) {
        Status("Server received status log.");
        return YesReply();
    }
    return Refuse("Failed to send status log.");
}

BridgeReply BridgeHandler::CheckForUpdate() {
    Status("Checking for update...");
    std::lock_guard<std::mutex> lock(FUpdateLock);
    // One check from the web page at a time: a page that asks again while its check runs
    // starts nothing more.
    if (!FTop.updateCheckRunning())
        FTop.checkForUpdate();
    return YesReply();
}

BridgeReply BridgeHandler::ShutDown() {
    Status("Shutting down...");
    // The yes form's headers with the text body "OK".
    BridgeReply reply = YesReply();
    reply.body = "OK";
    FTop.shutDown();
    return reply;
}

BridgeReply BridgeHandler::CardTransaction(const BridgeRequest& request, const std::string& sid) {
    std::shared_ptr<InsertedCard> inserted = FTop.insertedCard();
    if (!inserted || !inserted->session() || !inserted->cardInfo())
        return NoReply();
    Status("Starting card transaction...");
    const std::string transactionID = request.Param("TransactionID");
    const std::string sendFat = request.Param("SendFat");
    const bool sendFAT = sendFat.empty() || EqualsIgnoringCaseAscii(sendFat, "true");
    FTop.startTransaction(transactionID, sendFAT, sid);
    return YesReply();
}

}  // namespace varolan
