#pragma once
// The card server's and the external authentication servers' endpoints used by zone
// authentication: key set, external server list, external session and status report.
#include <memory>
#include <string>

#include "card/TAccessMode.h"
#include "card/TAuthInfo.h"
#include "common/Bytes.h"

namespace varolan {

class TWebClient;

// "/sc/keyindex" on activeServerURL (also for another server's session): the key set to use,
// -1 on failure.
int getKeyIndex(TWebClient& client, int zone, TAccessMode accessMode, const std::string& sessionID);
// "/sc/authinfo": the external servers of the card; null when there is none.
std::shared_ptr<TAuthInfo> getAuthInfo(TWebClient& client, const Bytes& cardSN,
                                       const std::string& sessionID);
// authServerURL + "/scStartSession": the session ID, empty on failure.
std::string getAuthSessionID(TWebClient& client, const Bytes& cardSN, const Bytes& cardIssuerCode,
                             const Bytes& cmcCode, const std::string& externalID,
                             const std::string& assocID, const std::string& authServerURL);
// authServerURL + "/cauCardAuth": "0" authenticated, "1" failed, "2" card removed.
bool sendAuthStatus(TWebClient& client, const Bytes& cardSN, const std::string& cardStatus,
                    const std::string& authServerURL, const std::string& authSessionID);

}  // namespace varolan
