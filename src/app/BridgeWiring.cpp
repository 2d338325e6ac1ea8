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

AgentBridgeTop::AgentBridgeTop(AppState& app, UpdateController& update,
                               AutoRenewalScheduling& scheduling,
                               const TransactionEnvironment& transactions,
                               std::function<void()> shutDown)
    : FApp(app),
      FUpdate(update),
      FScheduling(scheduling),
      FTransactions(transactions),
      FShutDown(std::move(shutDown)) {}

std::shared_ptr<InsertedCard> AgentBridgeTop::insertedCard() {
    return FApp.insertedCard.get();
}

std::shared_ptr<TWebClient> AgentBridgeTop::webClient() {
    return FApp.webClient.get();
}

std::string AgentBridgeTop::takeLastRaisedError() {
    // One exchange under the value's lock: no setter interleaves with the read and the clear.
    return FApp.lastRaisedError.exchange({});
}

std::string AgentBridgeTop::activeServerURL() {
    return FApp.activeServerURL.get();
}

std::vector<std::string> AgentBridgeTop::serviceAddresses() {
    return ServiceAddressesOf(FApp);
}

bool AgentBridgeTop::cardReady() {
    return FApp.TransactionSlotFree();
}

void AgentBridgeTop::startTransaction(const std::string& transactionID, bool sendFAT,
                                      const std::string& sessionID) {
    StartCardTransaction(FTransactions, transactionID, sendFAT, sessionID);
}

bool AgentBridgeTop::scheduleAutoRenewal(const std::shared_ptr<TVarolanCard>& card) {
    return card && FScheduling.scheduleAutoRenewal(*card);
}

bool AgentBridgeTop::sendARKey(const std::string& sessionID) {
    std::shared_ptr<TWebClient> client = FApp.webClient.get();
    // The secret goes to the service and to the card's settings file, never kept here.
    return client && client->sendARKey(MakeHardwareKey(), MakeRandomKey(), sessionID);
}

bool AgentBridgeTop::sendStatusLog() {
    std::shared_ptr<TWebClient> client = FApp.webClient.get();
    // The status log's lines are copied under its lock: a consistent copy while the GUI
    // thread appends.
    return client && client->sendStatusLog(FApp.statusLog.Lines());
}

void AgentBridgeTop::checkForUpdate() {
    FUpdate.DoUpdate(true);
}

bool AgentBridgeTop::updateCheckRunning() {
    // No check from the page while any check runs.
    return FUpdate.checks().Running() > 0;
}

void AgentBridgeTop::shutDown() {
    FShutDown();
}

std::vector<std::string> ServiceAddressesOf(AppState& app) {
    // Plain-HTTP origins only for the address the agent is using now (a plain-HTTP fail-over
    // server's page must keep working) and for a configured server address that is plain HTTP:
    // whoever answers for any other http:// name on the network would get the page's rights.
    std::vector<std::string> addresses = {app.serverURL.get(), app.activeServerURL.get()};
    for (const std::string& server : app.failOverServers.get()) {
        if (StartsWithHttps(server))
            addresses.push_back(server);
    }
    for (const std::string& prefix : Deployment().trustedPrefixes)
        addresses.push_back("https://" + prefix + "." + Deployment().trustedDomain);
    return addresses;
}

BridgeSettings BridgeSettingsOf() {
    BridgeSettings settings;
    settings.imagesURL = Deployment().imagesURL;
    return settings;
}

}  // namespace varolan
