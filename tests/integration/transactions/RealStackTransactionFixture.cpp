/*
 * Runs the agent's transaction code against pcscd, the card process and the service simulator,
 * then reads the result back from the card's image file. TimedPcscApi forwards every call to
 * SystemPcscApi and adds timing only around Transmit, so a test can split a transaction's time
 * into the card's share and the rest. A test queues a bracketed transaction with Queue, RunThread
 * starts the transaction thread and blocks until it ends, and ReadCard decodes what the card
 * process wrote. TearDown joins that thread before the base class tears down what it uses.
 */
#include "RealStackTransactionFixture.h"

#include "support/sim/ReaderWait.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "sim/card/CardImage.h"
#include "sim/card/CardModel.h"
#include "support/CardImageFiles.h"
#include "support/QueuedRecords.h"
#include "transactions/TCardTransactionThread.h"

namespace varolan::test {

using SteadyClock = std::chrono::steady_clock;

LONG TimedPcscApi::EstablishContext(DWORD scope, SCARDCONTEXT& context) {
    return SystemPcscApi().EstablishContext(scope, context);
}
LONG TimedPcscApi::ReleaseContext(SCARDCONTEXT context) {
    return SystemPcscApi().ReleaseContext(context);
}
LONG TimedPcscApi::IsValidContext(SCARDCONTEXT context) {
    return SystemPcscApi().IsValidContext(context);
}
LONG TimedPcscApi::ListReaders(SCARDCONTEXT context, char* readers, DWORD& length) {
    return SystemPcscApi().ListReaders(context, readers, length);
}
LONG TimedPcscApi::GetStatusChange(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states,
                                   DWORD count) {
    return SystemPcscApi().GetStatusChange(context, timeout, states, count);
}
LONG TimedPcscApi::Cancel(SCARDCONTEXT context) {
    return SystemPcscApi().Cancel(context);
}
LONG TimedPcscApi::Connect(SCARDCONTEXT context, const char* reader, DWORD shareMode,
                           DWORD preferredProtocols, SCARDHANDLE& card, DWORD& activeProtocol) {
    return SystemPcscApi().Connect(context, reader, shareMode, preferredProtocols, card,
                                   activeProtocol);
}
LONG TimedPcscApi::Disconnect(SCARDHANDLE card, DWORD disposition) {
    return SystemPcscApi().Disconnect(card, disposition);
}
LONG TimedPcscApi::Reconnect(SCARDHANDLE card, DWORD shareMode, DWORD preferredProtocols,
                             DWORD initialization, DWORD& activeProtocol) {
    return SystemPcscApi().Reconnect(card, shareMode, preferredProtocols, initialization,
                                     activeProtocol);
}
LONG TimedPcscApi::Status(SCARDHANDLE card, DWORD& state, DWORD& protocol, unsigned char* atr,
                          DWORD& atrLength) {
    return SystemPcscApi().Status(card, state, protocol, atr, atrLength);
}
LONG TimedPcscApi::GetAttrib(SCARDHANDLE card, DWORD attribute, unsigned char* buffer,
                             DWORD& length) {
    return SystemPcscApi().GetAttrib(card, attribute, buffer, length);
}
LONG TimedPcscApi::Transmit(SCARDHANDLE card, const SCARD_IO_REQUEST& sendPci,
                            const unsigned char* sendBuffer, DWORD sendLength,
                            unsigned char* receiveBuffer, DWORD& receiveLength) {
    // The clock is read around every call, failed ones included. transmitNs is atomic, so calls
    // from the transaction thread and from the test thread add up without a race. A test resets it
    // to zero before it measures.
    const auto t0 = SteadyClock::now();
    const LONG rv = SystemPcscApi().Transmit(card, sendPci, sendBuffer, sendLength, receiveBuffer,
                                             receiveLength);
    transmitNs +=
        std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - t0).count();
    return rv;
}

void RealStackTransactionTest::SetUp() {
    RealStackCardTest::SetUp();
}

void RealStackTransactionTest::TearDown() {
    // The transaction thread first: it uses the card, the session and the client.
    if (state)
        App().JoinTransactionThread();
    RealStackCardTest::TearDown();
}

TransactionEnvironment RealStackTransactionTest::Env() {
    AppState& app = App();
    // All three pointers refer to the same AppState object, each seen through a different one of
    // its bases.
    return {static_cast<CardSharedState*>(&app), static_cast<ServerState*>(&app),
            static_cast<PerCardState*>(&app), scheduling};
}

void RealStackTransactionTest::Queue(const std::string& id, std::vector<Fields> records,
                                     std::vector<sim::QueuedFile> files) {
    // Queued under kSerial, so the service hands it out only for that card; queue before RunThread
    // so the thread can fetch it.
    side().Queue(kSerial, BracketedTransaction(id, std::move(records), std::move(files)));
}

void RealStackTransactionTest::RunThread() {
    // These ASSERTs return only from RunThread, so a caller that must stop on a failure has to
    // check for it itself.
    ASSERT_TRUE(StartCardTransaction(Env(), "", true, sid));
    auto thread = App().cardTransactionThread.get();
    ASSERT_TRUE(thread);
    // Join blocks until the thread ends, so the card image and the service's state are final when
    // RunThread returns; Finished must then report that it ended.
    thread->Join();
    ASSERT_TRUE(thread->Finished());
}

CardImage RealStackTransactionTest::ReadCard() const {
    // The image file is loaded anew on each call, so the result reflects what the card process has
    // written at that moment.
    return ReadCardImage(sim::CardModel(sim::loadImage(image)));
}

}  // namespace varolan::test
