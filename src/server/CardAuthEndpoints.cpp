// Key set, external server list, external sessions and status reports, and the cryptograms of
// zone authentication.
#include "common/ByteConv.h"
#include "runtime/MessageQueue.h"
#include "server/ReplyRules.h"
#include "server/TAuthInfo.h"
#include "server/TWebClient.h"
#include "server/UrlRules.h"

namespace varolan {

// Only amRead and amWrite map to a mode, "0" and "1". Any other access mode posts an error and
// returns -1 without sending a request. The reply goes to ParseKeyIndex as it is.
int TWebClient::getKeyIndex(int zone, TAccessMode accessMode, const std::string& sessionID) {
    std::string mode;
    if (accessMode == TAccessMode::amRead) {
        mode = "0";
    } else if (accessMode == TAccessMode::amWrite) {
        mode = "1";
    } else {
        PostErrorLog("Invalid access mode specified for get key index.");
        return -1;
    }
    const std::string reply = postURL({"Zone=" + std::to_string(zone), "AccessMode=" + mode},
                                      FState.activeServerURL.get() + "/sc/keyindex", sessionID);
    return ParseKeyIndex(reply);
}

// The card serial is sent with its spaces removed. An empty reply posts an error and gives
// nullptr; any other reply is left to ParseAuthInfo.
std::shared_ptr<TAuthInfo> TWebClient::getAuthInfo(const Bytes& cardSN,
                                                   const std::string& sessionID) {
    const std::string reply = postURL({"CardSN=" + RemoveSpaces(cardSN)},
                                      FState.activeServerURL.get() + "/sc/authinfo", sessionID);
    if (reply.empty()) {
        PostErrorLog("Server returned empty response for CardInfo request.");
        return nullptr;
    }
    return ParseAuthInfo(reply);
}

// This request goes to the given auth server rather than the active one, with no session ID, and
// the status log names that server first. When ParseAuthSessionReply yields nothing, an error is
// posted and empty text comes back, so callers treat empty as failure.
std::string TWebClient::getAuthSessionID(const Bytes& cardSN, const Bytes& cardIssuerCode,
                                         const Bytes& cmcCode, const std::string& externalID,
                                         const std::string& assocID,
                                         const std::string& authServerURL) {
    PostStatusLog("Getting auth sessionID from: " + authServerURL, true, true);
    const std::string reply = postURL(
        {"CardSN=" + RemoveSpaces(cardSN), "CardIssuerCode=" + BytesToHex(cardIssuerCode),
         "CardCMCCode=" + BytesToHex(cmcCode), "ExternalID=" + externalID, "AssocID=" + assocID},
        authServerURL + "/scStartSession", "");
    const std::optional<std::string> sessionID = ParseAuthSessionReply(reply);
    if (!sessionID) {
        PostErrorLog("Server returned empty response for get auth session");
        return {};
    }
    return *sessionID;
}

// This request goes through Request directly, not postURL, so that stillWanted reaches the
// transport; it uses the default time-outs, with the auth session ID appended to the URL. An empty
// field list and a first field other than exactly "OK" are logged separately; both give false.
bool TWebClient::sendAuthStatus(const Bytes& cardSN, const std::string& cardStatus,
                                const std::string& authServerURL, const std::string& authSessionID,
                                const std::function<bool()>& stillWanted) {
    const std::string reply =
        Request(true, AppendSessionID(authServerURL + "/cauCardAuth", authSessionID),
                EncodeForm({"CardSN=" + RemoveSpaces(cardSN), "AuthStatus=" + cardStatus}),
                kDefaultConnectTimeout, kDefaultReadTimeout, stillWanted);
    const std::vector<std::string> fields = SplitFields(kFieldSeparator, reply);
    if (fields.empty()) {
        PostErrorLog("Server returned empty or invalid response for send auth status.");
        return false;
    }
    if (fields[0] == "OK")
        return true;
    PostErrorLog("Server returned: " + reply + " for send auth status.");
    return false;
}

// AccessMode is fixed at 1, the value getKeyIndex uses for amWrite. The server URL comes from the
// caller, and the raw reply is returned unparsed.
std::string TWebClient::requestFullAuth(const std::string& serverURL, int zone, int keyIndex,
                                        const Bytes& ci, const std::string& sessionID) {
    return postURL({"Zone=" + std::to_string(zone), "AccessMode=1",
                    "Index=" + std::to_string(keyIndex), "Ci=" + BytesToHex(ci)},
                   serverURL + "/sc/fullauth", sessionID);
}

}  // namespace varolan
