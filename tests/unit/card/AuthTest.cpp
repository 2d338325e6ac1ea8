// Zone authentication with the simulated card and the service simulator's cipher.
#include <mutex>
#include <thread>

#include "common/ByteConv.h"
#include "server/TWebClient.h"
#include "support/LockProbe.h"
#include "support/ScriptedFailedConnectionPrompt.h"
#include "support/card/CardFixture.h"

using namespace varolan;
using namespace varolan::test;

// Zone 0 read access returns true before any card command or server request. The zone cache stays
// at -1 and the mode at amNull, so a zone-0 read never counts as an authenticated zone.
TEST_F(CardTest, ZoneZeroReadNeedsNoAuthentication) {
    InsertCard();
    EXPECT_TRUE(card->fullAuth(0, TAccessMode::amRead, "", sid, false));
    EXPECT_TRUE(Apdus().empty());
    EXPECT_TRUE(Requests().empty());
    EXPECT_EQ(card->authenticatedZone.load(), -1);
    EXPECT_EQ(card->authenticatedMode.load(), TAccessMode::amNull);
}

// One exchange takes four card commands and two server requests. First the counter is read, then
// the Ci of the key set that the key-index reply names, then the two stage commands. The key-index
// request always comes before the full-auth request.
TEST_F(CardTest, FullExchangeSendsTheStagesInOrderAndCachesTheZone) {
    InsertCard();
    ASSERT_TRUE(card->fullAuth(3, TAccessMode::amRead, "", sid, false));
    const auto apdus = Apdus();
    ASSERT_EQ(apdus.size(), 4u);
    EXPECT_EQ(apdus[0], Hex("00 B6 00 60 01"));
    // The Ci read shifts by 0x10 per key set. Key set 1 reads at 0x60, key set 2 at 0x70 (see
    // StageCommandsCarryTheServerValues) and key set 3 at 0x80 (see ConfigZoneTest).
    EXPECT_EQ(apdus[1], Hex("00 B6 00 60 08")) << "Ci of key set 1";
    // The third byte of the two stage commands carries the key index: 01 and 11 for index 1, 02
    // and 12 for index 2. A later test watches for 0x11 to catch the second stage.
    EXPECT_EQ(apdus[2].substr(0, 5), Hex("00 B8 01 00 10"));
    EXPECT_EQ(apdus[3].substr(0, 5), Hex("00 B8 11 00 10"));
    const auto requests = Requests();
    ASSERT_EQ(Paths(), (std::vector<std::string>{"/sc/keyindex", "/sc/fullauth"}));
    EXPECT_EQ(Field(requests[0], "Zone"), "3");
    // A read is requested with AccessMode 1, the same as a write. The cache therefore ends at
    // amWrite, and a later write to the same zone needs no new exchange.
    EXPECT_EQ(Field(requests[0], "AccessMode"), "1") << "reads authenticate for writing";
    EXPECT_EQ(Field(requests[0], "SID"), sid);
    // The body fields keep a fixed order: Zone, AccessMode, Index, then Ci.
    EXPECT_EQ(requests[1].body.substr(0, requests[1].body.find("&Ci=")),
              "Zone=3&AccessMode=1&Index=1");
    // Ci travels as 16 hex characters, which is eight bytes. Its first byte is the counter byte
    // read from the card, FF on a fresh card.
    EXPECT_EQ(Field(requests[1], "Ci").size(), 16u);
    EXPECT_EQ(Field(requests[1], "Ci").substr(0, 2), "FF") << "counter first";
    // After a successful exchange the simulated card has its cipher running, which the recovery
    // tests later expect to be reset on failure.
    EXPECT_TRUE(model().encryptionOn());
    EXPECT_EQ(card->authenticatedZone.load(), 3);
    EXPECT_EQ(card->authenticatedMode.load(), TAccessMode::amWrite);

    // The same zone re-uses the exchange for reads and writes; another zone does not.
    Mark();
    // Repeated read and write calls for the cached zone return true with no traffic at all.
    EXPECT_TRUE(card->fullAuth(3, TAccessMode::amRead, "", sid, false));
    EXPECT_TRUE(card->fullAuth(3, TAccessMode::amWrite, "", sid, false));
    EXPECT_TRUE(Apdus().empty());
    EXPECT_TRUE(Requests().empty());
    // A different zone forces a whole new exchange. That shows as two more stage commands, and the
    // cache moves to 4.
    EXPECT_TRUE(card->fullAuth(4, TAccessMode::amRead, "", sid, false));
    EXPECT_EQ(CountApdus(0xB8), 2);
    EXPECT_EQ(card->authenticatedZone.load(), 4);
}

TEST_F(CardTest, CounterLimitsAndTheOneShotLowCounterFlag) {
    // A counter byte of 0xF0 leaves 4 attempts, below the safety limit unless the low-counter flag
    // is set.
    InsertCard(sim::CardSize::k16K, 0xF0);  // 4 attempts left
    // The refusal happens before the key-index request. The message carries the raise-on-server
    // mark, and the card status text is set to the same message.
    EXPECT_FALSE(card->fullAuth(2, TAccessMode::amWrite, "", sid, false));
    EXPECT_TRUE(Requests().empty()) << "no key-index request";
    EXPECT_EQ(DrainMessages(),
              (std::vector<std::string>{"E:Card access attempt counter beyond safety limit.|raise",
                                        "SS:Error"}));
    EXPECT_EQ(card->GetcardStatus(), "Card access attempt counter beyond safety limit.");

    // The flag lets exactly one exchange run at a low counter and is cleared by that run.
    card->lowCounterAuthAllowed.store(true);
    EXPECT_TRUE(card->fullAuth(2, TAccessMode::amWrite, "", sid, false));
    EXPECT_FALSE(card->lowCounterAuthAllowed.load());
    // A success resets the card's counter; put it back low to see the next one refused.
    model().writeConfig(0x60, Hex("F0"));
    EXPECT_FALSE(card->fullAuth(5, TAccessMode::amWrite, "", sid, false));

    // A counter of 00 means no attempts are left. It gets the separate "must be replaced" message,
    // also raised on the server.
    model().writeConfig(0x60, Hex("00"));
    DrainMessages();
    EXPECT_FALSE(card->fullAuth(6, TAccessMode::amWrite, "", sid, false));
    EXPECT_EQ(Errors(DrainMessages()),
              std::vector<std::string>{"Card access attempt counter beyond limit.\r\nThe inserted "
                                       "VarolanCard must be replaced.|raise"});

    // An invalid counter is reported and the exchange still runs; it also uses up the flag.
    model().writeConfig(0x60, Hex("7F"));
    card->lowCounterAuthAllowed.store(true);
    EXPECT_TRUE(card->fullAuth(7, TAccessMode::amWrite, "", sid, false));
    EXPECT_EQ(Errors(DrainMessages()),
              std::vector<std::string>{"Invalid card access attempt counter value."});
    EXPECT_FALSE(card->lowCounterAuthAllowed.load());
}

// Each scripted full-auth reply breaks a different check, and each must fail with its own message.
// A good reply is two records split by the record separator, each holding a Q and a C field of 16
// hex characters. The cases go in order: empty or too short, an ERR reply echoed back, a single
// record, a second record with one field, non-hex text, and data too long for one command. The
// last case is well formed, but the card rejects its values.
TEST_F(CardTest, ServerRepliesThatFailTheExchange) {
    InsertCard();
    const std::string rs(1, kRecordSeparator), fs(1, kFieldSeparator);
    const std::string q = "0102030405060708";
    const std::string long128(256, 'A');
    struct Case {
        std::string reply;
        std::string error;
    } cases[] = {
        {"", "Server returned empty or invalid response for card authentication action."},
        {"AB", "Server returned empty or invalid response for card authentication action."},
        {"ERR" + fs + "no key",
         "Server returned: ERR" + fs + "no key for card authentication action."},
        {q + fs + q, "Server returned invalid record for card authentication action."},
        {q + rs + q + fs + q, "Server returned invalid field for card authentication action."},
        {"XYZW" + fs + q + rs + q + fs + q,
         "Server returned invalid data for card authentication action."},
        // Q and C go into one command with a one-byte length: 256 bytes cannot be sent.
        {long128 + fs + long128 + rs + q + fs + q,
         "Server returned invalid data for card authentication action."},
        {q + fs + q + rs + q + fs + q, "Card authentication failed first stage."},
    };
    for (const Case& c : cases) {
        sim->State().ScriptReply("/sc/fullauth", c.reply);
        DrainMessages();
        // The reply is streamed into the failure message so that a failing case can be identified.
        EXPECT_FALSE(card->fullAuth(1, TAccessMode::amRead, "", sid, false)) << c.reply;
        EXPECT_EQ(Errors(DrainMessages()), std::vector<std::string>{c.error});
        // No failure may leave a zone cached, or later accesses would skip authentication.
        EXPECT_EQ(card->authenticatedZone.load(), -1);
    }
    // Through a zone read, the lock is released after the malformed reply.
    sim->State().ScriptReply("/sc/fullauth", "XYZW" + fs + q + rs + q + fs + q);
    EXPECT_TRUE(card->readUserZone(1, 16, sid).empty());
    EXPECT_TRUE(test::LockIsFree(App().zoneLock));
    // A failed first stage cost the card an attempt; the real exchange still works.
    EXPECT_EQ(card->getCardAccessAttemptCount(), 7);
    // Only the final case reached the card's first stage, so the fresh count of 8 drops to 7. A
    // correct exchange still succeeds afterwards.
    EXPECT_TRUE(card->fullAuth(1, TAccessMode::amRead, "", sid, false));
}

// A scripted card answers the counter and the Ci reads, and the server names key set 2. Each stage
// command is the index byte followed by the Q and C bytes of its record. Fields beyond two and
// records beyond two are ignored.
TEST_F(CardTest, StageCommandsCarryTheServerValues) {
    auto scripted = InsertScriptedCard();
    const std::string rs(1, kRecordSeparator), fs(1, kFieldSeparator);
    scripted->QueueAnswer(Hex("FF 90 00"));                       // counter
    scripted->QueueAnswer(Hex("FF 01 02 03 04 05 06 07 90 00"));  // Ci of key set 2
    sim->State().ScriptReply("/sc/keyindex", "2");
    sim->State().ScriptReply("/sc/fullauth", "1111111111111111" + fs + "2222222222222222" + rs +
                                                 "3333333333333333" + fs + "4444444444444444" + fs +
                                                 "ignored" + rs + "ignored");
    EXPECT_TRUE(card->fullAuth(5, TAccessMode::amWrite, "", sid, false));
    const auto apdus = Apdus();
    ASSERT_EQ(apdus.size(), 4u);
    EXPECT_EQ(apdus[1], Hex("00 B6 00 70 08"));
    EXPECT_EQ(apdus[2], Hex("00 B8 02 00 10 1111111111111111 2222222222222222"));
    EXPECT_EQ(apdus[3], Hex("00 B8 12 00 10 3333333333333333 4444444444444444"));
    EXPECT_EQ(Field(Requests()[1], "Ci"), "FF01020304050607");
}

// Two external servers are authenticated in turn. /ext1 refuses a session, so it is skipped with
// no report and stays unauthenticated. /ext2 gets a session and runs one exchange, and its status
// report carries "0".
TEST_F(CardTest, ExternalServersOneWithoutSessionOneAuthenticated) {
    InsertCard();
    const std::string ext1 = sim->HttpURL("/ext1"), ext2 = sim->HttpURL("/ext2");
    // The third entry only has to parse, so the reply yields three servers. It is removed before
    // authenticate runs.
    sim->State().CardSide().SetExternalServers(
        kSerial, {{ext1, "X1", "A1", "1"}, {ext2, "X2", "A2", "true"}, {"short", "", "", ""}});
    sim->State().CardSide().RefuseSessions("/ext1");
    auto info = client->getAuthInfo(kSerial, sid);
    ASSERT_TRUE(info);
    ASSERT_EQ(info->count(), 3u);
    EXPECT_EQ(info->servers[1]->url, ext2);
    EXPECT_TRUE(info->servers[1]->removalNotify);
    info->servers.pop_back();
    // Zone 6 with amWrite is preset to show that external authentication clears the zone cache but
    // leaves the mode.
    card->authenticatedZone.store(6);
    card->authenticatedMode.store(TAccessMode::amWrite);
    Mark();

    EXPECT_TRUE(card->authenticate(info.get(), kSerial, Hex("0102"), Hex("564C")));
    EXPECT_EQ(CountApdus(0xB8), 2) << "one exchange";
    EXPECT_EQ(Paths(), (std::vector<std::string>{"/scStartSession", "/scStartSession",
                                                 "/sc/keyindex", "/sc/fullauth", "/cauCardAuth"}));
    const auto requests = Requests();
    // The key index is still fetched from the card server, using the external server's session ID.
    // The full-auth request goes to the external server's base path.
    EXPECT_EQ(requests[2].target.rfind("/lbs/sc/keyindex", 0), 0u)
        << "the key index comes from the card server";
    EXPECT_EQ(Field(requests[2], "SID"), info->servers[1]->sessionID);
    EXPECT_EQ(requests[3].target.rfind("/ext2/sc/fullauth", 0), 0u);
    // The issuer code bytes 01 02 are sent as the hex text "0102".
    EXPECT_EQ(Field(requests[0], "CardIssuerCode"), "0102");
    const auto reports = sim->State().CardSide().Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].basePath, "/ext2");
    EXPECT_EQ(reports[0].authStatus, "0");
    EXPECT_FALSE(info->servers[0]->authenticated);
    EXPECT_TRUE(info->servers[1]->authenticated);
    EXPECT_EQ(card->authenticatedZone.load(), -1) << "the next ordinary access authenticates";
    EXPECT_EQ(card->authenticatedMode.load(), TAccessMode::amWrite);

    Mark();
    // unauthenticate sends only the status report, now "2".
    EXPECT_TRUE(card->unauthenticate(info.get(), kSerial));
    EXPECT_EQ(Paths(), std::vector<std::string>{"/cauCardAuth"});
    EXPECT_EQ(sim->State().CardSide().Reports().back().authStatus, "2");

    // Without a connection, unauthenticate fails and names the lost connection.
    client->connected.store(false);
    EXPECT_FALSE(card->unauthenticate(info.get(), kSerial));
    EXPECT_EQ(Errors(DrainMessages()).back(), "Failed to unauthenticate. No connection.");
}

// An ERR full-auth reply fails authentication. The server still receives a report with status "1",
// and the error names the server's URL.
TEST_F(CardTest, ExternalAuthenticationFailureIsReportedAndMissingArgumentsRefused) {
    InsertCard();
    const std::string ext = sim->HttpURL("/ext9");
    auto info = std::make_shared<TAuthInfo>();
    info->servers.push_back(std::make_unique<TAuthServer>());
    info->servers[0]->url = ext;
    sim->State().ScriptReply("/sc/fullauth", "ERR");
    EXPECT_FALSE(card->authenticate(info.get(), kSerial, Hex("01"), Hex("02")));
    EXPECT_EQ(sim->State().CardSide().Reports().back().authStatus, "1");
    auto errors = Errors(DrainMessages());
    EXPECT_EQ(errors.back(), "Failed authentication to : " + ext);

    // A null info, an empty serial and an empty issuer code are each refused with their own
    // message, in that order.
    EXPECT_FALSE(card->authenticate(nullptr, kSerial, "x", "y"));
    EXPECT_FALSE(card->authenticate(info.get(), "", "x", "y"));
    EXPECT_FALSE(card->authenticate(info.get(), kSerial, "", "y"));
    EXPECT_EQ(Errors(DrainMessages()),
              (std::vector<std::string>{"Missing auth info for authenticate function.",
                                        "Missing VarolanCard serial number for authenticate "
                                        "function.",
                                        "Missing card issuer code for authenticate function."}));
    // An info with no servers has nothing to do and returns true.
    EXPECT_TRUE(card->authenticate(std::make_shared<TAuthInfo>().get(), kSerial, "x", "y"));
}

TEST_F(CardTest, KeyIndexAndAuthInfoReplies) {
    InsertCard();
    // amNull is rejected before any request is made.
    EXPECT_EQ(client->getKeyIndex(1, TAccessMode::amNull, sid), -1);
    EXPECT_TRUE(Requests().empty());
    EXPECT_EQ(Errors(DrainMessages()),
              std::vector<std::string>{"Invalid access mode specified for get key index."});
    sim->State().ScriptReply("/sc/keyindex", "1x");
    // A non-numeric key-index reply gives -1, and a plain read asks for AccessMode 0 here.
    EXPECT_EQ(client->getKeyIndex(1, TAccessMode::amRead, sid), -1);
    EXPECT_EQ(Field(Requests().back(), "AccessMode"), "0");
    EXPECT_EQ(client->getKeyIndex(1, TAccessMode::amRead, "EXT-ANY"), 1);

    sim->State().ScriptReply("/sc/authinfo", "");
    // The serial is sent with its space removed: "A 123" becomes "A123". An empty reply gives
    // nullptr with a message.
    EXPECT_EQ(client->getAuthInfo("A 123", sid), nullptr);
    EXPECT_EQ(Field(Requests().back(), "CardSN"), "A123");
    EXPECT_EQ(Errors(DrainMessages()).back(),
              "Server returned empty response for CardInfo request.");
    // A reply that names no server also gives nullptr.
    EXPECT_EQ(client->getAuthInfo(kSerial, sid), nullptr) << "no server named";
}

TEST_F(CardTest, ExternalAuthenticationFailuresInTheServerLoop) {
    const std::string ext1 = sim->HttpURL("/ext1"), ext2 = sim->HttpURL("/ext2");
    // Each part builds a fresh info with the same two external servers and no sessions yet.
    auto twoServers = [&] {
        auto info = std::make_shared<TAuthInfo>();
        for (const std::string& url : {ext1, ext2}) {
            info->servers.push_back(std::make_unique<TAuthServer>());
            info->servers.back()->url = url;
        }
        return info;
    };
    // A refused status report makes the result false; the loop goes on to the next server.
    InsertCard();
    auto info = twoServers();
    sim->State().ScriptReply("/cauCardAuth", "NO" + std::string(1, kFieldSeparator) + "why");
    // A refused status report turns the overall result false but does not undo the authentication.
    // Both servers still ran their exchange, which makes four stage commands.
    EXPECT_FALSE(card->authenticate(info.get(), kSerial, Hex("0102"), Hex("564C")));
    const std::vector<std::string> refused = {
        "Server returned: NO" + std::string(1, kFieldSeparator) + "why for send auth status.",
        "Failed to send auth status to server: " + ext1};
    EXPECT_EQ(Errors(DrainMessages()), refused);
    EXPECT_TRUE(info->servers[0]->authenticated);
    EXPECT_TRUE(info->servers[1]->authenticated);
    EXPECT_EQ(CountApdus(0xB8), 4) << "both servers ran their exchange";

    // A session reply without a session field skips that server silently but for its message.
    InsertCard();
    info = twoServers();
    // With no session field in the reply, only the first server is skipped. The second still gets
    // a session and authenticates, with one exchange of two stage commands.
    sim->State().ScriptReply("/scStartSession", "OK");
    EXPECT_TRUE(card->authenticate(info.get(), kSerial, Hex("0102"), Hex("564C")));
    EXPECT_EQ(Errors(DrainMessages()),
              std::vector<std::string>{"Server returned empty response for get auth session"});
    EXPECT_TRUE(info->servers[0]->sessionID.empty());
    EXPECT_FALSE(info->servers[0]->authenticated);
    EXPECT_TRUE(info->servers[1]->authenticated);
    EXPECT_EQ(CountApdus(0xB8), 2);

    // The connection lost during the first exchange ends the loop at once: no report, and the
    // second server is never asked.
    InsertCard();
    info = twoServers();
    const size_t reports = sim->State().CardSide().Reports().size();
    // The hook drops the connection at the first exchange's second stage command (third byte 0x11
    // for key index 1).
    modelCard->onCommand = [&](const Bytes& apdu) {
        if (apdu.size() > 2 && static_cast<uint8_t>(apdu[1]) == 0xB8 &&
            static_cast<uint8_t>(apdu[2]) == 0x11) {
            client->connected.store(false);
        }
    };
    EXPECT_FALSE(card->authenticate(info.get(), kSerial, Hex("0102"), Hex("564C")));
    modelCard->onCommand = nullptr;
    EXPECT_EQ(Errors(DrainMessages()).back(), "Failed to authenticate. No connection.");
    EXPECT_EQ(Paths(),
              (std::vector<std::string>{"/scStartSession", "/sc/keyindex", "/sc/fullauth"}));
    // The report count is unchanged, so no status is sent for a server whose exchange lost the
    // connection.
    EXPECT_EQ(sim->State().CardSide().Reports().size(), reports);
    // The connection flag is restored for later tests sharing the client.
    client->connected.store(true);
}

// The card is pulled while its "0" report waits in the retry dialog; the removal meanwhile sends
// "2". Try Again must not send the "0" after it: "2" stays the last word the server hears.
TEST_F(CardTest, AReportAboutAPulledCardIsNotSentAfterItsRetryDialog) {
    InsertCard();
    const std::string ext = sim->HttpURL("/ext1");
    const std::string extSid = sim->State().CardSide().StartExternalSession("/ext1", kSerial);
    ASSERT_FALSE(extSid.empty());
    test::ScriptedFailedConnectionPrompt prompt;
    // A separate client is used with the scripted prompt, so a failed request opens the retry
    // dialog.
    TWebClient reporting(App(), nullptr, &prompt);
    sim::Fault once;
    once.kind = sim::FaultKind::HttpError;
    once.remaining = 1;
    // The fault fails exactly one HTTP request, the first "0" report, which opens the dialog.
    sim->State().SetFault(once);
    prompt.Script({test::TryAgainAnswer::TryAgain});
    // The callback runs while the dialog is open. The disconnect makes CardGone true, and the "2"
    // report goes out on the same client before Try Again is answered.
    prompt.WhileOpen([&] {
        connector->Disconnect();  // the card goes: its object's generation is over
        ASSERT_TRUE(reporting.sendAuthStatus(kSerial, "2", ext, extSid));
    });
    const size_t before = sim->State().CardSide().Reports().size();
    EXPECT_FALSE(
        reporting.sendAuthStatus(kSerial, "0", ext, extSid, [&] { return !card->CardGone(); }));
    EXPECT_EQ(prompt.Showings().size(), 1u);
    const auto reports = sim->State().CardSide().Reports();
    ASSERT_EQ(reports.size(), before + 1);
    EXPECT_EQ(reports.back().authStatus, "2");

    // A card still in the reader is reported on after Try Again, as before.
    InsertCard();
    sim->State().SetFault(once);
    prompt.Script({test::TryAgainAnswer::TryAgain});
    // With nothing done while the dialog is open and the card still present, Try Again resends and
    // the "0" arrives.
    prompt.WhileOpen(nullptr);
    EXPECT_TRUE(
        reporting.sendAuthStatus(kSerial, "0", ext, extSid, [&] { return !card->CardGone(); }));
    EXPECT_EQ(sim->State().CardSide().Reports().back().authStatus, "0");
}
