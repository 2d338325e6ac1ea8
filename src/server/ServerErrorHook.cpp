#include "server/ServerErrorHook.h"

#include "runtime/StatusLog.h"
#include "server/TCardSession.h"
#include "server/TWebClient.h"

namespace varolan {

bool RaiseQueuedErrorOnServer(const std::shared_ptr<TWebClient>& webClient,
                              const std::string& sError) {
    if (!webClient || !webClient->connected.load())
        return false;
    std::shared_ptr<TCardSession> session = webClient->state().cardSession.get();
    if (!session || session->sessionID.empty())
        return false;
    return webClient->raiseServerErrorMessage(ReplaceCrLf(sError), session->sessionID);
}

}  // namespace varolan
