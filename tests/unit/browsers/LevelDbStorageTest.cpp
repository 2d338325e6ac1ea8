// Current Chromium's local storage (LevelDB): read back what a real Chromium wrote, without
// changing the browser's files, also while it runs; the entry format; the read bounds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <leveldb/db.h>
#include <leveldb/write_batch.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "BrowserTestFiles.h"
#include "ChromiumStorageProfile.h"
#include "browsers/ChromeProfileData.h"
#include "browsers/LocalStorageLevelDb.h"
#include "support/HeadlessChromium.h"
#include "support/TempDir.h"

using namespace varolan;
using namespace varolan::test;

namespace {

namespace fs = std::filesystem;

// Every file of a folder with its bytes (what "unchanged" means here).
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    // Keys are the bare names of the folder's top-level entries, so any file added, removed or
    // changed there makes two snapshots differ. std::filesystem::directory_iterator throws if the
    // folder does not exist.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] = ReadWholeFile(entry.path().string());
    return files;
}

// ordered_json keeps insertion order, so dump() of this value fixes both the item order and the
// exact text the reader must produce. The result is one object keyed by the extension ID.
nlohmann::ordered_json ExpectedStorage() {
    nlohmann::ordered_json items = nlohmann::ordered_json::object();
    for (const auto& [key, value] : StorageExtensionItems())
        items[key] = value;
    return {{kStorageExtensionId, items}};
}

// A fresh budget on each call, so a later read is not limited by what an earlier one used up.
std::string StorageJson(const std::string& profile) {
    ProfileReadBudget budget;
    return ChromeLocalStorageData(profile, budget);
}

TEST(ChromiumLocalStorage, TheItemsAChromiumExtensionWroteAreReadBackUnchanged) {
    TempDir dir;
    const std::string failure = MakeChromiumStorageProfile(dir.file("chromium"));
    ASSERT_EQ(failure, "");
    const std::string profile = dir.file("chromium/Default");
    const std::string database = profile + "/Local Storage/leveldb";
    ASSERT_TRUE(fs::is_directory(database));
    const auto before = Snapshot(database);

    const std::string storage = StorageJson(profile);
    EXPECT_EQ(nlohmann::ordered_json::parse(storage), ExpectedStorage()) << storage;
    // Comparing text also checks key order and the compact formatting, which the parsed comparison
    // above ignores.
    EXPECT_EQ(storage, ExpectedStorage().dump());
    // The items were still in the browser's log: reading replayed it, in memory only.
    EXPECT_EQ(Snapshot(database), before);
    // A second read gives the same text, so the first left nothing behind that alters a later
    // read.
    EXPECT_EQ(StorageJson(profile), storage);
}

TEST(ChromiumLocalStorage, ReadWhileChromiumRunsAndHoldsItsLock) {
    TempDir dir;
    ASSERT_EQ(MakeChromiumStorageProfile(dir.file("chromium")), "");
    const std::string profile = dir.file("chromium/Default");
    const std::string database = profile + "/Local Storage/leveldb";

    HeadlessChromium chromium({"--headless=new", "--user-data-dir=" + dir.file("chromium"),
                               "--load-extension=" + StorageExtensionFolder()});
    ASSERT_TRUE(chromium.ready()) << chromium.error() << chromium.LogTail();
    // The page reads an item, so the browser has the database open.
    const std::string page =
        std::string("chrome-extension://") + kStorageExtensionId + "/page.html";
    nlohmann::json mode;
    // Up to 100 tries, 100 ms apart (about ten seconds), for the browser to start and serve the
    // page. Open can fail while it is still starting.
    for (int i = 0; i < 100 && mode != "strict"; ++i) {
        if (chromium.Open(page))
            mode = chromium.Evaluate("localStorage.getItem('mode')");
        if (mode != "strict")
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(mode, "strict") << chromium.LogTail();
    // F_GETLK with a zeroed flock (l_start and l_len 0) asks about a write lock on the whole LOCK
    // file. A lock this process holds never conflicts, so a type other than F_UNLCK afterwards
    // means another process, the browser, holds one.
    int lockFd = ::open((database + "/LOCK").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lockFd, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(lockFd, F_GETLK, &lock), 0);
    ::close(lockFd);
    EXPECT_NE(lock.l_type, F_UNLCK) << "the browser does not hold its database's lock";

    // Taken while the browser holds its lock, so the comparison below shows the read left the
    // files alone even with the browser running.
    const auto before = Snapshot(database);
    EXPECT_EQ(nlohmann::ordered_json::parse(StorageJson(profile)), ExpectedStorage());
    EXPECT_EQ(Snapshot(database), before);
    // After the read, the running browser still answers from its open database.
    EXPECT_EQ(chromium.Evaluate("localStorage.getItem('greeting')"),
              StorageExtensionItems()[1].second);
}

// The byte in front of a stored key or value names its encoding: 1 for Latin-1 text as given, 0
// for UTF-16 little-endian.
Bytes Latin1(const std::string& text) {
    return Bytes(1, '\x01') + text;
}
Bytes Utf16(const std::u16string& text) {
    return Bytes(1, '\0') + Utf16LeBytes(text);
}
// A stored item key is '_', the origin, a NUL separator, then the encoded key.
Bytes ExtensionKey(const std::string& id, const Bytes& key) {
    return "_chrome-extension://" + id + Bytes(1, '\0') + key;
}

TEST(ChromiumLocalStorage, OnlyAnExtensionsItemsInAKnownEncodingAreDecoded) {
    // A 32-character ID. Expected keys and values are UTF-8, so Latin-1 0xE9 comes back as C3 A9,
    // and the UTF-16 surrogate pair for U+1F600 comes back as four bytes.
    const std::string id = "abcdefghijklmnopabcdefghijklmnop";
    // Each case gives a stored key and value and the entry expected, or nullopt when the pair must
    // be skipped. Skipped pairs include other origins, the VERSION and META entries, a malformed
    // origin, and a missing or unknown encoding byte.
    struct Case {
        const char* what;
        Bytes key, value;
        std::optional<ExtensionStorageEntry> entry;
    } cases[] = {
        {"Latin-1 key and value", ExtensionKey(id, Latin1("k\xE9")), Latin1("v\xFC"),
         ExtensionStorageEntry{id, {"k\xC3\xA9", "v\xC3\xBC"}}},
        {"UTF-16 key and value", ExtensionKey(id, Utf16(u"\u043A")), Utf16(u"\U0001F600"),
         ExtensionStorageEntry{id, {"\xD0\xBA", "\xF0\x9F\x98\x80"}}},
        {"empty key and value", ExtensionKey(id, Latin1("")), Latin1(""),
         ExtensionStorageEntry{id, {"", ""}}},
        {"origin written with its slash",
         "_chrome-extension://" + id + "/" + Bytes(1, '\0') + Latin1("k"), Latin1("v"),
         ExtensionStorageEntry{id, {"k", "v"}}},
        {"a web site's item", "_https://example.com" + Bytes(1, '\0') + Latin1("k"), Latin1("v"),
         std::nullopt},
        {"the version entry", "VERSION", "1", std::nullopt},
        {"an origin's metadata", "META:chrome-extension://" + id, "\x08\x01", std::nullopt},
        {"an origin's access time", "METAACCESS:chrome-extension://" + id, "\x08\x01",
         std::nullopt},
        {"no separator", "_chrome-extension://" + id, Latin1("v"), std::nullopt},
        {"no extension ID", ExtensionKey("", Latin1("k")), Latin1("v"), std::nullopt},
        {"an ID with a path", ExtensionKey(id + "/x", Latin1("k")), Latin1("v"), std::nullopt},
        {"a key without its encoding byte", ExtensionKey(id, ""), Latin1("v"), std::nullopt},
        {"an unknown key encoding", ExtensionKey(id, "\x02k"), Latin1("v"), std::nullopt},
        {"a value without its encoding byte", ExtensionKey(id, Latin1("k")), "", std::nullopt},
        {"an unknown value encoding", ExtensionKey(id, Latin1("k")), "\x07v", std::nullopt},
    };
    // The ASSERT stops at the first case whose presence differs, so c.entry is dereferenced only
    // when both an entry was expected and one was decoded.
    for (const Case& c : cases) {
        const auto entry = DecodeExtensionStorageEntry(c.key, c.value);
        ASSERT_EQ(entry.has_value(), c.entry.has_value()) << c.what;
        if (entry) {
            EXPECT_EQ(entry->extensionId, c.entry->extensionId) << c.what;
            EXPECT_EQ(entry->item.key, c.entry->item.key) << c.what;
            EXPECT_EQ(entry->item.value, c.entry->item.value) << c.what;
        }
    }
}

// A database in the browser's format, written by the LevelDB library itself.
class LevelDbStorage : public ::testing::Test {
  protected:
    std::string Profile() const { return dir.file("Default"); }
    std::string Database() const { return Profile() + "/Local Storage/leveldb"; }

    // Puts the entries and closes the database; compact: into tables instead of the log.
    void Write(const std::vector<std::pair<Bytes, Bytes>>& entries, bool compact = false) {
        fs::create_directories(Database());
        leveldb::Options options;
        options.create_if_missing = true;
        // raw is handed to the unique_ptr, whose destruction at the end of Write closes the
        // database and frees its LOCK. The code under test therefore meets a closed database.
        leveldb::DB* raw = nullptr;
        // An ASSERT here returns from Write only; the calling test goes on, and its later checks
        // fail instead.
        ASSERT_TRUE(leveldb::DB::Open(options, Database(), &raw).ok());
        std::unique_ptr<leveldb::DB> db(raw);
        leveldb::WriteBatch batch;
        for (const auto& [key, value] : entries)
            batch.Put(key, value);
        ASSERT_TRUE(db->Write(leveldb::WriteOptions(), &batch).ok());
        // CompactRange with null bounds covers every key and moves the entries from the log into
        // sorted table files. Without it they stay only in the log, and a reader must replay it.
        if (compact)
            db->CompactRange(nullptr, nullptr);
    }

    // Many items of one extension; returns the stored size of one (key and value).
    size_t WriteMany(int count, bool compact) {
        std::vector<std::pair<Bytes, Bytes>> entries;
        // A linear congruential step; each character is '!' plus 0 to 89, so it stays between '!'
        // and 'z'.
        uint32_t noise = 12345;  // values that do not compress, so the tables are as large
        for (int i = 0; i < count; ++i) {
            char key[16];
            std::snprintf(key, sizeof key, "%08d", i);
            std::string value(99, ' ');
            for (char& c : value) {
                noise = noise * 1103515245u + 12345u;
                c = static_cast<char>('!' + (noise >> 16) % 90);
            }
            // Each key is 8 digits plus 91 'k's, and each value is 99 characters. The zero-padded
            // digits keep LevelDB's key order equal to i.
            entries.push_back(
                {ExtensionKey(kB, Latin1(key + std::string(91, 'k'))), Latin1(value)});
        }
        Write(entries, compact);
        return entries[0].first.size() + entries[0].second.size();
    }

    // Counts only kB's items. It gives 0 when the read fails or kB is absent; count() guards at(),
    // which would throw.
    size_t ItemsRead(const ProfileReadLimits& limits) {
        ProfileReadBudget budget(limits);
        auto storage = ReadLocalStorageLevelDb(Database(), budget);
        return storage && storage->count(kB) ? storage->at(kB).size() : 0;
    }

    // Two 32-character IDs; kA sorts before kB.
    const std::string kA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    const std::string kB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
    TempDir dir;
};

TEST_F(LevelDbStorage, ExtensionsInIdOrderWithTheOldFilesOnlyForOtherExtensions) {
    Write({{"VERSION", "1"},
           {"META:chrome-extension://" + kB, "\x08\x01"},
           {ExtensionKey(kB, Latin1("z")), Latin1("1")},
           {ExtensionKey(kB, Latin1("a")), Utf16(u"\u00FCber")},
           {"_https://example.com" + Bytes(1, '\0') + Latin1("site"), Latin1("x")},
           {"_chrome://settings" + Bytes(1, '\0') + Latin1("c"), Latin1("x")}},
          true);
    // Old SQLite files: one of an extension the database holds (left over after the browser
    // moved it), one of an extension it does not.
    WriteLocalStorageFile(Profile() + "/Local Storage/chrome-extension_" + kB + "_0.localstorage",
                          {{"old", u"stale"}});
    // kA exists only in an old file, so its items come from there. kB's old file is ignored
    // because the database holds kB.
    WriteLocalStorageFile(Profile() + "/Local Storage/chrome-extension_" + kA + "_0.localstorage",
                          {{"k", u"v"}});
    // Extensions come in ID order, kA first. kB's items come in key order, 'a' before 'z',
    // although 'z' was written first, and 'über' arrives as UTF-8 C3 BC.
    EXPECT_EQ(StorageJson(Profile()), "{\"" + kA + "\":{\"k\":\"v\"},\"" + kB +
                                          "\":{\"a\":\"\xC3\xBC"
                                          "ber\",\"z\":\"1\"}}");
}

TEST_F(LevelDbStorage, NoDatabaseOrABrokenOneGivesNothing) {
    // One budget serves all three reads, and each read fails with an empty result.
    ProfileReadBudget budget;
    EXPECT_FALSE(ReadLocalStorageLevelDb(Database(), budget));  // no folder
    fs::create_directories(Database());
    EXPECT_FALSE(ReadLocalStorageLevelDb(Database(), budget));  // an empty folder
    WriteFile(Database() + "/CURRENT", "MANIFEST-000009\n");    // names a missing manifest
    EXPECT_FALSE(ReadLocalStorageLevelDb(Database(), budget));
    EXPECT_EQ(Snapshot(Database()).size(), 1u);  // and nothing was created there
    // With no readable database and no old files, the profile's storage is an empty object.
    EXPECT_EQ(StorageJson(Profile()), "{}");
}

TEST_F(LevelDbStorage, ReadingStopsAtTheItemAndByteBounds) {
    const size_t each = WriteMany(300, true);
    // Empty limits let all 300 items through.
    EXPECT_EQ(ItemsRead({}), 300u);
    ProfileReadLimits items;
    items.maxItems = 120;
    EXPECT_EQ(ItemsRead(items), 120u);
    ProfileReadLimits bytes;
    // each is 253, so the bound is 12650 + 126 = 12776 bytes: 50 items fit, and a 51st would reach
    // 12903.
    bytes.maxItemBytes = 50 * each + each / 2;
    EXPECT_EQ(ItemsRead(bytes), 50u);
}

TEST_F(LevelDbStorage, AHugeDatabaseEndsAtTheReadBoundWithoutChangingIt) {
    // About 5 MB in tables; the bound lets far less be read from disk.
    WriteMany(20000, true);
    const auto before = Snapshot(Database());
    ProfileReadLimits limits;
    // 256 KiB, about a twentieth of the roughly 5 MB (20000 × 253 bytes) written.
    limits.maxDatabaseBytes = 256u << 10;
    const auto start = std::chrono::steady_clock::now();
    const size_t read = ItemsRead(limits);
    EXPECT_LT(read, 20000u);
    // The bound must end the read quickly as well as early.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(Snapshot(Database()), before);
}

TEST_F(LevelDbStorage, ReadingStopsAtTheTimeBound) {
    WriteMany(2000, false);  // in the log: opening replays it
    ProfileReadLimits none;
    none.maxTime = std::chrono::milliseconds(0);
    // A zero time bound yields no items. The next read with default limits still finds all 2000,
    // so the cut-off read left the log to be replayed again.
    EXPECT_EQ(ItemsRead(none), 0u);
    EXPECT_EQ(ItemsRead({}), 2000u);
}

}  // namespace
