// Authentication and an encrypted write and read-back of a whole zone through pcscd + vpcd +
// the virtual card process and the service simulator over HTTPS.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "app/AppState.h"
#include "card/TVarolanCard.h"
#include "cardfs/TFat.h"
#include "common/ByteConv.h"
#include "reader/PcscApi.h"
#include "reader/TPCSCConnector.h"
#include "runtime/MessageQueue.h"
#include "server/TWebClient.h"
#include "sim/card/CardFactory.h"
#include "sim/service/CardSideState.h"
#include "sim/service/ServiceSim.h"
#include "support/Figures.h"
#include "support/QueuedRecords.h"
#include "support/sim/CardSimProcess.h"
#include "support/sim/RealStackCard.h"

using namespace varolan;
using varolan::test::RandomBytes;
using varolan::test::TakeQueuedErrors;
using SteadyClock = std::chrono::steady_clock;

namespace {

const test::Figures kFigures("card");

class RealStackTest : public test::RealStackCardTest {};

}  // namespace

// Writes 1024 random bytes (seed 7) to user zone 1 and checks them in the card process's own
// image. It then reads them back after forcing a new authentication. For each half it counts card
// commands, service requests and time.
TEST_F(RealStackTest, AuthenticatedEncryptedWholeZoneWriteAndReadBack) {
    ASSERT_TRUE(card->readFAT(false, sid)) << ::testing::PrintToString(TakeQueuedErrors());
    const Bytes data = RandomBytes(1024, 7);

    // Clearing the service's records before each half makes Requests().size() count only that
    // half; Commands() is taken as a before/after difference for the same reason.
    service->State().ClearRecords();
    long before = Commands();
    auto t0 = SteadyClock::now();
    ASSERT_TRUE(card->writeUserZone(1, data, sid, false))
        << ::testing::PrintToString(TakeQueuedErrors());
    const double writeMs = test::MsSince(t0);
    const long writeCommands = Commands() - before;
    const size_t writeRequests = service->State().Requests().size();
    // The card process is asked directly, without the agent, so this checks what the card stored
    // rather than what the agent believes it wrote.
    EXPECT_EQ(cardProcess->control("read-zone 1 0 1024"), "OK " + BytesToHex(data));

    // A fresh authentication for the read, as when another zone was used in between.
    card->authenticatedZone.store(-1);
    service->State().ClearRecords();
    before = Commands();
    t0 = SteadyClock::now();
    EXPECT_EQ(card->readUserZone(1, 1024, sid), data);
    const double readMs = test::MsSince(t0);
    const long readCommands = Commands() - before;
    const size_t readRequests = service->State().Requests().size();
    EXPECT_TRUE(TakeQueuedErrors().empty());

    // Authentication: counter, Ci, two Verify Crypto; selection is cached from the write.
    EXPECT_EQ(writeCommands, 4 + 1 + 64 * 2);
    // Worked numbers: the write's 128 data commands are 64 records of 16 bytes (1024 / 16), each
    // written and then checksummed. The read needs 8 commands and 8 service requests beyond
    // authentication.
    EXPECT_EQ(writeRequests, 2u + 1 + 1);
    EXPECT_EQ(readCommands, 4 + 8);
    EXPECT_EQ(readRequests, 2u + 8);
    // Timings and counts go to the "card" figures only; none of them is asserted here.
    kFigures.Record("write_1k_ms", writeMs);
    kFigures.Record("read_1k_ms", readMs);
    kFigures.Record("write_1k_commands", static_cast<double>(writeCommands));
    kFigures.Record("write_1k_requests", static_cast<double>(writeRequests));
    kFigures.Record("read_1k_commands", static_cast<double>(readCommands));
    kFigures.Record("read_1k_requests", static_cast<double>(readRequests));
}

// Starts a 1024-byte write (seed 8) that the card process cuts off after 20 commands. It checks
// the failure message, the exact bytes that landed and that the zone lock was let go. After
// reinsertion the same write must succeed.
TEST_F(RealStackTest, CardPulledInTheMiddleOfAWriteFailsItAndTheAgentWorksOn) {
    ASSERT_TRUE(card->readFAT(false, sid));
    ASSERT_TRUE(card->fullAuth(1, TAccessMode::amWrite, "", sid, false));
    ASSERT_TRUE(card->setUserZone(1, sid));
    const Bytes data = RandomBytes(1024, 8);
    // Ten records and their checksums, then the card leaves the reader.
    ASSERT_EQ(cardProcess->control("pull-after 20"), "OK");
    EXPECT_FALSE(card->writeUserZone(1, data, sid, false));
    const auto errors = TakeQueuedErrors();
    ASSERT_FALSE(errors.empty());
    // Only the last queued error is compared; earlier entries may carry other messages.
    EXPECT_EQ(errors.back(), "Failed to write user zone: 1:0. Failed checksum. Card error.");
    const std::string written = cardProcess->control("read-zone 1 0 1024");
    // The reply starts with "OK " (3 characters); 160 bytes are 320 hex digits, compared with the
    // first 160 bytes of data.
    EXPECT_EQ(written.substr(3, 320), BytesToHex(data.substr(0, 160)));
    // The next 16 bytes, 32 hex digits, must still read as all F.
    EXPECT_EQ(written.substr(3 + 320, 32), std::string(32, 'F')) << "nothing after the cut";
    // Tried from a separate thread, so a lock left held by the failed write cannot be taken again
    // by its own holder here.
    std::thread([] {
        ASSERT_TRUE(App().zoneLock.try_lock());
        App().zoneLock.unlock();
    }).join();

    // An empty reply means the pull and reinsertion worked; the rewrite below then shows the same
    // agent recovers without a restart.
    ASSERT_EQ(PullAndReinsert(), "");
    EXPECT_TRUE(card->writeUserZone(1, data, sid, false))
        << ::testing::PrintToString(TakeQueuedErrors());
    EXPECT_EQ(card->readUserZone(1, 1024, sid), data);
}
