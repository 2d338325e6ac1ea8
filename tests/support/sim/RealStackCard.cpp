#include "support/sim/RealStackCard.h"
#include "support/TestInsertedCard.h"

#include <PCSC/winscard.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "server/TCardSession.h"
#include "support/QueuedRecords.h"
#include "support/sim/ReaderWait.h"
#include "support/sim/TestService.h"

namespace varolan::test {

using SteadyClock = std::chrono::steady_clock;

void RealStackCardTest::SetUp() {
    ASSERT_TRUE(vpcdLock.held()) << "another test keeps the vpcd reader";
    state = std::make_unique<AppStateScope>(nullptr, TestCaDeployment());
    service = StartTestService();
    ASSERT_TRUE(service) << "the service simulator did not start";
    client = std::make_shared<TWebClient>(App());
    client->connected.store(true);
    App().webClient.set(client);
    App().activeServerURL.set(service->HttpsURL());
    sim::SessionRecord session;
    session.cardSN = kSerial;
    std::string error;
    sid = service->State().StartSession(session, error);
    ASSERT_FALSE(sid.empty()) << error;
    // As in the agent: the card session lets requests share one kept-alive connection.
    App().sessionReusesConnection = true;

    ASSERT_EQ(sim::test::MakeCardImage(image, {"--size", "16K", "--serial", kSerial},
                                       dir.path() + "/new.log"),
              0);
    cardProcess = std::make_unique<sim::test::CardSimProcess>(dir.path(), image);
    ASSERT_TRUE(cardProcess->running());
    connector = std::make_shared<TPCSCConnector>(Pcsc());
    ASSERT_TRUE(connector->Init());
    const auto readers = connector->ReaderList();
    auto it = std::find(readers.begin(), readers.end(), kReader);
    ASSERT_NE(it, readers.end()) << "pcscd without the vpcd reader";
    connector->SetUseReaderNum(static_cast<int>(it - readers.begin()));
    App().connectedReader.set(kReader);
    ASSERT_TRUE(Insert());
}

void RealStackCardTest::TearDown() {
    if (state) {
        App().TakeInsertedCard();
    }
    card.reset();
    if (connector)
        connector->Close();
    connector.reset();
    if (cardProcess) {
        sim::test::PullAndWait(*cardProcess, kReader);
        cardProcess->stop();
    }
    if (state)
        App().webClient.set(nullptr);
    client.reset();
    if (service)
        service->Stop();
    state.reset();
}

bool RealStackCardTest::Insert(int seconds) {
    // As the agent: only once pcscd has seen the card.
    if (!sim::test::WaitForReader(kReader, SCARD_STATE_PRESENT))
        return false;
    App().TakeInsertedCard();
    const auto end = SteadyClock::now() + std::chrono::seconds(seconds);
    while (SteadyClock::now() < end) {
        // Our own card process must have answered (the reader is not someone else's).
        const long before = Commands();
        const bool connected = connector->Connect(SCARD_SHARE_SHARED);
        // A card object belongs to the connection it was made after.
        card = InsertTestCard(connector, {.cardSN = kSerial, .sid = sid});
        if (connected && card->getCardSN() == kSerial && Commands() > before) {
            TakeQueuedErrors();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

std::string RealStackCardTest::PullAndReinsert() {
    std::string why;
    // A second removal and insertion if the card still does not answer (counted: it should not
    // happen once each step waits for pcscd). The card's bytes are not touched by this.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (cardProcess->control("status").find("state=inserted") != std::string::npos &&
            cardProcess->control("pull") != "OK")
            return "pull refused";
        // As the agent on a removal: the handle goes once pcscd has seen the card leave, and
        // before the card is back.
        if (!sim::test::WaitForReader(kReader, SCARD_STATE_EMPTY)) {
            why = "pcscd never saw the reader empty";
            continue;
        }
        connector->Disconnect();
        App().cardInserted.store(false);
        if (cardProcess->control("push") != "OK")
            return "push refused";
        if (Insert(5))
            return "";
        ++reinsertRetries;
        why = "no insertion: " + cardProcess->control("status");
    }
    return why;
}

long RealStackCardTest::Commands() const {
    const std::string status = cardProcess->control("status");
    const size_t at = status.find("commands=");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 9));
}

}  // namespace varolan::test
