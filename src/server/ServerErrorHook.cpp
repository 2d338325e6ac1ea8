#include "server/ServerErrorHook.h"

#include "app/AppState.h"
#include "server/TCardSession.h"
#include "server/TWebClient.h"

namespace varolan {

bool RaiseQueuedErrorOnServer(const std::string& sError) {
    std::shared_ptr<TWebClient> webClient = App().webClient.get();
    std::shared_ptr<TCardSession> session = App().cardSession.get();
    if (!webClient || !webClient->connected.load() || !session || session->sessionID.empty()) {
        return false;
    }
    return webClient->raiseServerErrorMessage(ReplaceCrLf(sError), session->sessionID);
}

}  // namespace varolan
