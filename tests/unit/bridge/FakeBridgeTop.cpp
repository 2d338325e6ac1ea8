/*
 * Answers the bridge from scripted fields and records each action as a pipe-separated line in
 * FCalls. Every field is read through Read or changed through Edit under FLock, because the
 * bridge's threads and the test thread reach them at once. insertedCard keeps one InsertedCard
 * while card, session and info stay the same. sendStatusLog can be made to block: it sets
 * FBlocked, wakes WaitBlocked and waits for Release, so a test holds a handler on another thread.
 */
#include "FakeBridgeTop.h"

#include <chrono>
#include <stdexcept>
#include <utility>

#include "card/TVarolanCard.h"

namespace varolan::test {

std::shared_ptr<InsertedCard> FakeBridgeTop::insertedCard() {
    std::lock_guard<std::mutex> lock(FLock);
    return Inserted();
}

std::shared_ptr<TWebClient> FakeBridgeTop::webClient() {
    return nullptr;
}

std::string FakeBridgeTop::takeLastRaisedError() {
    std::lock_guard<std::mutex> lock(FLock);
    std::string error;
    // The swap empties the field, so an error is taken once and a second call returns an empty
    // string.
    std::swap(error, lastRaisedError);
    return error;
}

std::string FakeBridgeTop::activeServerURL() {
    return Read(activeServer);
}

std::vector<std::string> FakeBridgeTop::serviceAddresses() {
    return Read(services);
}

// Runs with FLock held by insertedCard, so it reads the fields directly. If the test swaps in
// another session through Edit, the next call builds a new object, and an action still holding the
// old one sees a mismatch.
std::shared_ptr<InsertedCard> FakeBridgeTop::Inserted() {
    if (!card) {
        FInserted = nullptr;
        return nullptr;
    }
    const bool same = FInserted && FInserted->card == card && FInserted->session() == session &&
                      FInserted->cardInfo() == info;
    if (!same) {
        // The card's generation is taken when the object is built, not on each call.
        FInserted = std::make_shared<InsertedCard>(card, card->Generation());
        if (session) {
            auto service = std::make_shared<CardServiceSession>();
            service->session = session;
            service->cardInfo = info;
            FInserted->service.set(service);
        }
    }
    return FInserted;
}

bool FakeBridgeTop::cardReady() {
    Record("cardReady");
    return Read(readyResult);
}

void FakeBridgeTop::startTransaction(const std::string& id, bool sendFAT, const std::string& sid) {
    Record("startTransaction|" + id + "|" + (sendFAT ? "1" : "0") + "|" + sid);
}

bool FakeBridgeTop::scheduleAutoRenewal(const std::shared_ptr<TVarolanCard>& c) {
    // Tells the test whether the bridge passed the scripted card or another one.
    Record(c == Read(card) ? "scheduleAutoRenewal|current" : "scheduleAutoRenewal|other");
    return Read(scheduleResult);
}

bool FakeBridgeTop::sendARKey(const std::string& sid) {
    Record("sendARKey|" + sid);
    return Read(arKeyResult);
}

bool FakeBridgeTop::sendStatusLog() {
    Record("sendStatusLog");
    // Checked before logsBlock, so a throwing call never blocks.
    if (Read(logsThrow))
        throw std::runtime_error("Status log copy failed: out of memory");
    if (Read(logsBlock)) {
        std::unique_lock<std::mutex> lock(FLock);
        FBlocked = true;
        FChanged.notify_all();
        // FReleased is never cleared, so after one Release every later blocked call returns at
        // once.
        FChanged.wait(lock, [this] { return FReleased; });
        return false;
    }
    return Read(logsResult);
}

void FakeBridgeTop::checkForUpdate() {
    Record("checkForUpdate");
    // Read locks only briefly, and no lock is held during Start or Edit, so the lock is never
    // taken twice.
    if (std::shared_ptr<UpdateCheckThreads> checks = Read(updateChecks))
        checks->Start(Read(updateCheck), true);
    else
        Edit([](FakeBridgeTop& t) { t.updateRunning = true; });
}

bool FakeBridgeTop::updateCheckRunning() {
    std::shared_ptr<UpdateCheckThreads> checks = Read(updateChecks);
    return Read(updateRunning) || (checks && checks->Running() > 0);
}

void FakeBridgeTop::shutDown() {
    Record("shutDown");
}

void FakeBridgeTop::Release() {
    std::lock_guard<std::mutex> lock(FLock);
    FReleased = true;
    FChanged.notify_all();
}

bool FakeBridgeTop::WaitBlocked() {
    std::unique_lock<std::mutex> lock(FLock);
    // False if no blocked call begins within 10 seconds.
    return FChanged.wait_for(lock, std::chrono::seconds(10), [this] { return FBlocked; });
}

void FakeBridgeTop::Record(const std::string& call) {
    std::lock_guard<std::mutex> lock(FLock);
    FCalls.push_back(call);
}

std::vector<std::string> FakeBridgeTop::Calls() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FCalls;
}

void FakeBridgeTop::ClearCalls() {
    std::lock_guard<std::mutex> lock(FLock);
    FCalls.clear();
}

}  // namespace varolan::test
