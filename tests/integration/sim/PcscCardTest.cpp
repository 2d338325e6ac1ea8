// The virtual card in the real PC/SC stack: pcscd with the vpcd reader, varolan-cardsim as the
// card, pcsc-lite as the agent would use it.
#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "sim/card/CardImage.h"
#include "support/Figures.h"
#include "support/sim/CardSimProcess.h"
#include "support/sim/SimTestHelpers.h"

using namespace varolan;
using namespace varolan::sim;
using namespace varolan::sim::test;

namespace {

// Name under which pcscd lists the vpcd reader. Every state wait and connect in this file uses it.
constexpr const char* kReader = "Virtual PCD 00 00";
using Clock = std::chrono::steady_clock;

const varolan::test::Figures kFigures("sim");

// Each test needs the machine-wide vpcd lock, a PC/SC context, an empty reader and a fresh 16K
// card image with a fixed serial. The card process starts only in StartCard, so a test can time
// it.
class PcscCard : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(vpcdLock.held()) << "another test run keeps the vpcd readers";
        ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx),
                  SCARD_S_SUCCESS);
        // A card already in the reader would be taken for this test's card, so setup fails unless
        // the reader becomes empty within 10 s.
        ASSERT_TRUE(WaitFor(SCARD_STATE_EMPTY, 10000))
            << "the vpcd reader holds a card that is not ours";
        ASSERT_EQ(MakeCardImage(image, {"--size", "16K", "--serial", "A123456789"}, log), 0);
    }
    void TearDown() override {
        // The handle is closed before the card process goes. Waiting for the empty state
        // afterwards leaves the reader ready for the next test's setup check.
        Disconnect();
        sim.reset();
        WaitFor(SCARD_STATE_EMPTY, 5000);
        SCardReleaseContext(ctx);
    }

    // Waits until the reader reports the state bit; false on time-out.
    bool WaitFor(DWORD wanted, int timeoutMs) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        SCARD_READERSTATE rs{};
        rs.szReader = kReader;
        // UNAWARE makes the first call report the current state at once, so a bit that is already
        // set returns true without waiting.
        rs.dwCurrentState = SCARD_STATE_UNAWARE;
        while (Clock::now() < end) {
            // Each call blocks at most 100 ms, so the deadline is checked at least that often.
            const LONG rv = SCardGetStatusChange(ctx, 100, &rs, 1);
            if (rv == SCARD_S_SUCCESS) {
                if (rs.dwEventState & wanted)
                    return true;
                // Feeding back the state just seen, minus the CHANGED flag, makes the next call
                // wait for a real change instead of returning the same state again.
                rs.dwCurrentState = rs.dwEventState & ~SCARD_STATE_CHANGED;
            } else if (rv != SCARD_E_TIMEOUT) {
                // Any error other than a time-out ends the wait with false.
                return false;
            }
        }
        return false;
    }
    void StartCard() {
        sim = std::make_unique<CardSimProcess>(dir.path(), image);
        ASSERT_TRUE(sim->running());
    }
    void Connect() {
        // Either protocol is accepted. The one pcscd picks is kept in protocol, and Transmit uses
        // it to choose the matching PCI.
        ASSERT_EQ(SCardConnect(ctx, kReader, SCARD_SHARE_SHARED,
                               SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol),
                  SCARD_S_SUCCESS);
    }
    void Disconnect() {
        if (card != 0)
            SCardDisconnect(card, SCARD_LEAVE_CARD);
        // Zeroing the handle makes a second Disconnect, such as the one in TearDown after a test's
        // own, do nothing.
        card = 0;
    }
    // The response with its status word, or "" when the transmission failed.
    Bytes Transmit(const Bytes& apdu) {
        unsigned char out[300];
        DWORD len = sizeof out;
        const SCARD_IO_REQUEST* pci = protocol == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
        if (SCardTransmit(card, pci, reinterpret_cast<const unsigned char*>(apdu.data()),
                          apdu.size(), nullptr, out, &len) != SCARD_S_SUCCESS) {
            // An empty result is how the tests notice a card that has been pulled.
            return "";
        }
        return Bytes(reinterpret_cast<char*>(out), len);
    }
    Bytes Atr() {
        char name[200];
        DWORD nameLen = sizeof name, state = 0, proto = 0;
        unsigned char atr[MAX_ATR_SIZE];
        DWORD atrLen = sizeof atr;
        if (SCardStatus(card, name, &nameLen, &state, &proto, atr, &atrLen) != SCARD_S_SUCCESS) {
            return "";
        }
        return Bytes(reinterpret_cast<char*>(atr), atrLen);
    }

    VpcdMachineLock vpcdLock;
    TempDir dir;
    // dir is declared before image and log, so its path exists when they are built from it.
    std::string image = dir.path() + "/card.img";
    std::string log = dir.path() + "/new.log";
    std::unique_ptr<CardSimProcess> sim;
    SCARDCONTEXT ctx = 0;
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
};

}  // namespace

TEST_F(PcscCard, ReadsSerialAndPageSizeThenPullEmptiesTheReader) {
    const auto t0 = Clock::now();
    StartCard();
    ASSERT_TRUE(WaitFor(SCARD_STATE_PRESENT, 10000));
    kFigures.Record("run_to_present_ms", varolan::test::MsSince(t0));
    Connect();
    EXPECT_EQ(BytesToHex(Atr()), "3BB2110010800001");
    const Bytes sn = Transmit(H("00B6001907"));
    // Nine bytes in all, the last two being the status word. Data() strips it before the serial is
    // decoded.
    ASSERT_EQ(sn.size(), 9u);
    EXPECT_EQ(SW(sn), "9000");
    EXPECT_EQ(decodeSerial(Data(sn)), "A123456789");
    EXPECT_EQ(BytesToHex(Transmit(H("00B6000602"))), "01289000");  // 16K: 1024-byte zones
    // The same command shortened by its last byte gets a status word other than success.
    EXPECT_EQ(SW(Transmit(H("00B60006"))), "6700");

    EXPECT_EQ(sim->control("pull"), "OK");
    EXPECT_TRUE(WaitFor(SCARD_STATE_EMPTY, 10000));
    // The handle from before the pull is dead, so transmitting fails.
    EXPECT_EQ(Transmit(H("00B6001907")), "");
    Disconnect();

    // Pushed back, it is a fresh insertion of the same card.
    EXPECT_EQ(sim->control("push"), "OK");
    ASSERT_TRUE(WaitFor(SCARD_STATE_PRESENT, 10000));
    Connect();
    EXPECT_EQ(decodeSerial(Data(Transmit(H("00B6001907")))), "A123456789");
}

TEST_F(PcscCard, MedianRoundTripOfOneApdu) {
    StartCard();
    ASSERT_TRUE(WaitFor(SCARD_STATE_PRESENT, 10000));
    Connect();
    std::vector<double> ms;
    ms.reserve(1000);
    for (int i = 0; i < 1000; ++i) {
        const auto t0 = Clock::now();
        const Bytes r = Transmit(H("00B6001907"));
        ms.push_back(varolan::test::MsSince(t0));
        ASSERT_EQ(SW(r), "9000");
    }
    std::sort(ms.begin(), ms.end());
    // After sorting 1000 samples, index 500 is the median and index 990 the 99th percentile.
    kFigures.Record("apdu_round_trip_median_ms", ms[500]);
    kFigures.Record("apdu_round_trip_p99_ms", ms[990]);
    // Without quick ACKs each command would cost ~40 ms.
    EXPECT_LT(ms[500], 5.0);
}

TEST_F(PcscCard, EncryptedSessionAndPullAfterCommands) {
    StartCard();
    ASSERT_TRUE(WaitFor(SCARD_STATE_PRESENT, 10000));
    Connect();
    ServiceCipher service{cipher::kDefaultSeed, "A123456789"};
    // fullAuth works from bytes read off the card. Its two challenge pairs are then verified in
    // order.
    const auto ch = service.fullAuth(1, Data(Transmit(H("00B6006008"))));
    ASSERT_EQ(SW(Transmit(VerifyCrypto(1, ch.q1, ch.c1))), "9000");
    ASSERT_EQ(SW(Transmit(VerifyCrypto(0x11, ch.q2, ch.c2))), "9000");
    ASSERT_EQ(SW(Transmit(SetUserZone(2))), "9000");
    const Bytes data = H("48656C6C6F2C207669727475616C2063617264");  // 19 bytes, two pages
    for (const auto& rec : service.encrypt(0x08, data)) {
        ASSERT_EQ(SW(Transmit(WriteUserZone(rec.address, rec.data))), "6200");
        ASSERT_EQ(SW(Transmit(SendChecksum(rec.checksum))), "9000");
    }
    const Bytes read = Transmit(ReadUserZone(0x08, 19));
    ASSERT_EQ(SW(read), "9000");
    // The card stores the ciphertext, so the bytes read back differ from the plaintext, yet
    // decrypting them with the same address gives it back.
    EXPECT_NE(Data(read), data);
    EXPECT_EQ(service.decrypt(0x08, Data(read)), data);

    // Taken out after two more commands: the third never reaches the card.
    EXPECT_EQ(sim->control("pull-after 2"), "OK");
    EXPECT_EQ(SW(Transmit(H("00B6001907"))), "9000");
    EXPECT_EQ(SW(Transmit(H("00B6001907"))), "9000");
    EXPECT_EQ(Transmit(H("00B6001907")), "");
    EXPECT_TRUE(WaitFor(SCARD_STATE_EMPTY, 10000));
    Disconnect();

    // Reinserted, the card kept the data but not the authentication.
    EXPECT_EQ(sim->control("push"), "OK");
    ASSERT_TRUE(WaitFor(SCARD_STATE_PRESENT, 10000));
    Connect();
    ASSERT_EQ(SW(Transmit(SetUserZone(2))), "9000");
    // A fresh insertion drops the authentication, so a read through PC/SC is refused. The card
    // process's own read-zone control skips that check and still shows the data.
    EXPECT_EQ(SW(Transmit(ReadUserZone(0x08, 19))), "6982");
    EXPECT_EQ(sim->control("read-zone 2 8 19"), "OK " + BytesToHex(data));
    Disconnect();
    EXPECT_EQ(sim->stop(), 0);
    // Once the process has stopped, the image file on disk holds the written bytes at offset 0x08
    // of zone 2.
    EXPECT_EQ(loadImage(image).zones[2].substr(0x08, 19), data);
}
