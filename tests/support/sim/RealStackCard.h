#pragma once
// Test fixture: the agent's card driver on the real stack. pcscd with the vpcd reader and the
// virtual card process (a fresh 16K card), the service simulator over HTTPS with the test CA and
// an open card session, and the process state the card code takes its client, session and locks
// from. Insert() makes a card object as an insertion does, once pcscd has seen the card.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "card/TVarolanCard.h"
#include "reader/PcscApi.h"
#include "reader/TPCSCConnector.h"
#include "server/TWebClient.h"
#include "sim/service/ServiceSim.h"
#include "support/AppStateScope.h"
#include "support/RandomBytes.h"
#include "support/sim/CardSimProcess.h"

namespace varolan::test {

class RealStackCardTest : public ::testing::Test {
  protected:
    static constexpr const char* kReader = "Virtual PCD 00 00";
    static constexpr const char* kSerial = "A123456789";

    void SetUp() override;
    void TearDown() override;

    // The PC/SC implementation the connector uses (a fixture may count or time its calls).
    virtual PcscApi& Pcsc() { return SystemPcscApi(); }

    // A fresh insertion: new card object (no directory, no cached zone or authentication),
    // connected once pcscd has seen the card and our own card process has answered.
    bool Insert(int seconds = 15);
    // Pulls the card at once (when still in), drops the handle once pcscd has seen it leave,
    // pushes it back and inserts it again; empty, or what went wrong.
    std::string PullAndReinsert();
    // Commands the card process has answered so far.
    long Commands() const;

    int reinsertRetries = 0;  // insertions pcscd missed (PullAndReinsert)

    // The vpcd readers exist once per machine: held until the card process has stopped.
    sim::test::VpcdMachineLock vpcdLock;
    sim::test::TempDir dir;
    std::string image = dir.path() + "/card.img";
    std::unique_ptr<AppStateScope> state;
    std::unique_ptr<sim::ServiceSim> service;
    std::shared_ptr<TWebClient> client;
    std::unique_ptr<sim::test::CardSimProcess> cardProcess;
    std::shared_ptr<TPCSCConnector> connector;
    std::shared_ptr<TVarolanCard> card;
    std::string sid;
};

}  // namespace varolan::test
