// Card commands and server requests for writing and reading back a 1,000-byte file on a 16K
// card (the figures go to the issue notes; the checks hold the counts the design promises).
#include <cstdio>
#include <iostream>
#include <map>

#include "cardfs/TCardFile.h"
#include "support/cardfs/CardFsFixture.h"

using namespace varolan;
using namespace varolan::test;

namespace {
std::string Describe(const std::vector<Bytes>& apdus, const std::vector<std::string>& paths) {
    std::map<std::string, int> byKind;
    for (const Bytes& a : apdus) {
        char name[8];
        std::snprintf(name, sizeof name, "%02X", static_cast<unsigned char>(a[1]));
        byKind[std::string("INS ") + name + (a[1] == '\xB4' ? "/" + std::to_string(a[2]) : "")]++;
    }
    for (const auto& p : paths)
        byKind[p]++;
    std::string out =
        std::to_string(apdus.size()) + " commands, " + std::to_string(paths.size()) + " requests:";
    for (const auto& [k, n] : byKind)
        out += " " + k + "=" + std::to_string(n);
    return out;
}
}  // namespace

TEST_F(CardFsTest, WriteAndReadBackAThousandBytesOn16K) {
    InsertPullable(sim::CardSize::k16K);
    ASSERT_TRUE(card->readFAT(false, sid));  // as the insertion flow leaves it
    const Bytes data = RandomBytes(1000, 42);

    Mark();
    ASSERT_TRUE(card->putCryptoFile(0x41, -1, data, sid, true));
    const auto writeApdus = Apdus();
    const auto writePaths = Paths();
    std::cout << "[measure write] " << Describe(writeApdus, writePaths) << std::endl;
    // 16 sectors of 64 bytes, written as 16-byte pages each with its checksum, one encryption
    // request per sector, and the directory's one changed block.
    EXPECT_EQ(CountApdus(0xB0), 16 * 4 + 1);
    int encrypt = 0, decrypt = 0;
    for (const auto& p : writePaths) {
        encrypt += p == "/sc/encryptstring";
        decrypt += p == "/sc/decryptstring";
    }
    EXPECT_EQ(encrypt, 17);
    EXPECT_EQ(decrypt, 0) << "a new file on an empty card reads nothing";

    Mark();
    auto file = card->getCryptoFile(0x41, nullptr, sid, false);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->data.substr(0, 1000), data);
    std::cout << "[measure read] " << Describe(Apdus(), Paths()) << std::endl;
    EXPECT_EQ(CountApdus(0xB2), 16);

    // Rewriting the same data: read back, nothing written.
    Mark();
    ASSERT_TRUE(card->putCryptoFile(0x41, -1, data, sid, true));
    std::cout << "[measure same again] " << Describe(Apdus(), Paths()) << std::endl;
    EXPECT_EQ(CountApdus(0xB0), 0);
}
