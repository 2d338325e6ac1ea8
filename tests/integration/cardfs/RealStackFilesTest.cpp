// Card files through pcscd + vpcd + the virtual card process and the service simulator over
// HTTPS: write, read back, rewrite interrupted by pulling the card, fresh insertion.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "app/AppState.h"
#include "card/TVarolanCard.h"
#include "cardfs/FileTypes.h"
#include "cardfs/TAutoRenewal2File.h"
#include "cardfs/TCardFile.h"
#include "cardfs/TFat.h"
#include "reader/PcscApi.h"
#include "reader/TPCSCConnector.h"
#include "runtime/MessageQueue.h"
#include "server/TWebClient.h"
#include "sim/service/ServiceSim.h"
#include "support/CardImageFiles.h"
#include "support/Figures.h"
#include "support/QueuedRecords.h"
#include "support/sim/CardSimProcess.h"
#include "support/sim/RealStackCard.h"

using namespace varolan;
using varolan::test::Filled;
using varolan::test::RandomBytes;
using varolan::test::TakeQueuedErrors;
using SteadyClock = std::chrono::steady_clock;

namespace {

const test::Figures kFigures("cardfs");

class RealStackFilesTest : public test::RealStackCardTest {};

}  // namespace

// Writes two crypto files and times the write and read of the 1000-byte one. A same-size rewrite
// of it is then cut by pulling the card after 60 commands. After reinsertion the directory must
// read, the file must be absent rather than mixed, and the other file must be intact. A resend
// must restore the file.
TEST_F(RealStackFilesTest, FilesWrittenReadBackAndAPulledRewriteLeavesNoMixedFile) {
    ASSERT_TRUE(card->readFAT(false, sid)) << ::testing::PrintToString(TakeQueuedErrors());
    const Bytes big = RandomBytes(1000, 1);
    const Bytes small = RandomBytes(20, 2);

    long c0 = Commands();
    size_t r0 = service->State().Requests().size();
    auto t0 = SteadyClock::now();
    ASSERT_TRUE(card->putCryptoFile(0x41, -1, big, sid, true))
        << ::testing::PrintToString(TakeQueuedErrors());
    kFigures.Record("cardfs_write_1000_ms", test::MsSince(t0));
    kFigures.Record("cardfs_write_1000_commands", static_cast<double>(Commands() - c0));
    kFigures.Record("cardfs_write_1000_requests",
                    static_cast<double>(service->State().Requests().size() - r0));
    c0 = Commands();
    r0 = service->State().Requests().size();
    t0 = SteadyClock::now();
    auto file = card->getCryptoFile(0x41, nullptr, sid, false);
    kFigures.Record("cardfs_read_1000_ms", test::MsSince(t0));
    kFigures.Record("cardfs_read_1000_commands", static_cast<double>(Commands() - c0));
    kFigures.Record("cardfs_read_1000_requests",
                    static_cast<double>(service->State().Requests().size() - r0));
    ASSERT_TRUE(file);
    // Every read below is compared with Filled(content, 63) rather than the raw bytes written.
    EXPECT_EQ(file->data, Filled(big, 63));
    // A second file, of type 0x42, that the interrupted rewrite must leave alone.
    ASSERT_TRUE(card->putCryptoFile(0x42, -2, small, sid, true));

    // The same number of sectors: rewritten in place. The card goes after the clear of the
    // entry is on the card and while sectors are being written.
    const Bytes rewrite = RandomBytes(1000, 3);
    ASSERT_EQ(cardProcess->control("pull-after 60"), "OK");
    // Expected to fail, since the card leaves during the write.
    EXPECT_FALSE(card->putCryptoFile(0x41, -1, rewrite, sid, true));
    ASSERT_EQ(PullAndReinsert(), "");

    EXPECT_TRUE(card->readFAT(true, sid)) << "a fresh insertion reads a valid directory: "
                                          << ::testing::PrintToString(TakeQueuedErrors()) << "\n"
                                          << cardProcess->control("status");
    // Errors from the failed write are drained so they are not blamed on later steps.
    TakeQueuedErrors();
    auto after = card->getCryptoFile(0x41, nullptr, sid, false);
    // A surviving file must at least be whole; the next expectation still fails it, since with 60
    // commands the file should be gone.
    if (after) {
        EXPECT_TRUE(after->data == Filled(big, 63) || after->data == Filled(rewrite, 63))
            << "neither the old nor the new content";
    }
    EXPECT_FALSE(after) << "with 60 commands the card goes between the clear and the last "
                           "sector: the file is missing, never mixed";
    // The neighbouring file must read back unchanged after the cut.
    auto other = card->getCryptoFile(0x42, nullptr, sid, false);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->data, Filled(small, 63));

    // The service sends it again.
    ASSERT_TRUE(card->putCryptoFile(0x41, -1, rewrite, sid, true))
        << ::testing::PrintToString(TakeQueuedErrors());
    // Dropping the cached directory makes the next read take it from the card, so the resent file
    // is checked as stored, not as cached.
    card->cardFat().set(nullptr);
    auto again = card->getCryptoFile(0x41, nullptr, sid, false);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->data, Filled(rewrite, 63));
}
