#include "app/ShutDown.h"

#include "app/AppState.h"

namespace varolan {

void ReleaseProcessObjects() {
    AppState& app = App();
    app.messageQueue.Clear();
    app.cardInserted = false;
    app.authInfo.set(nullptr);
    app.cardSession.set(nullptr);
    app.cardInfo.set(nullptr);
    app.currentCard.set(nullptr);  // with its directory
    app.webClient.set(nullptr);
}

}  // namespace varolan
