/*
 * Drives a simulated card through the two-stage key-set authentication and the encrypted reads and
 * writes that follow it, checking each status word against a ServiceCipher peer. The fixture fills
 * zone 3 with a known pattern through direct access. Every test then authenticates, selects a zone
 * and moves data through transmit. Card and service each keep a cipher state that advances with
 * every encrypted read, write record and authentication. The tests therefore depend on both sides
 * taking the same steps in the same order: reordering, skipping or repeating a step on either side
 * makes decryption or the write checksum come out wrong.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "support/sim/SimTestHelpers.h"

using namespace varolan;
using namespace varolan::sim;
using namespace varolan::sim::test;

namespace {

class CardCipher : public ::testing::Test {
  protected:
    // Fills 1024 bytes with i*7+3 truncated to a char (3, 10, 17, ...), so neighbouring reads in
    // these tests hold different bytes. writeZone places the pattern in zone 3 without any
    // protocol step, so the card starts out unauthenticated.
    CardCipher() {
        for (int i = 0; i < 1024; ++i)
            plain += static_cast<char>(i * 7 + 3);
        card->writeZone(3, 0, plain);
    }
    std::unique_ptr<CardModel> card = CardModel::create(CardConfig{});
    // Seed and serial must match the card's own for authentication to succeed;
    // WrongSeedOrSerialCannotAuthenticate shows that either mismatch fails.
    ServiceCipher service{cipher::kDefaultSeed, "A123456789"};
    Bytes plain;

    // Strips the two status bytes and returns the data even when the status is wrong; the EXPECT
    // records the failure without stopping the test.
    Bytes readEncrypted(int address, int length) {
        const Bytes r = card->transmit(ReadUserZone(address, length));
        EXPECT_EQ(SW(r), "9000");
        return Data(r);
    }
    // Writes through the service's records; returns the status words seen.
    std::string writeThroughService(int address, const Bytes& data) {
        std::string sws;
        // Each record is sent as a write followed at once by its checksum, because any other
        // command in between drops the pending write. Two status words are appended per record, so
        // a good two-record write returns 6200900062009000.
        for (const auto& rec : service.encrypt(address, data)) {
            sws += SW(card->transmit(WriteUserZone(rec.address, rec.data)));
            sws += SW(card->transmit(SendChecksum(rec.checksum)));
        }
        return sws;
    }
};

}  // namespace

// Authenticate returns the status words of both stages joined, so 90009000 means both passed.
// Afterwards the cryptogram's first byte reads 0xFF and the rest differs from before.
TEST_F(CardCipher, FullExchangeTurnsEncryptionOnAndMovesTheCryptogram) {
    const Bytes before = ReadCi(*card, 1);
    EXPECT_EQ(Authenticate(*card, service), "90009000");
    EXPECT_TRUE(card->encryptionOn());
    EXPECT_EQ(card->authenticatedKeySet(), 1);
    const Bytes after = ReadCi(*card, 1);
    EXPECT_EQ(after[0], '\xFF');
    EXPECT_NE(after.substr(1), before.substr(1));
    // Configuration reads stay in clear while encryption is on.
    EXPECT_EQ(decodeSerial(Data(card->transmit(H("00B6001907")))), "A123456789");
}

// Two reads of 128 and 127 bytes are decrypted in the order the card produced them, each with the
// address it was read from.
TEST_F(CardCipher, ReadsLeaveEncryptedAndDecryptInOrder) {
    ASSERT_EQ(Authenticate(*card, service), "90009000");
    ASSERT_EQ(SW(card->transmit(SetUserZone(3))), "9000");
    const Bytes c1 = readEncrypted(0, 128);
    const Bytes c2 = readEncrypted(128, 127);
    EXPECT_NE(c1, plain.substr(0, 128));
    EXPECT_EQ(service.decrypt(0, c1), plain.substr(0, 128));
    EXPECT_EQ(service.decrypt(128, c2), plain.substr(128, 127));
    // The same bytes read again leave the card differently: the cipher moved on.
    const Bytes c3 = readEncrypted(0, 128);
    EXPECT_NE(c3, c1);
    EXPECT_EQ(service.decrypt(0, c3), plain.substr(0, 128));
}

// Each later block uses a fresh ServiceCipher and a fresh authentication, which restarts the
// card's cipher, so one case's failure does not carry into the next.
TEST_F(CardCipher, OutOfOrderSkippedOrRepeatedDecryptionGivesWrongData) {
    ASSERT_EQ(Authenticate(*card, service), "90009000");
    ASSERT_EQ(SW(card->transmit(SetUserZone(3))), "9000");
    const Bytes a = readEncrypted(0, 64);
    const Bytes b = readEncrypted(64, 64);
    // Decrypting b first uses up the step meant for a, so a then fails as well: a decryption that
    // comes out wrong still advances the service's state.
    EXPECT_NE(service.decrypt(64, b), plain.substr(64, 64));  // reordered
    EXPECT_NE(service.decrypt(0, a), plain.substr(0, 64));

    ServiceCipher skipped{cipher::kDefaultSeed, "A123456789"};
    ASSERT_EQ(Authenticate(*card, skipped), "90009000");
    readEncrypted(0, 32);  // a read the service never sees
    const Bytes c = readEncrypted(32, 32);
    EXPECT_NE(skipped.decrypt(32, c), plain.substr(32, 32));

    ServiceCipher repeated{cipher::kDefaultSeed, "A123456789"};
    ASSERT_EQ(Authenticate(*card, repeated), "90009000");
    const Bytes d = readEncrypted(32, 32);
    // The first decryption succeeds. The second, of the same bytes, fails because the service has
    // already moved past that read.
    EXPECT_EQ(repeated.decrypt(32, d), plain.substr(32, 32));
    EXPECT_NE(repeated.decrypt(32, d), plain.substr(32, 32));  // a second decryption of one read

    // Reading the right step for the wrong address gives wrong data too.
    ServiceCipher moved{cipher::kDefaultSeed, "A123456789"};
    ASSERT_EQ(Authenticate(*card, moved), "90009000");
    // This is the right step but address 48 instead of 32. The address enters the cipher, so the
    // result differs.
    EXPECT_NE(moved.decrypt(48, readEncrypted(32, 32)), plain.substr(32, 32));
}

TEST_F(CardCipher, EncryptedWriteNeedsTheRightChecksum) {
    ASSERT_EQ(Authenticate(*card, service), "90009000");
    ASSERT_EQ(SW(card->transmit(SetUserZone(5))), "9000");
    const Bytes data = H("00112233445566778899AABBCCDDEEFF0102030405");
    // Address 0x0A: the service splits at the 16-byte page boundary.
    const auto records = service.encrypt(0x0A, data);
    // 0x0A to 0x0F is 6 bytes up to the boundary at 0x10, and the remaining 21 - 6 = 15 bytes fit
    // in the next page, giving two records.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].address, 0x0A);
    EXPECT_EQ(records[0].data.size(), 6u);
    EXPECT_EQ(records[1].address, 0x10);
    EXPECT_EQ(records[1].data.size(), 15u);
    for (const auto& rec : records) {
        // rec.address - 0x0A is the record's offset in data (0, then 6), so each record is checked
        // to differ from the clear bytes it carries.
        EXPECT_NE(rec.data, data.substr(rec.address - 0x0A, rec.data.size()));
        // 6200 means the card holds the write pending. The zone still reads 0xFF until the
        // matching checksum arrives and is answered with 9000.
        EXPECT_EQ(SW(card->transmit(WriteUserZone(rec.address, rec.data))), "6200");
        EXPECT_TRUE(card->writePending());
        EXPECT_EQ(card->readZone(5, rec.address, 1), H("FF"));  // not written before the checksum
        EXPECT_EQ(SW(card->transmit(SendChecksum(rec.checksum))), "9000");
    }
    // Both records were committed, so the 21 bytes sit in clear in the zone; readZone bypasses the
    // cipher.
    EXPECT_EQ(card->readZone(5, 0x0A, static_cast<int>(data.size())), data);
    // And the data reads back through the cipher.
    ASSERT_EQ(SW(card->transmit(SetUserZone(5))), "9000");
    EXPECT_EQ(service.decrypt(0x0A, readEncrypted(0x0A, 21)), data);
}

TEST_F(CardCipher, WrongChecksumOrInterruptedWriteIsNotMade) {
    ASSERT_EQ(Authenticate(*card, service), "90009000");
    ASSERT_EQ(SW(card->transmit(SetUserZone(4))), "9000");
    auto rec = service.encrypt(0, H("0102030405"))[0];
    EXPECT_EQ(SW(card->transmit(WriteUserZone(rec.address, rec.data))), "6200");
    // Flipping the low bit of the first checksum byte makes it wrong. The card refuses it and
    // discards the pending write, so the correct checksum sent next finds nothing waiting (6985)
    // and the zone stays 0xFF.
    Bytes bad = rec.checksum;
    bad[0] = static_cast<char>(bad[0] ^ 1);
    EXPECT_NE(SW(card->transmit(SendChecksum(bad))), "9000");
    EXPECT_EQ(SW(card->transmit(SendChecksum(rec.checksum))), "6985");  // write is gone
    EXPECT_EQ(card->readZone(4, 0, 5), Bytes(5, '\xFF'));

    // Another command between write and checksum drops the write too.
    rec = service.encrypt(0, H("0A0B0C"))[0];
    EXPECT_EQ(SW(card->transmit(WriteUserZone(rec.address, rec.data))), "6200");
    // The configuration read succeeds on its own but still counts as a command between write and
    // checksum.
    EXPECT_EQ(SW(card->transmit(H("00B6001907"))), "9000");
    EXPECT_EQ(SW(card->transmit(SendChecksum(rec.checksum))), "6985");
    EXPECT_EQ(card->readZone(4, 0, 3), Bytes(3, '\xFF'));
}

TEST_F(CardCipher, WriteAfterASkippedStepIsRefused) {
    ASSERT_EQ(Authenticate(*card, service), "90009000");
    ASSERT_EQ(SW(card->transmit(SetUserZone(4))), "9000");
    // encrypt advances the service's state even though this record is thrown away, so the next
    // record is built one step ahead of the card. The card accepts the data with 6200 but rejects
    // the checksum.
    service.encrypt(0, H("AA"));  // an answer the card never sees
    const auto rec = service.encrypt(0, H("BB"))[0];
    EXPECT_EQ(SW(card->transmit(WriteUserZone(rec.address, rec.data))), "6200");
    EXPECT_NE(SW(card->transmit(SendChecksum(rec.checksum))), "9000");
    EXPECT_EQ(card->readZone(4, 0, 1), H("FF"));
}

TEST_F(CardCipher, WriteLengthAndPageLimits) {
    ASSERT_EQ(Authenticate(*card, service), "90009000");
    ASSERT_EQ(SW(card->transmit(SetUserZone(4))), "9000");
    // 17 bytes is more than the 16 a single write takes (6700). 8 + 9 = 17 runs past the end of
    // the first 16-byte page, and 1023 + 2 runs past the 1024-byte zone (6B00 for both).
    EXPECT_EQ(SW(card->transmit(WriteUserZone(0, Bytes(17, 'x')))), "6700");
    EXPECT_EQ(SW(card->transmit(WriteUserZone(8, Bytes(9, 'x')))), "6B00");  // crosses a page
    EXPECT_EQ(SW(card->transmit(WriteUserZone(1023, Bytes(2, 'x')))), "6B00");
    EXPECT_EQ(SW(card->transmit(H("00B000000300"))), "6700");  // fewer bytes than announced
}

TEST_F(CardCipher, ResetPowerOffAndClearEndAuthentication) {
    // These are three ways to end an authentication: the clear command, power-off and reset. The
    // loop authenticates again before each one, so every ender starts from the same state with a
    // write pending.
    const std::function<void(CardModel&)> enders[] = {
        [](CardModel& c) { EXPECT_EQ(SW(c.transmit(H("00B80000"))), "9000"); },
        [](CardModel& c) { c.powerOff(); },
        [](CardModel& c) { c.reset(); },
    };
    for (const auto& end : enders) {
        ASSERT_EQ(Authenticate(*card, service), "90009000");
        ASSERT_EQ(SW(card->transmit(SetUserZone(3))), "9000");
        const auto rec = service.encrypt(0, H("01"))[0];
        EXPECT_EQ(SW(card->transmit(WriteUserZone(rec.address, rec.data))), "6200");
        end(*card);
        EXPECT_FALSE(card->encryptionOn());
        EXPECT_FALSE(card->writePending());
        EXPECT_EQ(card->authenticatedKeySet(), -1);
        // Its status is ignored because power-off and reset forget the selection. Selecting again
        // here makes the next read fail on authentication (6982) rather than on having no zone
        // selected.
        card->transmit(SetUserZone(3));
        EXPECT_EQ(SW(card->transmit(ReadUserZone(0, 16))), "6982");
        // The checksum for the write left pending before the ender finds nothing to complete.
        EXPECT_EQ(SW(card->transmit(SendChecksum(rec.checksum))), "6985");
    }
}

TEST_F(CardCipher, FirstStageAloneAuthenticatesInClear) {
    // fullAuth builds the challenge and answer of both stages from the current cryptogram; only
    // the first pair is sent in this test.
    const auto ch = service.fullAuth(1, ReadCi(*card, 1));
    ASSERT_EQ(SW(card->transmit(VerifyCrypto(1, ch.q1, ch.c1))), "9000");
    EXPECT_FALSE(card->encryptionOn());
    ASSERT_EQ(SW(card->transmit(SetUserZone(3))), "9000");
    EXPECT_EQ(Data(card->transmit(ReadUserZone(0, 16))), plain.substr(0, 16));
    EXPECT_EQ(SW(card->transmit(WriteUserZone(0, H("0102")))), "9000");  // no checksum in clear
    EXPECT_EQ(card->readZone(3, 0, 2), H("0102"));
    // A new first stage starts a new exchange: the previous one no longer counts.
    EXPECT_EQ(SW(card->transmit(VerifyCrypto(1, Bytes(8, '\0'), Bytes(8, '\0')))), "6900");
    EXPECT_EQ(SW(card->transmit(ReadUserZone(0, 16))), "6982");
}

TEST_F(CardCipher, FailedStagesCountDownToALockedKeySet) {
    const Bytes zeros(8, '\0');
    // Each failure clears one more bit from the low end of the counter: 0xFF, then 0xFE, then
    // 0xFC, and so on down to 0x00 after eight failures.
    const uint8_t expected[] = {0xFE, 0xFC, 0xF8, 0xF0, 0xE0, 0xC0, 0x80, 0x00};
    for (uint8_t counter : expected) {
        EXPECT_EQ(SW(card->transmit(VerifyCrypto(1, zeros, zeros))), "6900");
        EXPECT_EQ(card->keySetCounter(1), counter);
        // The counter can also be read as a configuration byte. Comparing the first two hex digits
        // of the reply with the expected byte checks that both views agree.
        EXPECT_EQ(BytesToHex(card->transmit(H("00B6006001"))).substr(0, 2),
                  BytesToHex(Bytes(1, static_cast<char>(counter))));
    }
    EXPECT_EQ(card->keySetCounter(0), 0xFF);  // other key sets keep theirs
    // No attempt left: even the right answer is refused.
    const auto ch = service.fullAuth(1, ReadCi(*card, 1));
    // 6983 is the locked answer, distinct from the 6900 given for a wrong answer.
    EXPECT_EQ(SW(card->transmit(VerifyCrypto(1, ch.q1, ch.c1))), "6983");
    EXPECT_FALSE(card->encryptionOn());
}

TEST_F(CardCipher, SuccessRestoresTheCounterAndAReplayFails) {
    const Bytes zeros(8, '\0');
    card->transmit(VerifyCrypto(1, zeros, zeros));
    card->transmit(VerifyCrypto(1, zeros, zeros));
    // Two failures leave 0xFC. Success restores 0xFF rather than moving up a single step.
    EXPECT_EQ(card->keySetCounter(1), 0xFC);
    const auto ch = service.fullAuth(1, ReadCi(*card, 1));
    EXPECT_EQ(SW(card->transmit(VerifyCrypto(1, ch.q1, ch.c1))), "9000");
    EXPECT_EQ(card->keySetCounter(1), 0xFF);
    // The cryptogram moved on, so the same first stage no longer matches and costs an attempt.
    EXPECT_EQ(SW(card->transmit(VerifyCrypto(1, ch.q1, ch.c1))), "6900");
    EXPECT_EQ(card->keySetCounter(1), 0xFE);
    // And stage 2 needs the stage 1 just before it.
    EXPECT_EQ(SW(card->transmit(VerifyCrypto(0x11, ch.q2, ch.c2))), "6985");
}

TEST_F(CardCipher, FailedSecondStageTakesAnAttemptAndEndsAuthentication) {
    const auto ch = service.fullAuth(1, ReadCi(*card, 1));
    EXPECT_EQ(SW(card->transmit(VerifyCrypto(1, ch.q1, ch.c1))), "9000");
    Bytes wrong = ch.c2;
    // Flipping the top bit of the last byte spoils only the second-stage answer, after a first
    // stage that passed.
    wrong[7] = static_cast<char>(wrong[7] ^ 0x80);
    EXPECT_EQ(SW(card->transmit(VerifyCrypto(0x11, ch.q2, wrong))), "6900");
    // The failure costs one attempt (0xFF to 0xFE) and leaves no key set authenticated, so zone 2
    // is closed too.
    EXPECT_EQ(card->keySetCounter(1), 0xFE);
    EXPECT_EQ(card->authenticatedKeySet(), -1);
    card->transmit(SetUserZone(2));
    EXPECT_EQ(SW(card->transmit(ReadUserZone(0, 1))), "6982");
}

TEST_F(CardCipher, InterleavedAuthenticationBreaksTheOtherPeer) {
    ASSERT_EQ(Authenticate(*card, service), "90009000");
    // A second exchange the first service never learns of moves the card's cipher elsewhere.
    ServiceCipher other{cipher::kDefaultSeed, "A123456789"};
    ASSERT_EQ(Authenticate(*card, other), "90009000");
    card->transmit(SetUserZone(3));
    // The card's cipher now follows other's exchange, so the first service decrypts with a state
    // that no longer matches.
    const Bytes c = readEncrypted(0, 16);
    EXPECT_NE(service.decrypt(0, c), plain.substr(0, 16));
}

TEST_F(CardCipher, WrongSeedOrSerialCannotAuthenticate) {
    ServiceCipher wrongSeed{"another-seed", "A123456789"};
    // Only the first four hex digits, the status word of the first stage, are compared.
    EXPECT_EQ(Authenticate(*card, wrongSeed).substr(0, 4), "6900");
    ServiceCipher wrongSerial{cipher::kDefaultSeed, "A123456780"};
    EXPECT_EQ(Authenticate(*card, wrongSerial).substr(0, 4), "6900");
    // Each failed exchange costs one attempt on key set 1, so the two failures take the counter
    // from 0xFF to 0xFC.
    EXPECT_EQ(card->keySetCounter(1), 0xFC);
}

// Four threads each run 200 rounds of three commands: a configuration read, a wrong read password
// and the right one. That gives 4 × 200 = 800 complete seven-byte replies and 4 × 200 × 3 = 2400
// counted commands, so a lost or half-handled command shows in the totals.
TEST_F(CardCipher, ConcurrentCommandsKeepTheCardConsistent) {
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                if (Data(card->transmit(H("00B6001907"))).size() == 7)
                    ++good;
                card->transmit(H("00BA100003000000"));
                card->transmit(H("00BA100003") + kDefaultReadPassword);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(good.load(), 800);
    EXPECT_EQ(card->commandCount(), 2400u);
    const uint8_t counter = card->readPasswordCounter(0);
    // Wrong and right passwords from different threads interleave, so the final counter depends on
    // scheduling. The test accepts only full or one failure down, and prints the value when it is
    // neither.
    EXPECT_TRUE(counter == 0xFF || counter == 0xEE) << int(counter);
}
