// Bounds on reading a profile: hostile SQLite files, oversized and special files, and the
// reading done on a worker while the GUI thread goes on.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "BrowserTestFiles.h"
#include "browsers/ChromeProfileData.h"
#include "browsers/ExtensionDataWorker.h"
#include "browsers/LocalStorageFile.h"
#include "runtime/GuiDispatcher.h"
#include "support/FakeGuiDispatcher.h"
#include "support/SanitizerSlowdown.h"
#include "support/TempDir.h"

using namespace varolan;
using namespace varolan::test;

namespace {

using SteadyClock = std::chrono::steady_clock;

// Thirty-two lower-case letters, the extension id that names the storage file below and becomes
// the top-level key of the local storage JSON.
const std::string kId = "eeeeffffgggghhhhiiiijjjjkkkkllll";

// Every row of c, without end.
const char* const kEndlessRows =
    "CREATE VIEW ItemTable AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
    "SELECT 'k' || x AS key, 'v' AS value FROM c";
// Computes without end and never yields a row.
const char* const kEndlessSilence =
    "CREATE VIEW ItemTable AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
    "SELECT 'k' AS key, 'v' AS value FROM c WHERE x < 0";

// An ASSERT failing here returns only from this helper, not from the test that called it, so that
// test goes on and fails at its own later checks.
void WriteDatabase(const std::string& path, const char* sql) {
    WriteFile(path, "");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// Each test gets a fresh TempDir, so the Default profile and its files never carry over from one
// test to the next.
class ProfileBounds : public ::testing::Test {
  protected:
    std::string Profile() const { return dir.file("Default"); }
    // The path follows the chrome-extension_<id>_0.localstorage naming under Local Storage, which
    // the Chrome local storage reader looks for.
    std::string StorageFile() const {
        return Profile() + "/Local Storage/chrome-extension_" + kId + "_0.localstorage";
    }
    // Only the chromium folder is set; every other browser's folder keeps its default value.
    BrowserProfileFolders Folders() const {
        BrowserProfileFolders folders;
        folders.chromium = Profile();
        return folders;
    }
    TempDir dir;
};

// The view stores only its definition, so the file stays under 16 KiB while yielding rows without
// end. With maxItems at 500 the read stops after x = 500, and the last key is "k500" because x
// starts at 1.
TEST_F(ProfileBounds, AnEndlessViewStopsAtTheItemBound) {
    WriteDatabase(StorageFile(), kEndlessRows);
    EXPECT_LT(std::filesystem::file_size(StorageFile()), 16u * 1024);
    ProfileReadLimits limits;
    limits.maxItems = 500;
    ProfileReadBudget budget(limits);
    const auto items = ReadLocalStorageFile(StorageFile(), budget);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 500u);
    EXPECT_EQ(items->back().key, "k500");
    // The default bound holds too, and the JSON has the rows before it, made in well under the
    // time bound (an ordered object filled name by name took seconds for these items).
    ProfileReadBudget standard;
    const auto start = SteadyClock::now();
    const std::string json = ChromeLocalStorageData(Profile(), standard);
    // The time bound is multiplied by kSanitizerSlowdown so that slower sanitizer builds still
    // pass.
    EXPECT_LT(SteadyClock::now() - start, ProfileReadLimits{}.maxTime * kSanitizerSlowdown);
    const auto parsed = nlohmann::json::parse(json);
    // The object under kId holds exactly the default maxItems entries, so the default bound cut
    // the rows off.
    EXPECT_EQ(parsed[kId].size(), ProfileReadLimits{}.maxItems);
}

// Rows come in the order a, b, a. The expected JSON keeps "a" at its first place but with the
// value "3" from the later row.
TEST_F(ProfileBounds, ARepeatedKeyKeepsItsFirstPlaceAndItsLastValue) {
    // A hand-made file's ItemTable need not have the browser's unique key.
    WriteDatabase(StorageFile(),
                  "CREATE TABLE ItemTable (key TEXT, value TEXT);"
                  "INSERT INTO ItemTable VALUES ('a', '1'), ('b', '2'), ('a', '3');");
    ProfileReadBudget budget;
    EXPECT_EQ(ChromeLocalStorageData(Profile(), budget),
              "{\"" + kId + "\":{\"a\":\"3\",\"b\":\"2\"}}");
}

// This view never produces a row, so only maxTime can end the read. With 300 ms the test accepts
// 250 ms to 2 s.
TEST_F(ProfileBounds, AViewThatNeverYieldsStopsAtTheTimeBound) {
    WriteDatabase(StorageFile(), kEndlessSilence);
    ProfileReadLimits limits;
    limits.maxTime = std::chrono::milliseconds(300);
    ProfileReadBudget budget(limits);
    const auto start = SteadyClock::now();
    const auto items = ReadLocalStorageFile(StorageFile(), budget);
    const auto took = SteadyClock::now() - start;
    // Stopping at the time bound still gives a result, here an empty list, and not a failure.
    ASSERT_TRUE(items);
    EXPECT_TRUE(items->empty());
    // The lower bound shows the read really waited out its time and did not give up at once.
    EXPECT_GE(took, std::chrono::milliseconds(250));
    EXPECT_LT(took, std::chrono::seconds(2));
}

// The file holds 3000 bytes of 'p', then "\nEND\n". A 1000-byte bound keeps only the first 1000
// bytes, ended with "\r\n". The default bound keeps both lines, each ended with "\r\n".
TEST_F(ProfileBounds, FilesAreReadUpToTheByteBoundAndSpecialFilesNotAtAll) {
    WriteFile(Profile() + "/Preferences", std::string(3000, 'p') + "\nEND\n");
    ProfileReadLimits limits;
    limits.maxFileBytes = 1000;
    ProfileReadBudget budget(limits);
    EXPECT_EQ(ChromePreferencesData(Profile(), budget), std::string(1000, 'p') + "\r\n");
    ProfileReadBudget standard;
    EXPECT_EQ(ChromePreferencesData(Profile(), standard), std::string(3000, 'p') + "\r\nEND\r\n");

    // A FIFO in the file's place would block a plain read for ever.
    std::remove((Profile() + "/Preferences").c_str());
    // The FIFO has no writer. The read must see that the path is not a regular file and return ""
    // within a second.
    ASSERT_EQ(::mkfifo((Profile() + "/Preferences").c_str(), 0600), 0);
    const auto start = SteadyClock::now();
    EXPECT_EQ(ChromePreferencesData(Profile(), standard), "");
    EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(1));
}

// The worker's read is held in the silent view until its 400 ms bound runs out. Meanwhile the
// callback and the event already posted to the fake dispatcher both run on this thread.
TEST_F(ProfileBounds, TheProfileIsReadOnAWorkerWhileTheGuiThreadGoesOn) {
    WriteDatabase(StorageFile(), kEndlessSilence);
    WriteFile(Profile() + "/Preferences", "{}");
    FakeGuiDispatcher gui;
    SetGuiDispatcher(&gui);
    bool postedRan = false;
    gui.Post([&] { postedRan = true; });
    std::thread::id meanwhileThread;
    ProfileReadLimits limits;
    limits.maxTime = std::chrono::milliseconds(400);
    const auto start = SteadyClock::now();
    const BrowserExtensionData data =
        GatherExtensionDataOffThread({bkChrome, ChromeFlavour::Chromium}, Folders(), limits,
                                     [&] { meanwhileThread = std::this_thread::get_id(); });
    // The global dispatcher is cleared right after the call, so it does not go on pointing at the
    // local gui once the test ends.
    SetGuiDispatcher(nullptr);
    EXPECT_GE(SteadyClock::now() - start, std::chrono::milliseconds(350));
    EXPECT_EQ(meanwhileThread, std::this_thread::get_id());
    // The GUI thread handled its events while the worker sat in the database.
    EXPECT_TRUE(postedRan);
    EXPECT_EQ(data.chromePrefsData, "{}\r\n");
    // The time bound ended the read with no rows, so the extension's object is empty.
    EXPECT_EQ(data.chromeLocalStorageData, "{\"" + kId + "\":{}}");
}

// The callback throws after 100 ms, well before the 30 s time bound. The call ends within 3 s, so
// the worker was stopped and joined rather than left to run its full time.
TEST_F(ProfileBounds, WhenTheCallersWorkFailsTheWorkerIsStoppedAndJoined) {
    WriteDatabase(StorageFile(), kEndlessSilence);
    ProfileReadLimits limits;
    limits.maxTime = std::chrono::seconds(30);
    const auto start = SteadyClock::now();
    EXPECT_THROW(GatherExtensionDataOffThread(
                     {bkChrome, ChromeFlavour::Chromium}, Folders(), limits,
                     [] {
                         std::this_thread::sleep_for(std::chrono::milliseconds(100));
                         throw std::runtime_error("request failed");
                     }),
                 std::runtime_error);
    EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(3));
}

}  // namespace
