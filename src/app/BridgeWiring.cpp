#include "app/BridgeWiring.h"

#include "autorenew/RenewalKeys.h"
#include "common/AsciiCase.h"
#include "runtime/Deployment.h"
#include "server/TWebClient.h"
#include "transactions/TCardTransactionThread.h"
#include "update/UpdateController.h"

namespace varolan {

namespace {

bool StartsWithHttps(const std::string& address) {
    return LowerCaseAscii(address.substr(0, 8)) == "https://";
}

}  // namespace

BridgeCardState BridgeCardStateOf(AppState& app) {
    BridgeCardState state;
    state.insertedCard = [&app] { return app.insertedCard.get(); };
    state.webClient = [&app] { return app.webClient.get(); };
    // One exchange under the value's lock: no setter interleaves with the read and the clear.
    state.takeLastRaisedError = [&app] { return app.lastRaisedError.exchange({}); };
    state.activeServerURL = [&app] { return app.activeServerURL.get(); };
    return state;
}

BridgeActions BridgeActionsOf(AppState& app, UpdateController& update,
                              AutoRenewalScheduling& scheduling,
                              const TransactionEnvironment& transactions,
                              std::function<void()> shutDown) {
    BridgeActions actions;
    actions.cardReady = [&app] { return app.TransactionSlotFree(); };
    actions.startTransaction = [&transactions](const std::string& transactionID, bool sendFAT,
                                               const std::string& sessionID) {
        StartCardTransaction(transactions, transactionID, sendFAT, sessionID);
    };
    actions.scheduleAutoRenewal = [&scheduling](const std::shared_ptr<TVarolanCard>& card) {
        return card && scheduling.scheduleAutoRenewal(*card);
    };
    actions.sendARKey = [&app](const std::string& sessionID) {
        std::shared_ptr<TWebClient> client = app.webClient.get();
        // The secret goes to the service and to the card's settings file, never kept here.
        return client && client->sendARKey(MakeHardwareKey(), MakeRandomKey(), sessionID);
    };
    // The status log's lines are copied under its lock: a consistent copy while the GUI
    // thread appends.
    actions.sendStatusLog = [&app] {
        std::shared_ptr<TWebClient> client = app.webClient.get();
        return client && client->sendStatusLog(app.statusLog.Lines());
    };
    actions.checkForUpdate = [&update] { update.DoUpdate(true); };
    // No check from the page while any check runs.
    actions.updateCheckRunning = [&update] { return update.checks().Running() > 0; };
    actions.shutDown = std::move(shutDown);
    return actions;
}

BridgeSettings BridgeSettingsOf(AppState& app) {
    BridgeSettings settings;
    settings.imagesURL = Deployment().imagesURL;
    // Plain-HTTP origins only for the address the agent is using now (a plain-HTTP fail-over
    // server's page must keep working) and for a configured server address that is plain HTTP:
    // whoever answers for any other http:// name on the network would get the page's rights.
    settings.serviceAddresses = [&app] {
        std::vector<std::string> addresses = {app.serverURL.get(), app.activeServerURL.get()};
        for (const std::string& server : app.failOverServers.get()) {
            if (StartsWithHttps(server))
                addresses.push_back(server);
        }
        for (const std::string& prefix : Deployment().trustedPrefixes)
            addresses.push_back("https://" + prefix + "." + Deployment().trustedDomain);
        return addresses;
    };
    return settings;
}

}  // namespace varolan
