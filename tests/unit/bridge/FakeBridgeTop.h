#pragma once
// The test double of the top the bridge sees: the card view and the actions. It answers as the
// test scripts it and records every action as one line of text.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/BridgeTop.h"
#include "card/InsertedCard.h"
#include "update/UpdateCheckThreads.h"

namespace varolan::test {

class FakeBridgeTop : public BridgeTop {
  public:
    // BridgeTop, answered from the scripted state below.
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

    // Changes the scripted state and answers below (the bridge reads them on its threads).
    template <class F>
    void Edit(F f) {
        std::lock_guard<std::mutex> lock(FLock);
        f(*this);
    }

    // Scripted state and answers: change them only through Edit.
    std::shared_ptr<TVarolanCard> card;
    std::shared_ptr<TCardSession> session;
    std::shared_ptr<TCardInfo> info;
    std::string lastRaisedError;
    std::string activeServer = "https://service.example/app";
    std::vector<std::string> services;
    bool readyResult = true;
    bool scheduleResult = true;
    bool arKeyResult = true;
    bool logsResult = true;
    bool logsThrow = false;
    bool updateRunning = false;
    // When set, checkForUpdate starts a real check with updateCheck, and "a check is running"
    // is whether one of them still runs; else checkForUpdate sets updateRunning.
    std::shared_ptr<UpdateCheckThreads> updateChecks;
    UpdateCheckSettings updateCheck;
    // sendStatusLog blocks until Release (a handler waiting for the GUI thread).
    bool logsBlock = false;

    void Release();
    // Waits until a blocked sendStatusLog has begun.
    bool WaitBlocked();

    std::vector<std::string> Calls() const;
    void ClearCalls();

  private:
    // The inserted card made of card, session and info: the same object while they stay the
    // same (an action compares the card it took with the one inserted now); null without card.
    std::shared_ptr<InsertedCard> Inserted();
    std::shared_ptr<InsertedCard> FInserted;
    void Record(const std::string& call);
    template <class T>
    T Read(const T& field) const {
        std::lock_guard<std::mutex> lock(FLock);
        return field;
    }

    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<std::string> FCalls;
    bool FReleased = false;
    bool FBlocked = false;
};

}  // namespace varolan::test
