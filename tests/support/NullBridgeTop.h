#pragma once
// A top for the bridge that has nothing: no card, no server client, no error, no service
// address, no transaction running, and every action refused or ignored. A test's double
// derives from it and answers only what its case uses.
#include <memory>
#include <string>
#include <vector>

#include "bridge/BridgeTop.h"

namespace varolan::test {

class NullBridgeTop : public BridgeTop {
  public:
    std::shared_ptr<InsertedCard> insertedCard() override { return nullptr; }
    std::shared_ptr<TWebClient> webClient() override { return nullptr; }
    std::string takeLastRaisedError() override { return {}; }
    std::string activeServerURL() override { return {}; }
    std::vector<std::string> serviceAddresses() override { return {}; }
    // No transaction slot: no transaction can run, so the slot is free.
    bool cardReady() override { return true; }
    void startTransaction(const std::string&, bool, const std::string&) override {}
    bool scheduleAutoRenewal(const std::shared_ptr<TVarolanCard>&) override { return false; }
    bool sendARKey(const std::string&) override { return false; }
    bool sendStatusLog() override { return false; }
    void checkForUpdate() override {}
    bool updateCheckRunning() override { return false; }
    void shutDown() override {}
};

}  // namespace varolan::test
