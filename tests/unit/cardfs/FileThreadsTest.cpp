// File operations from two threads: each holds fatLock from start to end, so a reader sees the
// file whole, old or new, never an entry in the middle of its rewrite. Run under TSan too.
#include <atomic>
#include <thread>

#include "cardfs/FileTypes.h"
#include "cardfs/TCardFile.h"
#include "support/cardfs/CardFsFixture.h"

using namespace varolan;
using namespace varolan::test;

TEST_F(CardFsTest, SettingsFileReadWhileAnotherThreadRewritesIt) {
    InsertPullable(sim::CardSize::k16K);
    // One and two sectors: every rewrite moves the file to new sectors and back.
    const Bytes versions[] = {RandomBytes(57, 1), RandomBytes(100, 2)};
    ASSERT_TRUE(card->putCryptoFile(DT_RENEWAL2, -1, versions[0], sid, true));
    Messages();

    constexpr int kRewrites = 12;
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, wrong{0}, writesFailed{0};
    std::thread writer([&] {
        for (int i = 1; i <= kRewrites; ++i) {
            if (!card->putCryptoFile(DT_RENEWAL2, -1, versions[i % 2], sid, true))
                ++writesFailed;
        }
        done.store(true);
    });
    std::thread reader([&] {
        while (!done.load()) {
            auto file = card->getCryptoFile(DT_RENEWAL2, nullptr, sid, false);
            ++reads;
            if (!file || (file->data != Filled(versions[0]) && file->data != Filled(versions[1])))
                ++wrong;
        }
    });
    writer.join();
    reader.join();
    Messages();
    EXPECT_EQ(writesFailed.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(wrong.load(), 0) << "a read saw the file missing or half rewritten";
    auto file = card->getCryptoFile(DT_RENEWAL2, nullptr, sid, false);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->data, Filled(versions[kRewrites % 2]));
    EXPECT_EQ(ReadAllFiles(image()).size(), 1u);
}
