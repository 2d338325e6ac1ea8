#pragma once
// The agent's card transactions on the real stack: pcscd with the vpcd reader, the virtual card
// process, the service simulator over HTTPS with the test CA, and the process state the
// transaction code takes its card, session and locks from. What the card holds is read from the
// card process's image file, decoded by the tests' own reader of the card format.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "reader/PcscApi.h"
#include "reader/TPCSCConnector.h"
#include "server/TWebClient.h"
#include "sim/service/ServiceSim.h"
#include "sim/service/TransactionSideState.h"
#include "support/CardImageFiles.h"
#include "support/CountingScheduling.h"
#include "support/QueuedTransactions.h"
#include "support/sim/CardSimProcess.h"
#include "support/sim/RealStackCard.h"
#include "transactions/TransactionEnvironment.h"

namespace varolan::test {

// pcsc-lite with the time spent in SCardTransmit summed up (the card's share of a transaction).
class TimedPcscApi : public PcscApi {
  public:
    LONG EstablishContext(DWORD scope, SCARDCONTEXT& context) override;
    LONG ReleaseContext(SCARDCONTEXT context) override;
    LONG IsValidContext(SCARDCONTEXT context) override;
    LONG ListReaders(SCARDCONTEXT context, char* readers, DWORD& length) override;
    LONG GetStatusChange(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states,
                         DWORD count) override;
    LONG Cancel(SCARDCONTEXT context) override;
    LONG Connect(SCARDCONTEXT context, const char* reader, DWORD shareMode,
                 DWORD preferredProtocols, SCARDHANDLE& card, DWORD& activeProtocol) override;
    LONG Disconnect(SCARDHANDLE card, DWORD disposition) override;
    LONG Reconnect(SCARDHANDLE card, DWORD shareMode, DWORD preferredProtocols,
                   DWORD initialization, DWORD& activeProtocol) override;
    LONG Status(SCARDHANDLE card, DWORD& state, DWORD& protocol, unsigned char* atr,
                DWORD& atrLength) override;
    LONG GetAttrib(SCARDHANDLE card, DWORD attribute, unsigned char* buffer,
                   DWORD& length) override;
    LONG Transmit(SCARDHANDLE card, const SCARD_IO_REQUEST& sendPci,
                  const unsigned char* sendBuffer, DWORD sendLength, unsigned char* receiveBuffer,
                  DWORD& receiveLength) override;

    std::atomic<long long> transmitNs{0};
};

class RealStackTransactionTest : public RealStackCardTest {
  protected:
    void SetUp() override;
    void TearDown() override;
    PcscApi& Pcsc() override { return pcsc; }

    TransactionEnvironment Env();
    sim::TransactionSideState& side() { return service->State().Transactions(); }
    // Queues BT, the records (the identifier put in as field 1), ET.
    void Queue(const std::string& id, std::vector<Fields> records,
               std::vector<sim::QueuedFile> files = {});
    // Runs the transaction thread by the start rule until it ends.
    void RunThread();
    // What the card holds now, from its image file (decoded without the agent).
    CardImage ReadCard() const;

    TimedPcscApi pcsc;
    // Renewal rescheduling after a transaction: counted, not run.
    int reschedules = 0;
    CountingScheduling scheduling{reschedules};
};

}  // namespace varolan::test
