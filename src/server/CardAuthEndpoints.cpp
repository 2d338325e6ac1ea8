// Key set, external server list, external sessions and status reports, and the cryptograms of
// zone authentication.
#include <cctype>
#include <charconv>

#include "common/ByteConv.h"
#include "runtime/MessageQueue.h"
#include "server/TWebClient.h"

namespace varolan {

namespace {

bool ReadBoolean(const std::string& field) {
    long long number = 0;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), number);
    if (ec == std::errc() && end == field.data() + field.size() && !field.empty())
        return number != 0;
    std::string lower;
    for (char c : field)
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return lower == "true";
}

}  // namespace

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
    int index = -1;
    auto [end, ec] = std::from_chars(reply.data(), reply.data() + reply.size(), index);
    if (reply.empty() || ec != std::errc() || end != reply.data() + reply.size())
        return -1;
    return index;
}

std::shared_ptr<TAuthInfo> TWebClient::getAuthInfo(const Bytes& cardSN,
                                                   const std::string& sessionID) {
    const std::string reply = postURL({"CardSN=" + RemoveSpaces(cardSN)},
                                      FState.activeServerURL.get() + "/sc/authinfo", sessionID);
    if (reply.empty()) {
        PostErrorLog("Server returned empty response for CardInfo request.");
        return nullptr;
    }
    std::shared_ptr<TAuthInfo> info;
    for (const std::string& record : SplitFields(kRecordSeparator, reply)) {
        const std::vector<std::string> fields = SplitFields(kFieldSeparator, record);
        if (fields.size() <= 3)
            continue;
        auto server = std::make_unique<TAuthServer>();
        server->url = fields[0];
        server->externalID = fields[1];
        server->assocID = fields[2];
        server->removalNotify = ReadBoolean(fields[3]);
        if (!info)
            info = std::make_shared<TAuthInfo>();
        info->servers.push_back(std::move(server));
    }
    return info;
}

std::string TWebClient::getAuthSessionID(const Bytes& cardSN, const Bytes& cardIssuerCode,
                                         const Bytes& cmcCode, const std::string& externalID,
                                         const std::string& assocID,
                                         const std::string& authServerURL) {
    PostStatusLog("Getting auth sessionID from: " + authServerURL, true, true);
    const std::string reply = postURL(
        {"CardSN=" + RemoveSpaces(cardSN), "CardIssuerCode=" + BytesToHex(cardIssuerCode),
         "CardCMCCode=" + BytesToHex(cmcCode), "ExternalID=" + externalID, "AssocID=" + assocID},
        authServerURL + "/scStartSession", "");
    const std::vector<std::string> fields = SplitFields(kFieldSeparator, reply);
    if (fields.size() < 2) {
        PostErrorLog("Server returned empty response for get auth session");
        return {};
    }
    return fields[0] == "OK" ? fields[1] : std::string();
}

bool TWebClient::sendAuthStatus(const Bytes& cardSN, const std::string& cardStatus,
                                const std::string& authServerURL,
                                const std::string& authSessionID) {
    const std::string reply =
        postURL({"CardSN=" + RemoveSpaces(cardSN), "AuthStatus=" + cardStatus},
                authServerURL + "/cauCardAuth", authSessionID);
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

std::string TWebClient::requestFullAuth(const std::string& serverURL, int zone, int keyIndex,
                                        const Bytes& ci, const std::string& sessionID) {
    return postURL({"Zone=" + std::to_string(zone), "AccessMode=1",
                    "Index=" + std::to_string(keyIndex), "Ci=" + BytesToHex(ci)},
                   serverURL + "/sc/fullauth", sessionID);
}

}  // namespace varolan
