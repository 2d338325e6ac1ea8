/*
 * Runs the card simulator program as a separate process and plays the reader against it. FakeVpcd
 * stands in for the reader side of vpcd: it listens on a loopback port, the simulator connects to
 * it, and every message travels with a two-byte big-endian length in front. The tests create
 * images with the new command, start the program with --vpcd pointing at the fake reader, and
 * steer it through the control socket. They check exit codes, replies and what ends up in the
 * image file.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "sim/card/CardImage.h"
#include "support/sim/CardSimProcess.h"
#include "support/sim/SimTestHelpers.h"

using namespace varolan;
using namespace varolan::sim;
using namespace varolan::sim::test;

namespace {

// The reader's side of the vpcd protocol on a loopback port, as pcscd's vpcd driver plays it.
class FakeVpcd {
  public:
    FakeVpcd() {
        // Reserve a free port number; the listener itself opens later, in listen().
        const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        // Binding port 0 lets the kernel pick a free port, which getsockname reports. The probe is
        // closed so the simulator can start before listen() binds that port again.
        sockaddr_in a = loopback(0);
        ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        ::close(probe);
    }
    ~FakeVpcd() {
        if (conn >= 0)
            ::close(conn);
        if (listener >= 0)
            ::close(listener);
    }
    void listen() {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // SO_REUSEADDR lets the listener bind the port the probe has just released.
        int one = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = loopback(port);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::listen(listener, 1), 0);
    }
    // Waits up to timeoutMs for a pending connection and returns false if the simulator did not
    // connect in time. Any earlier connection is closed first, so conn refers to the newest one.
    bool accept(int timeoutMs = 5000) {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1)
            return false;
        if (conn >= 0)
            ::close(conn);
        conn = ::accept(listener, nullptr, nullptr);
        return conn >= 0;
    }
    // Length and body in two writes, as Debian's vpcd sends them; false when the card is gone.
    bool send(const Bytes& msg) {
        // A size of 0x0105 goes out as bytes 01 05. MSG_NOSIGNAL turns a write to a closed
        // connection into a failed send instead of a SIGPIPE that would end the test process.
        const char len[2] = {static_cast<char>(msg.size() >> 8),
                             static_cast<char>(msg.size() & 0xFF)};
        return ::send(conn, len, 2, MSG_NOSIGNAL) == 2 &&
               ::send(conn, msg.data(), msg.size(), MSG_NOSIGNAL) ==
                   static_cast<ssize_t>(msg.size());
    }
    // One reply; "closed" when the card left the reader.
    std::string receive(int timeoutMs = 5000) {
        Bytes frame;
        // Keeps reading until the two length bytes and the whole body they announce have arrived:
        // 00 09 followed by nine bytes ends the loop at eleven bytes. The reply is the body as
        // hex, without the length.
        while (frame.size() < 2 || frame.size() < 2 + lengthOf(frame)) {
            pollfd p{conn, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) != 1)
                return "timeout";
            char buf[512];
            const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
            if (n <= 0)
                return "closed";
            frame.append(buf, static_cast<size_t>(n));
        }
        return BytesToHex(frame.substr(2));
    }
    std::string transmit(const std::string& hex) {
        if (!send(H(hex)))
            return "closed";
        return receive();
    }
    static size_t lengthOf(const Bytes& f) {
        // Big-endian, so bytes 00 09 give 9. Each byte is cast to uint8_t first so that a char
        // above 0x7F is not sign-extended.
        return static_cast<size_t>(static_cast<uint8_t>(f[0]) << 8 | static_cast<uint8_t>(f[1]));
    }
    static sockaddr_in loopback(uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    uint16_t port = 0;
    int listener = -1;
    int conn = -1;
};

class CardSimProgram : public ::testing::Test {
  protected:
    TempDir dir;
    // dir is declared first, so its path exists when image and log are built from it.
    std::string image = dir.path() + "/card.img";
    std::string log = dir.path() + "/new.log";
};

}  // namespace

TEST_F(CardSimProgram, NewWritesTheRequestedCard) {
    // --attempts 5 shows as 0xF8 at 0x60 (five set bits). The two-byte issuer code is followed by
    // zero bytes, and the 2K size gives zone 0 the 2K header from the factory test.
    ASSERT_EQ(
        MakeCardImage(image,
                      {"--size", "2K", "--serial", "B000000042", "--attempts", "5", "--terminated",
                       "--issuer-code", "0A0B", "--manufacturer-code", "1234"},
                      log),
        0);
    const CardState s = loadImage(image);
    EXPECT_EQ(s.size, CardSize::k2K);
    EXPECT_EQ(decodeSerial(s.config.substr(0x19, 7)), "B000000042");
    EXPECT_EQ(s.configByte(0x60), 0xF8);
    EXPECT_EQ(s.configByte(0xB4), 0xEE);
    EXPECT_EQ(BytesToHex(s.config.substr(0x40, 3)), "0A0B00");
    EXPECT_EQ(BytesToHex(s.config.substr(0x0C, 2)), "1234");
    EXPECT_EQ(BytesToHex(s.zones[0].substr(0, 4)), "7F20F300");

    const std::string blank = dir.path() + "/blank.img";
    ASSERT_EQ(MakeCardImage(blank, {"--size", "32K", "--serial", "A123456789", "--blank"}, log), 0);
    // With --blank even zone 0 is all 0xFF, 2048 bytes for a 32K card.
    EXPECT_EQ(loadImage(blank).zones[0], Bytes(2048, '\xFF'));
}

TEST_F(CardSimProgram, NewRefusesBadOptionsAndExistingFiles) {
    const std::vector<std::vector<std::string>> bad = {
        {"--size", "8K", "--serial", "A123456789"},
        {"--size", "16K", "--serial", "A12345"},
        {"--size", "16K"},
        {"--serial", "A123456789", "--attempts", "9"},
        {"--serial", "A123456789", "--issuer-code", "XYZ"},
        {"--serial", "A123456789", "--frobnicate"},
    };
    // Exit code 2 marks a refused run, and none of these runs leaves an image behind.
    for (const auto& args : bad)
        EXPECT_EQ(MakeCardImage(image, args, log), 2) << args[1];
    EXPECT_FALSE(std::ifstream(image).good());
    ASSERT_EQ(MakeCardImage(image, {"--serial", "A123456789"}, log), 0);
    // An existing image is kept unless --force is given; the serial read back shows which run
    // wrote the file.
    EXPECT_EQ(MakeCardImage(image, {"--serial", "A000000001"}, log), 2);
    EXPECT_EQ(decodeSerial(loadImage(image).config.substr(0x19, 7)), "A123456789");
    EXPECT_EQ(MakeCardImage(image, {"--serial", "A000000001", "--force"}, log), 0);
    EXPECT_EQ(decodeSerial(loadImage(image).config.substr(0x19, 7)), "A000000001");
}

TEST_F(CardSimProgram, RunRefusesAMissingImage) {
    // A missing image and an unknown subcommand both exit with 2.
    EXPECT_EQ(RunProgram({VAROLAN_CARDSIM, "run", "--image", image}, log), 2);
    EXPECT_EQ(RunProgram({VAROLAN_CARDSIM, "frobnicate"}, log), 2);
}

TEST_F(CardSimProgram, SpeaksVpcdAndWaitsForTheReader) {
    ASSERT_EQ(MakeCardImage(image, {"--serial", "A123456789"}, log), 0);
    FakeVpcd vpcd;
    // The simulator starts before the fake reader listens, to show that the card keeps retrying
    // until a reader appears.
    CardSimProcess sim(dir.path(), image, {"--vpcd", "127.0.0.1:" + std::to_string(vpcd.port)});
    ASSERT_TRUE(sim.running());
    // No reader yet: the card keeps trying.
    EXPECT_NE(sim.control("status").find("state=inserted connected=0"), std::string::npos);
    vpcd.listen();
    ASSERT_TRUE(vpcd.accept());
    EXPECT_EQ(vpcd.transmit("04"), "3BB2110010800001");  // the get-ATR probe
    // Power-on gets no reply, so send is used instead of transmit, which would wait for one.
    EXPECT_TRUE(vpcd.send(H("01")));                     // power on: no answer
    EXPECT_EQ(vpcd.transmit("00B6001907"), "41000015CD5B079000");
    // A read without its length byte gets 6700, as in the command tests.
    EXPECT_EQ(vpcd.transmit("00B60006"), "6700");
    EXPECT_EQ(vpcd.transmit("04"), "3BB2110010800001");
    // Only the two APDUs count as commands; the ATR probes and power-on do not.
    EXPECT_NE(sim.control("status").find("connected=1 commands=2"), std::string::npos);
}

TEST_F(CardSimProgram, PullPushAndPullAfterCommands) {
    ASSERT_EQ(MakeCardImage(image, {"--serial", "A123456789"}, log), 0);
    FakeVpcd vpcd;
    vpcd.listen();
    CardSimProcess sim(dir.path(), image, {"--vpcd", "127.0.0.1:" + std::to_string(vpcd.port)});
    ASSERT_TRUE(sim.running());
    ASSERT_TRUE(vpcd.accept());
    // Pulling closes the connection, which the reader sees as the end of the stream.
    EXPECT_EQ(sim.control("pull"), "OK");
    EXPECT_EQ(vpcd.receive(), "closed");
    EXPECT_NE(sim.control("status").find("state=pulled connected=0"), std::string::npos);
    EXPECT_FALSE(vpcd.accept(300));  // stays out until pushed

    for (int round = 0; round < 2; ++round) {  // repeatable
        EXPECT_EQ(sim.control("push"), "OK");
        ASSERT_TRUE(vpcd.accept());
        // pull-after 3 lets three counted commands through and pulls the card before a fourth, so
        // the fourth send finds the connection closed.
        EXPECT_EQ(sim.control("pull-after 3"), "OK");
        EXPECT_EQ(vpcd.transmit("04"), "3BB2110010800001");  // probes do not count
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(vpcd.transmit("00B6000602"), "01289000");
        EXPECT_EQ(vpcd.transmit("00B6000602"), "closed");
        EXPECT_NE(sim.control("status").find("state=pulled"), std::string::npos);
    }
    // Negative and non-numeric counts get a reply starting with ERR; rfind(..., 0) == 0 tests for
    // that prefix.
    EXPECT_EQ(sim.control("pull-after -1").rfind("ERR", 0), 0u);
    EXPECT_EQ(sim.control("pull-after x").rfind("ERR", 0), 0u);
}

TEST_F(CardSimProgram, ControlReadsAndWritesZonesIntoTheImage) {
    ASSERT_EQ(MakeCardImage(image, {"--serial", "A123456789"}, log), 0);
    FakeVpcd vpcd;
    vpcd.listen();
    {
        // The block scope stops the simulator before the image is read back at the end.
        CardSimProcess sim(dir.path(), image, {"--vpcd", "127.0.0.1:" + std::to_string(vpcd.port)});
        ASSERT_TRUE(sim.running());
        ASSERT_TRUE(vpcd.accept());
        // Addresses can be decimal or 0x hex: 0x10 and 16 name the same byte.
        EXPECT_EQ(sim.control("read-zone 0 0 4"), "OK FE40FF00");
        EXPECT_EQ(sim.control("write-zone 5 0x10 DEADBEEF"), "OK");
        EXPECT_EQ(sim.control("read-zone 5 16 4"), "OK DEADBEEF");
        EXPECT_EQ(sim.control("write-config 0x60 F0"), "OK");
        EXPECT_EQ(sim.control("read-config 0x60 1"), "OK F0");
        EXPECT_EQ(vpcd.transmit("00B6006001"), "F09000");  // the card sees it at once
        // Each of these is refused with ERR: a read past byte 1023 of the zone, zone 16, a non-hex
        // byte and an unknown command.
        EXPECT_EQ(sim.control("read-zone 5 1023 2").rfind("ERR", 0), 0u);
        EXPECT_EQ(sim.control("write-zone 16 0 00").rfind("ERR", 0), 0u);
        EXPECT_EQ(sim.control("write-zone 1 0 0G").rfind("ERR", 0), 0u);
        EXPECT_EQ(sim.control("format c:").rfind("ERR", 0), 0u);
        // The same through the command line, for scripts.
        const std::string ctl = dir.path() + "/ctl";
        const std::string out = dir.path() + "/control.log";
        // The control subcommand exits with 0 on OK, 1 on an ERR reply and 2 when it cannot reach
        // the socket. Its reply goes to the output file, checked below for the OK with the zone
        // bytes.
        EXPECT_EQ(RunProgram({VAROLAN_CARDSIM, "control", ctl, "read-zone", "5", "16", "4"}, out),
                  0);
        EXPECT_EQ(RunProgram({VAROLAN_CARDSIM, "control", ctl, "format", "c:"}, out), 1);
        EXPECT_EQ(RunProgram({VAROLAN_CARDSIM, "control", dir.path() + "/none", "status"}, out), 2);
        std::ifstream in(out);
        std::string first;
        std::getline(in, first);
        EXPECT_EQ(first, "OK DEADBEEF");
        // stop returns the program's exit status, here 0. Afterwards the image holds the zone and
        // config bytes written through control.
        EXPECT_EQ(sim.stop(), 0);
    }
    const CardState s = loadImage(image);
    EXPECT_EQ(BytesToHex(s.zones[5].substr(0x10, 4)), "DEADBEEF");
    EXPECT_EQ(s.configByte(0x60), 0xF0);
}

TEST_F(CardSimProgram, QuickAcksKeepRoundTripsShort) {
    ASSERT_EQ(MakeCardImage(image, {"--serial", "A123456789"}, log), 0);
    FakeVpcd vpcd;
    vpcd.listen();
    CardSimProcess sim(dir.path(), image, {"--vpcd", "127.0.0.1:" + std::to_string(vpcd.port)});
    ASSERT_TRUE(sim.running());
    ASSERT_TRUE(vpcd.accept());
    std::vector<double> ms;
    // Times 200 round trips of the same configuration read.
    for (int i = 0; i < 200; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(vpcd.transmit("00B6001907"), "41000015CD5B079000");
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    // nth_element puts the median of the 200 samples at index 100 without sorting the rest.
    std::nth_element(ms.begin(), ms.begin() + ms.size() / 2, ms.end());
    // A delayed ACK on the card's side would cost ~40 ms per command.
    EXPECT_LT(ms[ms.size() / 2], 10.0);
}
