// Configuration reads, the terminated state, the encryption reset and the card status.
#include "sim/card/CardState.h"
#include "support/card/CardFixture.h"

using namespace varolan;
using namespace varolan::test;

TEST_F(CardTest, SerialNumberIsBuiltTrimmedAndUpperCased) {
    InsertCard();
    struct Case {
        const char* identification;
        const char* serial;
    } cases[] = {
        {"61 00 00 15 CD 5B 07", "A123456789"},  // lower-case letter, upper-cased
        {"20 00 00 15 CD 5B 07", "123456789"},   // a leading space is trimmed
        {"5A FF FF 01 00 00 00", "Z000000001"},  // bytes 1 and 2 are not used
        {"00 00 00 FF FF FF FF", "4294967295"},  // a control character is trimmed
    };
    for (const Case& c : cases) {
        // The serial is built from byte 0 as a character, then bytes 3 to 6 read little-endian as
        // decimal, zero-padded to nine digits. For example, 01 00 00 00 gives "000000001", so the
        // third case yields "Z000000001".
        model().writeConfig(0x19, Hex(c.identification));
        Mark();
        EXPECT_EQ(card->getCardSN(), c.serial) << c.identification;
        // Every call sends one 7-byte read, so the serial is never cached.
        EXPECT_EQ(Apdus(), std::vector<Bytes>{Hex("00 B6 00 19 07")});
    }
}

TEST_F(CardTest, ConfigurationReadsSendTheirCommandsAndFailOnWrongAnswers) {
    auto scripted = InsertScriptedCard();
    struct Case {
        const char* command;
        const char* answer;  // a wrong-length or wrong-status answer
        std::function<bool(TVarolanCard&)> failed;
        const char* error;  // empty: no message
    } cases[] = {
        {"00 B6 00 19 07", "61 00 00 15 CD 5B 07 90",
         [](TVarolanCard& c) { return c.getCardSN().empty(); },
         "Failed to read VarolanCard serial number."},
        {"00 B6 00 40 10", "6B 00", [](TVarolanCard& c) { return c.getCardIssuerCode().empty(); },
         "Failed to read card issuer code."},
        {"00 B6 00 0C 02", "56 4C 6B 00", [](TVarolanCard& c) { return c.getCMCCode().empty(); },
         "Failed to read CMC code."},
        {"00 B6 00 06 02", "01 28 90", [](TVarolanCard& c) { return c.getCardPageSize() == -1; },
         ""},
        {"00 B6 00 60 01", "FF FF 90 00",
         [](TVarolanCard& c) { return c.getCardAccessAttemptCount() == -1; }, ""},
        {"00 B6 00 60 08", "FF 01 02 03 04 05 06 07 90 01",
         [](TVarolanCard& c) { return c.getCi(1).empty(); }, "Failed to read card Ci."},
        {"00 B6 00 B4 01", "", [](TVarolanCard& c) { return c.isTerminated(); }, ""},
    };
    // Each answer is wrong in length or status. The read must fail and send only its own command,
    // and only some reads post a message.
    for (const Case& c : cases) {
        Mark();
        scripted->QueueAnswer(Hex(c.answer));
        EXPECT_TRUE(c.failed(*card)) << c.command;
        EXPECT_EQ(Apdus(), std::vector<Bytes>{Hex(c.command)});
        const auto errors = Errors(DrainMessages());
        if (*c.error) {
            EXPECT_EQ(errors, std::vector<std::string>{c.error});
        } else {
            EXPECT_TRUE(errors.empty()) << c.command;
        }
    }
    Mark();
    scripted->QueueAnswer(Hex("56 41 52 4F 4C 41 4E 43 41 52 44 00 00 00 00 00 90 00"));
    // The issuer code keeps all 16 bytes, trailing zeros included.
    EXPECT_EQ(card->getCardIssuerCode(), Bytes("VAROLANCARD") + Bytes(5, '\0'));
    scripted->QueueAnswer(Hex("56 4C 90 00"));
    EXPECT_EQ(card->getCMCCode(), "VL");
    scripted->QueueAnswer(Hex("FE 01 02 03 04 05 06 07 90 00"));
    // Key set 3's Ci is read at 0x80.
    EXPECT_EQ(card->getCi(3), Hex("FE 01 02 03 04 05 06 07"));
    EXPECT_EQ(Apdus().back(), Hex("00 B6 00 80 08"));
}

TEST_F(CardTest, PageSizeByIndicatorIsCachedOnce) {
    auto scripted = InsertScriptedCard();
    struct Case {
        const char* indicator;
        int pageSize;
        const char* sizeText;
    } cases[] = {{"00 16", 128, "Card size: 2K"},
                 {"01 28", 1024, "Card size: 16K"},
                 {"02 56", 2048, "Card size: 32K"}};
    for (const Case& c : cases) {
        // The cache is cleared before each case so that every indicator is actually read.
        card->cardPageSize.store(-1);
        Mark();
        scripted->QueueAnswer(Hex(c.indicator) + Hex("90 00"));
        EXPECT_EQ(card->getCardPageSize(), c.pageSize);
        // The second call is answered from the cache, so only one command is sent.
        EXPECT_EQ(card->getCardPageSize(), c.pageSize);
        EXPECT_EQ(Apdus().size(), 1u) << "the page size is read once";
        EXPECT_EQ(DrainMessages(),
                  (std::vector<std::string>{"S:Card page size: " + std::to_string(c.pageSize),
                                            std::string("S:") + c.sizeText}));
    }
    card->cardPageSize.store(-1);
    Mark();
    scripted->QueueAnswer(Hex("00 32 90 00"));
    scripted->QueueAnswer(Hex("00 32 90 00"));
    // An invalid indicator is read again on each call. The error prints its second byte as
    // decimal, 0x32 being 50.
    EXPECT_EQ(card->getCardPageSize(), -1);
    EXPECT_EQ(card->getCardPageSize(), -1);
    EXPECT_EQ(Apdus().size(), 2u) << "an invalid indicator is not cached";
    EXPECT_EQ(Errors(DrainMessages())[0],
              "Failed to calculate card page size. Invalid size indicator: 50");
}

TEST_F(CardTest, AttemptCounterCountsOnesFilledFromTheTop) {
    InsertCard();
    struct Case {
        uint8_t counter;
        int result;
    } cases[] = {{0xFF, 8}, {0xFE, 7}, {0xF8, 5},  {0xF0, 4},  {0xE0, 3},
                 {0x80, 1}, {0x00, 0}, {0x7F, -2}, {0xEF, -2}, {0x01, -2}};
    for (const Case& c : cases) {
        model().writeConfig(0x60, Bytes(1, static_cast<char>(c.counter)));
        EXPECT_EQ(card->getCardAccessAttemptCount(), c.result) << int(c.counter);
    }
}

TEST_F(CardTest, TerminateAndUnterminateThroughPasswordSetZero) {
    InsertCard();
    EXPECT_FALSE(card->isTerminated());
    Mark();
    // setTerminated always reads the state first and sends nothing more when the card is already
    // in the requested state.
    EXPECT_FALSE(card->setTerminated(false)) << "not terminated: nothing to do";
    EXPECT_EQ(Apdus(), std::vector<Bytes>{Hex("00 B6 00 B4 01")});

    Mark();
    // Terminating presents three zero bytes to password 0, then reads the state again. The model's
    // counter for that password drops from 0xFF to 0xEE.
    EXPECT_TRUE(card->setTerminated(true));
    EXPECT_EQ(Apdus(), (std::vector<Bytes>{Hex("00 B6 00 B4 01"), Hex("00 BA 10 00 03 00 00 00"),
                                           Hex("00 B6 00 B4 01")}));
    EXPECT_TRUE(card->isTerminated());
    EXPECT_EQ(model().readPasswordCounter(0), 0xEE);

    Mark();
    EXPECT_FALSE(card->setTerminated(true)) << "already terminated: nothing sent";
    EXPECT_EQ(Apdus(), std::vector<Bytes>{Hex("00 B6 00 B4 01")});

    Mark();
    // Unterminating presents the read password, which brings the password counter back to 0xFF.
    EXPECT_TRUE(card->setTerminated(false));
    EXPECT_EQ(Apdus(), (std::vector<Bytes>{Hex("00 B6 00 B4 01"),
                                           Hex("00 BA 10 00 03") + sim::kDefaultReadPassword,
                                           Hex("00 B6 00 B4 01")}));
    EXPECT_EQ(model().readPasswordCounter(0), 0xFF);
    EXPECT_TRUE(Errors(DrainMessages()).empty());
}

// A wrong primary password costs one command. The secondary is then tried and unterminates the
// card, making two commands in all.
TEST_F(CardTest, UnterminateFallsBackToTheSecondaryPassword) {
    DeploymentValues d = DefaultDeployment();
    d.readPasswordPrimary = Bytes("OLD");
    d.readPasswordSecondary = sim::kDefaultReadPassword;
    SetDeploymentForTest(d);
    InsertCard();
    ASSERT_TRUE(card->setTerminated(true));
    Mark();
    EXPECT_TRUE(card->setTerminated(false));
    EXPECT_EQ(CountApdus(0xBA), 2);
    EXPECT_FALSE(card->isTerminated());

    // When both passwords are wrong, the failure is reported as a card error.
    d.readPasswordSecondary = Bytes("BAD");
    SetDeploymentForTest(d);
    ASSERT_TRUE(card->setTerminated(true));
    Mark();
    EXPECT_FALSE(card->setTerminated(false));
    EXPECT_EQ(Errors(DrainMessages()),
              std::vector<std::string>{"Failed to unterminate card. Card error."});
}

// With no read password configured, nothing is presented and the password counter is left
// untouched.
TEST_F(CardTest, UnterminateWithoutConfiguredPasswordsSendsNothing) {
    SetDeploymentForTest(DefaultDeployment());
    InsertCard();
    ASSERT_TRUE(card->setTerminated(true));
    const uint8_t counter = model().readPasswordCounter(0);
    Mark();
    EXPECT_FALSE(card->setTerminated(false));
    EXPECT_EQ(CountApdus(0xBA), 0) << "three zero bytes would cost the card another attempt";
    EXPECT_EQ(model().readPasswordCounter(0), counter);
    EXPECT_EQ(Errors(DrainMessages()),
              std::vector<std::string>{"Failed to unterminate card. No read password configured."});
}

TEST_F(CardTest, ClearEncryptionAcceptsNineThousandAndSixSevenHundred) {
    auto scripted = InsertScriptedCard();
    struct Case {
        const char* answer;
        bool ok;
    } cases[] = {{"90 00", true}, {"67 00", true}, {"6D 00", false}, {"", false}};
    for (const Case& c : cases) {
        Mark();
        scripted->QueueAnswer(Hex(c.answer));
        // A preset zone shows that clearing the card's encryption does not touch the
        // authentication caches.
        card->authenticatedZone.store(3);
        EXPECT_EQ(card->clearEncryption(), c.ok) << c.answer;
        EXPECT_EQ(Apdus(), std::vector<Bytes>{Hex("00 B8 00 00")});
        EXPECT_EQ(card->authenticatedZone.load(), 3) << "the caches are not changed";
        EXPECT_EQ(Errors(DrainMessages()).size(), c.ok ? 0u : 1u);
    }
}

TEST_F(CardTest, CardStatusIsSharedBetweenThreads) {
    InsertCard();
    // A writer thread sets the status while this thread reads it. Each read must be empty or a
    // whole "status N", and the last write is what remains.
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i)
            card->SetcardStatus("status " + std::to_string(i));
    });
    for (int i = 0; i < 200; ++i) {
        const std::string s = card->GetcardStatus();
        EXPECT_TRUE(s.empty() || s.rfind("status ", 0) == 0);
    }
    writer.join();
    EXPECT_EQ(card->GetcardStatus(), "status 199");
}

// Another program that shares the card may reset it: the handle is connected again and the
// card read for its serial number; only the same card goes on (its session state forgotten),
// another card or a silent one counts as removed.
TEST_F(CardTest, AResetByAnotherProgramGoesOnWithTheSameCardOnly) {
    struct Case {
        const char* name;
        const char* serialAfter;  // the answer to the serial read after the reset; "": none
        bool stays;
    } cases[] = {
        {"the same card", "41 00 00 15 CD 5B 07 90 00", true},
        {"another card", "42 00 00 15 CD 5B 07 90 00", false},
        {"a silent card", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto scripted = InsertScriptedCard();
        // The first answer is the serial of the card as inserted.
        scripted->QueueAnswer(Hex("41 00 00 15 CD 5B 07 90 00"));
        ASSERT_EQ(card->getCardSN(), "A123456789");
        card->selectedUserZone.store(3);
        card->authenticatedZone.store(3);
        const CardGeneration generation = connector->Generation();
        const int reconnects = api.ReconnectCalls();
        // The simulated API resets the card, so the next command meets the reset.
        api.ResetCard(kReader);
        if (*c.serialAfter)
            scripted->QueueAnswer(Hex(c.serialAfter));
        Mark();
        // The command that met the reset has no answer; the serial read follows it.
        EXPECT_EQ(card->getCMCCode(), "");
        EXPECT_EQ(api.ReconnectCalls() - reconnects, 1);
        EXPECT_EQ(Apdus(), std::vector<Bytes>{Hex("00 B6 00 19 07")});
        EXPECT_EQ(card->selectedUserZone.load(), -1);
        EXPECT_EQ(card->authenticatedZone.load(), -1);
        // Only a matching serial keeps the handle and the generation. Another card or no answer
        // counts as removal, and nothing further is sent to the reader.
        EXPECT_EQ(card->CardGone(), !c.stays);
        EXPECT_EQ(connector->HeldCard().handleHeld, c.stays);
        if (c.stays) {
            EXPECT_EQ(connector->Generation(), generation);
            scripted->QueueAnswer(Hex("56 4C 90 00"));
            EXPECT_EQ(card->getCMCCode(), Hex("56 4C"));
        } else {
            EXPECT_EQ(card->getCMCCode(), "") << "nothing more reaches the reader";
            EXPECT_EQ(Apdus().size(), 1u);
        }
        DrainMessages();
    }
}
