/*
 * Implements the pullable card wrapper and the reinsertion steps of the file-system fixture.
 * PullableCard counts each command under its lock and pulls itself when an armed countdown reaches
 * zero. Reinsert swaps in a fresh card object and handle for the same wrapper, so the card model
 * keeps its data.
 */
#include "support/cardfs/CardFsFixture.h"
#include "support/TestInsertedCard.h"

#include <PCSC/winscard.h>

namespace varolan::test {

Bytes PullableCard::transmit(const Bytes& apdu) {
    std::unique_lock<std::mutex> lock(FLock);
    ++FCommands;
    if (FPulled)
        return {};
    // ArmPull(2, ...) lets commands 1 and 2 through and pulls at the third; -1 means disarmed and
    // is never counted down to 0.
    if (FRemaining == 0) {
        FPulled = true;
        FRemaining = -1;
        const bool execute = FExecuteLast;
        // The lock is released before calling the model, so a model call never runs under it and
        // Pulled or Commands can be read meanwhile.
        lock.unlock();
        if (execute)
            FModel->transmit(apdu);
        FModel->powerOff();
        return {};
    }
    if (FRemaining > 0)
        --FRemaining;
    // Copied under the lock so afterCommand gets this command's count even if another command
    // arrives.
    const int commands = FCommands;
    lock.unlock();
    Bytes answer = FModel->transmit(apdu);
    if (afterCommand)
        afterCommand(commands);
    return answer;
}

void PullableCard::ArmPull(int after, bool executed) {
    std::lock_guard<std::mutex> lock(FLock);
    FRemaining = after;
    FExecuteLast = executed;
}

void PullableCard::Disarm() {
    std::lock_guard<std::mutex> lock(FLock);
    FRemaining = -1;
}

bool PullableCard::Pulled() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FPulled;
}

int PullableCard::Commands() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FCommands;
}

void PullableCard::PutBack() {
    std::lock_guard<std::mutex> lock(FLock);
    FPulled = false;
    FRemaining = -1;
}

void CardFsTest::InsertPullable(sim::CardSize size) {
    sim::CardConfig config;
    config.size = size;
    config.serial = kSerial;
    pullable = std::make_shared<PullableCard>(
        std::shared_ptr<sim::CardModel>(sim::CardModel::create(config).release()));
    sim->State().CardSide().SetPageSize(kSerial, sim::pageSizeOf(size));
    Reinsert();
}

void CardFsTest::Reinsert() {
    // The old handle is dropped only after the reader is empty, and the wrapper is put back before
    // insertion so it answers the new connection.
    api.Pull(kReader);
    pullable->PutBack();
    App().TakeInsertedCard();
    card.reset();
    connector->Disconnect();
    api.Insert(kReader, pullable);
    ASSERT_TRUE(connector->Connect(SCARD_SHARE_SHARED));
    card = InsertTestCard(connector, {.cardSN = kSerial});
    Mark();
}

}  // namespace varolan::test
