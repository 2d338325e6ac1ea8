// A card swapped during a transaction's server wait, on the real stack: the first card is pulled
// and a second virtual card pushed into the same vpcd reader, and the connection is made to it
// as the reader's watcher would. Judged by the second card process's own command count and by
// what the service received.
#include <PCSC/winscard.h>

#include "RealStackTransactionFixture.h"
#include "common/ByteConv.h"
#include "support/sim/ReaderWait.h"

using namespace varolan;
using namespace varolan::test;

namespace {

constexpr const char* kSecondSerial = "B987654321";

class CardSwapRealStackTest : public RealStackTransactionTest {
  protected:
    void SetUp() override {
        RealStackTransactionTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(
            sim::test::MakeCardImage(secondImage, {"--size", "16K", "--serial", kSecondSerial},
                                     secondDir.path() + "/new.log"),
            0);
        second = std::make_unique<sim::test::CardSimProcess>(secondDir.path(), secondImage,
                                                             std::vector<std::string>{"--pulled"});
        ASSERT_TRUE(second->running());
    }
    void TearDown() override {
        if (state)
            App().JoinTransactionThread();
        if (second) {
            sim::test::PullAndWait(*second, kReader);
            second->stop();
        }
        RealStackTransactionTest::TearDown();
    }
    long SecondCommands() const {
        const std::string status = second->control("status");
        const size_t at = status.find("commands=");
        return at == std::string::npos ? -1 : std::stol(status.substr(at + 9));
    }

    sim::test::TempDir secondDir;
    std::string secondImage = secondDir.path() + "/second.img";
    std::unique_ptr<sim::test::CardSimProcess> second;
};

}  // namespace

TEST_F(CardSwapRealStackTest, TheSecondCardGetsNothingOfTheFirstCardsTransaction) {
    Queue("T1", {{"RC", "00B6001907", "", "raw"}, {"RC", "00B6001907", "", "raw"}, {"SD", "dump"}});
    std::string swapped;
    long secondBefore = -1;
    side().OnArrival([&](const std::string& path) {
        if (path != "/sc/rawcommand" || !swapped.empty())
            return;
        // The first raw answer is on its way: the first card goes, the second comes.
        swapped = "pull";
        if (!sim::test::PullAndWait(*cardProcess, kReader))
            return;
        swapped = "push";
        if (second->control("push") != "OK" ||
            !sim::test::WaitForReader(kReader, SCARD_STATE_PRESENT))
            return;
        secondBefore = SecondCommands();
        swapped = connector->Connect(SCARD_SHARE_SHARED) ? "done" : "connect";
    });
    RunThread();
    ASSERT_EQ(swapped, "done");

    EXPECT_EQ(SecondCommands(), secondBefore) << "commands of the first card's transaction";
    const auto results = side().RawResults();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].result.substr(0, 2), Bytes("\x90\x00", 2));
    EXPECT_TRUE(side().Dumps().empty());
    for (const auto& request : side().TransactionRequests())
        EXPECT_EQ(request.fields.count("CompletedTransactionID"), 0u);
    EXPECT_EQ(card->lastCompletedTransactionID.get(), "");

    // The second card's own object reads the second card.
    auto secondCard = NewCardObject(connector, connector->Generation());
    EXPECT_EQ(secondCard->getCardSN(), kSecondSerial);
    EXPECT_GT(SecondCommands(), secondBefore);
}
