// Every command that moves or resets the card's cipher, or that the card takes as breaking an
// encrypted write, is sent inside zoneLock: another thread's zone sequence cannot fall between.
#include <functional>
#include <thread>

#include "common/ByteConv.h"
#include "runtime/Deployment.h"
#include "server/TWebClient.h"
#include "support/LockProbe.h"
#include "support/card/CardFixture.h"

using namespace varolan;
using namespace varolan::test;

// Each case runs one call that moves the card's cipher, with a hook that sees every command the
// card receives and records those sent while zoneLock is free; that list must end empty.
TEST_F(CardTest, CipherCommandsOutsideZoneSequencesHoldZoneLock) {
    struct Case {
        const char* name;
        std::function<void()> run;
    } cases[] = {
        {"clearEncryption", [&] { EXPECT_TRUE(card->clearEncryption()); }},
        {"setTerminated(true)", [&] { EXPECT_TRUE(card->setTerminated(true)); }},
        {"setTerminated(false)",
         [&] {
             model().writeConfig(0xB4, Hex("7F"));  // terminated
             EXPECT_TRUE(card->setTerminated(false));
         }},
        {"getCardDump",
         [&] { EXPECT_EQ(card->getCardDump(sid)->fat, model().readZone(0, 0, 1024)); }},
        {"authenticate",
         [&] {
             // Authentication goes through one simulated external server, registered for this
             // card's serial.
             auto info = std::make_shared<TAuthInfo>();
             info->servers.push_back(std::make_unique<TAuthServer>());
             info->servers[0]->url = sim->HttpURL("/ext1");
             sim->State().CardSide().SetExternalServers(kSerial,
                                                        {{info->servers[0]->url, "X1", "A1", "1"}});
             EXPECT_TRUE(card->authenticate(info.get(), kSerial, Hex("0102"), Hex("564C")));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InsertCard();
        // Reading the page size before the hook is set keeps that query out of the check.
        ASSERT_EQ(card->getCardPageSize(), 1024);
        std::vector<Bytes> unlocked;
        int sent = 0;
        modelCard->onCommand = [&](const Bytes& apdu) {
            ++sent;
            // The lock state is sampled at each command, from inside the card's handling of it.
            if (test::LockIsFree(App().zoneLock))
                unlocked.push_back(apdu);
        };
        c.run();
        modelCard->onCommand = nullptr;
        // At least one command must be sent, or an empty unlocked list would prove nothing.
        EXPECT_GT(sent, 0);
        EXPECT_EQ(unlocked, std::vector<Bytes>{}) << "commands sent without zoneLock";
    }
}
