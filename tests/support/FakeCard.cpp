/*
 * Stands in for a card: transmit records each APDU and replies with the next queued answer, all
 * under one lock, so a test thread can queue answers and read records while a reader thread
 * transmits.
 */
#include "support/FakeCard.h"

namespace varolan::test {

ScriptedCard::ScriptedCard(Bytes atr) : FAtr(std::move(atr)) {}

Bytes ScriptedCard::transmit(const Bytes& apdu) {
    std::lock_guard<std::mutex> lock(FLock);
    // Recorded before any answer is chosen, so Received also lists APDUs answered with 90 00 after
    // the script ran out.
    FReceived.push_back(apdu);
    if (FAnswers.empty())
        return Bytes("\x90\x00", 2);
    Bytes answer = FAnswers.front();
    FAnswers.pop_front();
    return answer;
}

void ScriptedCard::reset() {
    std::lock_guard<std::mutex> lock(FLock);
    ++FResets;
}

void ScriptedCard::QueueAnswer(const Bytes& answer) {
    std::lock_guard<std::mutex> lock(FLock);
    FAnswers.push_back(answer);
}

std::vector<Bytes> ScriptedCard::Received() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FReceived;
}

int ScriptedCard::Resets() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FResets;
}

}  // namespace varolan::test
