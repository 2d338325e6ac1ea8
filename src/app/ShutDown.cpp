#include "app/ShutDown.h"

#include "app/AppState.h"

namespace varolan {

void ReleaseProcessObjects() {
    AppState& app = App();
    app.messageQueue.Clear();
    app.TakeInsertedCard();  // with its directory
    app.webClient.set(nullptr);
}

}  // namespace varolan
