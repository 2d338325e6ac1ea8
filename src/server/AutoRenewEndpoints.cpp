// Enrolment of this computer for unattended renewal, and the renewal transaction's identifier.
#include "common/AsciiCase.h"
#include "common/ByteConv.h"
#include "common/Sha1.h"
#include "runtime/MessageQueue.h"
#include "server/TWebClient.h"

namespace varolan {

// The key is Sha1Hex over the shared secret with the session ID appended, lower-cased, so the same
// secret and session always give the same key.
std::string AutoRenewKey(const Bytes& sharedSecret, const std::string& sessionID) {
    return LowerCaseAscii(Sha1Hex(sharedSecret + sessionID));
}

// The hardware key is sent lower-cased as it stands and the secret key as lower-cased hex. Only a
// reply that begins with "OK" succeeds; an empty or other reply goes to FailWith with the reply
// text, and its result is returned.
bool TWebClient::sendARKey(const Bytes& hardwareKey, const Bytes& secretKey,
                           const std::string& sessionID) {
    const std::string reply = postURL(
        {"HKey=" + LowerCaseAscii(hardwareKey), "SKey=" + LowerCaseAscii(BytesToHex(secretKey))},
        activeServerURL() + "/sc/arkey", sessionID);
    if (reply.compare(0, 2, "OK") != 0)
        return FailWith("Server returned: " + reply + " for send AR Key");
    return true;
}

// The reply needs at least two fields and a first field of exactly "OK"; the second field is the
// ID. Every failure posts an error and returns empty text, so empty means no ID.
std::string TWebClient::getAutoRenewTransactionID(const Bytes& sharedSecret,
                                                  const std::string& sessionID) {
    const std::string reply = postURL({"ARKey=" + AutoRenewKey(sharedSecret, sessionID)},
                                      activeServerURL() + "/sc/autorenew", sessionID);
    const std::vector<std::string> fields = SplitFields(kFieldSeparator, reply);
    if (fields.size() < 2) {
        PostErrorLog("Server returned empty or invalid response for auto renew transaction ID.");
        return {};
    }
    if (fields[0] != "OK") {
        PostErrorLog("Server returned: " + reply + " for auto renew transaction ID.");
        return {};
    }
    return fields[1];
}

}  // namespace varolan
