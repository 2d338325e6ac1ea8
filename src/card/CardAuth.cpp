// Zone authentication with server-computed cryptograms, and the external authentication
// servers. fullAuth takes no lock itself: the zone operations and authenticate call it inside
// zoneLock.
#include "card/CardCommands.h"
#include "card/CipherReplies.h"
#include "card/HealthChecks.h"
#include "card/TVarolanCard.h"
#include "common/ByteConv.h"
#include "reader/PcscResult.h"
#include "runtime/MessageQueue.h"
#include "server/TWebClient.h"

namespace varolan {

namespace {

bool ServerConnected(const std::shared_ptr<TWebClient>& client) {
    return client && client->connected.load();
}

}  // namespace

bool TVarolanCard::fullAuth(int zone, TAccessMode accessMode, const std::string& url,
                            const std::string& sessionID, bool thirdParty) {
    std::shared_ptr<TWebClient> client = WebClient();
    const std::string serverURL = url.empty() && client ? client->activeServerURL() : url;
    if (thirdParty)
        authenticatedZone.store(-1);

    if (!thirdParty && zone == authenticatedZone.load()) {
        const TAccessMode mode = authenticatedMode.load();
        if (accessMode == TAccessMode::amRead && mode != TAccessMode::amNull)
            return true;
        if (accessMode == TAccessMode::amWrite && mode == TAccessMode::amWrite)
            return true;
    }
    // The directory zone is readable without authentication.
    if (!thirdParty && zone == 0 && accessMode == TAccessMode::amRead)
        return true;

    const AuthCounterVerdict counter =
        CheckAuthCounter(getCardAccessAttemptCount(), lowCounterAuthAllowed);
    if (!counter.error.empty())
        PostErrorLog(counter.error, {.raiseOnServer = counter.raiseOnServer});
    if (!counter.runs) {
        if (counter.raiseOnServer) {
            PostShortStatusText("Error");
            SetcardStatus(counter.error);
        }
        return false;
    }
    // A low counter lets exactly one exchange through; any exchange that gets here uses it up.
    lowCounterAuthAllowed.store(false);

    // Every exchange authenticates for writing.
    if (accessMode == TAccessMode::amNull)
        return FailWith("Invalid card access mode sent to card authentication function.");

    const int keyIndex = client ? client->getKeyIndex(zone, TAccessMode::amWrite, sessionID) : -1;
    if (keyIndex < 0)
        return FailWith("Card authentication failed. Server failed to return key index.");
    if (!IsCurrentCard())
        return FailWith(CardFailureText(PcscFailure::CardRemoved));
    const Bytes ci = getCi(keyIndex);
    if (ci.empty())
        return FailWith("Card authentication failed. Server failed to return Ci.");

    const std::string reply = client->requestFullAuth(serverURL, zone, keyIndex, ci, sessionID);
    if (reply.size() < 3) {
        return FailWith(
            "Server returned empty or invalid response for card authentication action.");
    }
    if (reply.rfind("ERR", 0) == 0)
        return FailWith("Server returned: " + reply + " for card authentication action.");
    const std::vector<std::string> records = SplitFields(kRecordSeparator, reply);
    if (records.size() < 2)
        return FailWith("Server returned invalid record for card authentication action.");
    const AuthStage first = ParseAuthStage(records[0]);
    if (first.status == AuthStage::InvalidField)
        return FailWith("Server returned invalid field for card authentication action.");
    if (first.status == AuthStage::InvalidData)
        return FailWith("Server returned invalid data for card authentication action.");
    if (Transmit(CardCommand::VerifyCrypto(keyIndex, first.q, first.c)) != CardStatusWord::kOk) {
        // A refused stage ends whatever authentication the card had: the cached mode would
        // have the next zone-0 read decrypt bytes that the card sent in clear.
        ForgetCipherState();
        return FailWith("Card authentication failed first stage.");
    }

    // From here the card has passed the first stage: a failure leaves it half authenticated.
    const AuthStage second = ParseAuthStage(records[1]);
    if (second.status != AuthStage::Ok) {
        ForgetCipherState();
        return FailWith(second.status == AuthStage::InvalidField
                            ? "Server returned invalid field for card authentication action."
                            : "Server returned invalid data for card authentication action.");
    }
    if (Transmit(CardCommand::VerifyCrypto(keyIndex | 0x10, second.q, second.c)) !=
        CardStatusWord::kOk) {
        ForgetCipherState();
        return FailWith("Card authentication failed second stage.");
    }

    if (!thirdParty) {
        authenticatedZone.store(zone);
        authenticatedMode.store(TAccessMode::amWrite);
    }
    return true;
}

bool TVarolanCard::authenticate(TAuthInfo* authInfo, const Bytes& cardSN,
                                const Bytes& cardIssuerCode, const Bytes& cmcCode) {
    if (!authInfo)
        return FailWith("Missing auth info for authenticate function.");
    if (cardSN.empty())
        return FailWith("Missing VarolanCard serial number for authenticate function.");
    if (cardIssuerCode.empty())
        return FailWith("Missing card issuer code for authenticate function.");
    bool result = true;
    for (const auto& server : authInfo->servers) {
        std::shared_ptr<TWebClient> client = WebClient();
        if (!client || !client->connected.load())
            return FailWith("Failed to authenticate. No connection.");
        server->sessionID = client->getAuthSessionID(
            cardSN, cardIssuerCode, cmcCode, server->externalID, server->assocID, server->url);
        if (server->sessionID.empty())
            continue;
        PostStatusLog("Authenticating to : " + server->url, true, true);
        std::string report;
        bool authenticated;
        {
            // The exchange moves the card's cipher: no other thread's zone sequence in between.
            auto lock = LockZones();
            authenticated = fullAuth(0, TAccessMode::amWrite, server->url, server->sessionID, true);
        }
        if (authenticated) {
            PostStatusLog("Authenticated to : " + server->url, true, true);
            server->authenticated = true;
            report = "0";
        } else {
            FailWith("Failed authentication to : " + server->url);
            server->authenticated = false;
            report = "1";
            result = false;
        }
        if (!ServerConnected(WebClient()))
            return FailWith("Failed to authenticate. No connection.");
        // A card pulled while the report waits for a retry is not reported on: its removal has
        // sent "2", which must stay the last word the server hears.
        if (!client->sendAuthStatus(cardSN, report, server->url, server->sessionID,
                                    [this] { return !CardGone(); })) {
            FailWith("Failed to send auth status to server: " + server->url);
            result = false;
        }
    }
    return result;
}

bool TVarolanCard::unauthenticate(TAuthInfo* authInfo, const Bytes& cardSN) {
    if (!authInfo)
        return FailWith("Missing auth info for authenticate function.");
    if (cardSN.empty())
        return FailWith("Missing VarolanCard serial number for authenticate function.");
    bool result = true;
    for (const auto& server : authInfo->servers) {
        if (!server->authenticated || server->sessionID.empty())
            continue;
        PostStatusLog("Unauthenticating to : " + server->url, true, true);
        std::shared_ptr<TWebClient> client = WebClient();
        if (!client || !client->connected.load())
            return FailWith("Failed to unauthenticate. No connection.");
        if (client->sendAuthStatus(cardSN, "2", server->url, server->sessionID)) {
            PostStatusLog("Unauthenticated to : " + server->url, true, true);
        } else {
            FailWith("Failed unauthentication to : " + server->url);
            result = false;
        }
    }
    return result;
}

}  // namespace varolan
