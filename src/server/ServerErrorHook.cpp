/*
 * Sends a queued error's text, passed through ReplaceCrLf, to the server; refuses without a
 * client, a connection or a session ID.
 */
#include "server/ServerErrorHook.h"

#include "runtime/StatusLog.h"
#include "server/TWebClient.h"

namespace varolan {

bool RaiseQueuedErrorOnServer(const std::shared_ptr<TWebClient>& webClient,
                              const std::string& sessionID, const std::string& sError) {
    if (!webClient || !webClient->connected.load() || sessionID.empty())
        return false;
    return webClient->raiseServerErrorMessage(ReplaceCrLf(sError), sessionID);
}

}  // namespace varolan
