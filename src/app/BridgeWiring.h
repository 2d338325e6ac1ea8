#pragma once
// What the top hands the local web bridge, built in one place: the per-card objects and values
// of the state object, and the actions that live in the top or beside the bridge (the
// transaction slot, renewal scheduling and enrolment, the status-log upload, the update check,
// shut-down).
#include <functional>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "autorenew/AutoRenewalScheduling.h"
#include "bridge/BridgeTop.h"
#include "transactions/TransactionEnvironment.h"

namespace varolan {

class UpdateController;

class AgentBridgeTop : public BridgeTop {
  public:
    // transactions: where a transaction from the page runs; scheduling: "AutoRenewBit";
    // shutDown: hands DoExit to the GUI thread and returns at once. All outlive this object.
    AgentBridgeTop(AppState& app, UpdateController& update, AutoRenewalScheduling& scheduling,
                   const TransactionEnvironment& transactions, std::function<void()> shutDown);

    std::shared_ptr<InsertedCard> insertedCard() override;
    std::shared_ptr<TWebClient> webClient() override;
    std::string takeLastRaisedError() override;
    std::string activeServerURL() override;
    std::vector<std::string> serviceAddresses() override;
    bool cardReady() override;
    void startTransaction(const std::string& transactionID, bool sendFAT,
                          const std::string& sessionID) override;
    bool scheduleAutoRenewal(const std::shared_ptr<TVarolanCard>& card) override;
    bool sendARKey(const std::string& sessionID) override;
    bool sendStatusLog() override;
    void checkForUpdate() override;
    bool updateCheckRunning() override;
    void shutDown() override;

  private:
    AppState& FApp;
    UpdateController& FUpdate;
    AutoRenewalScheduling& FScheduling;
    const TransactionEnvironment& FTransactions;
    std::function<void()> FShutDown;
};

// The service addresses whose origins may drive the bridge, from the settings and the
// deployment as they are now.
std::vector<std::string> ServiceAddressesOf(AppState& app);

BridgeSettings BridgeSettingsOf();

}  // namespace varolan
