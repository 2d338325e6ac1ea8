// Prompt answered, installer downloaded from the simulated host, updater handed over.
#include <openssl/evp.h>
#include <unistd.h>

#include "UpdateSimFixture.h"
#include "common/AsciiCase.h"
#include "common/ByteConv.h"
#include "runtime/GuiDispatcher.h"
#include "support/Polling.h"

namespace varolan::test {
namespace {

// Builds a deterministic payload where byte i is the low eight bits of i*7+3. For example, i=0
// gives 3 and i=37 gives 262, which is kept as 6. Because 7*256 is a multiple of 256, the pattern
// repeats every 256 bytes, so a prefix's digest depends only on its length.
std::string Bytes(size_t count) {
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>(i * 7 + 3);
    return bytes;
}

// Hashes data with OpenSSL's one-shot EVP_Digest and SHA-256, so length comes back as 32. The 32
// digest bytes become 64 hex characters, lowercased to match the form the agent passes to the
// updater.
std::string Sha256Hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    return LowerCaseAscii(BytesToHex(std::string(reinterpret_cast<char*>(digest), length)));
}

class DownloadTest : public UpdateSimFixture {
  protected:
    // Builds an offer whose URL is the simulated host's https file path for served. It leaves
    // sha256 at its default, and callers set it when a digest is wanted. The offered size and the
    // name to save under are independent of what the host actually sends, which is how the cases
    // create mismatches.
    TUpdateInfo Offer(const std::string& served, long long size, const std::string& filename) {
        TUpdateInfo info;
        info.updateAvailabe = true;
        info.url = FileURL(served);
        info.filename = filename;
        info.fileSize = size;
        info.newVersion = "4.1.0";
        return info;
    }
};

// Expected queue lines, compared whole and in order against TakeQueueLines. Every download that
// starts pushes kDownloading first, then one of the two lines below or an error line.
const std::string kDownloading = "S|Downloading update...|1|1";
const std::string kComplete = "S|Download complete.|1|1";
const std::string kNotProperly = "S|Update file not downloaded properly. Update aborted.|1|1";

// In this table, progress is expected only where the host sends a length equal to the offered size
// and above 1000 bytes. So 1500/1500 shows it, while 1000/1000, 1000/1001, 40000/1000 and the
// chunked cases do not.
TEST_F(DownloadTest, DownloadRules) {
    const std::string payload = Bytes(40000);
    struct Case {
        const char* name;
        size_t served;   // bytes the host sends
        bool chunked;    // sent without a length
        long long size;  // the offer's size
        std::string filename;
        std::string sha256;  // the offer's digest, empty for none
        std::string saved;   // file kept, empty for none
        bool progress;       // the progress window was shown
        std::vector<std::string> lines;
    } cases[] = {
        {"exact size with progress",
         40000,
         false,
         40000,
         "agent.deb",
         "",
         "agent.deb",
         true,
         {kDownloading, kComplete}},
        {"1000 bytes for a size of 1001",
         1000,
         false,
         1001,
         "agent.deb",
         "",
         "",
         false,
         {kDownloading, kNotProperly}},
        {"more than the offered size is cut off",
         40000,
         false,
         1000,
         "agent.deb",
         "",
         "",
         false,
         {kDownloading, kNotProperly}},
        {"chunked: no progress window",
         40000,
         true,
         40000,
         "agent.deb",
         "",
         "agent.deb",
         false,
         {kDownloading, kComplete}},
        {"chunked and too long",
         40000,
         true,
         39999,
         "agent.deb",
         "",
         "",
         false,
         {kDownloading, kNotProperly}},
        {"1000 bytes or less: no progress window",
         1000,
         false,
         1000,
         "agent.deb",
         "",
         "agent.deb",
         false,
         {kDownloading, kComplete}},
        {"folder parts are dropped from the name",
         1500,
         false,
         1500,
         "../../x.deb",
         "",
         "x.deb",
         true,
         {kDownloading, kComplete}},
        {"a Windows folder too",
         1500,
         false,
         1500,
         "C:\\Temp\\..\\y.deb",
         "",
         "y.deb",
         true,
         {kDownloading, kComplete}},
        {"digest matches",
         2000,
         false,
         2000,
         "agent.deb",
         Sha256Hex(payload.substr(0, 2000)),
         "agent.deb",
         true,
         {kDownloading, kComplete}},
        {"digest mismatch",
         2000,
         false,
         2000,
         "agent.deb",
         Sha256Hex("other"),
         "",
         true,
         {kDownloading,
          "E|Update file failed its integrity check (SHA-256). Update aborted.|0|0|1|1"}},
    };
    // One controller serves every case, so the loop resets the shared fixture state by hand before
    // each run.
    MakeController();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the folder makes Saved list only this case's file. It also lets the mode check
        // below see a folder the agent created afresh.
        std::filesystem::remove_all(settings.download.folder);
        ui.downloadProgress.clear();
        started.clear();
        exits = 0;
        // Each case gets its own served name (file0, file1, ...), so no case downloads an
        // installer set up for an earlier one.
        const std::string name = "file" + std::to_string(n++);
        // The host serves the first c.served bytes of the payload, with or without a length
        // depending on c.chunked.
        sim->State().Updates().SetInstaller(name, {payload.substr(0, c.served), c.chunked});
        TUpdateInfo offer = Offer(name, c.size, c.filename);
        // An empty digest means none is offered, and the download is then judged by size alone.
        offer.sha256 = c.sha256;
        // One queued answer for the single update prompt each ProcessUpdate shows.
        ui.updatePromptAnswers = {mrOk};
        controller->ProcessUpdate(offer);

        EXPECT_EQ(TakeQueueLines(), c.lines);
        // At most one file may remain, and only when the download was accepted. A rejected
        // download leaves the folder empty.
        EXPECT_EQ(Saved(),
                  c.saved.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.saved});
        // The download folder's parent must not receive a file named after the last part of the
        // "../../x.deb" name.
        EXPECT_FALSE(std::filesystem::exists(home.file("cache/varolancard/x.deb")));
        if (!c.saved.empty()) {
            EXPECT_EQ(ReadFile(settings.download.folder + "/" + c.saved),
                      payload.substr(0, c.served));
        }
        struct stat st {};
        // The folder must exist after every case, rejected ones included, so it is prepared before
        // the request.
        ASSERT_EQ(::stat(settings.download.folder.c_str(), &st), 0);
        // The mask 07777 also covers the setuid, setgid and sticky bits, so exactly 0700 is
        // required.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(!ui.downloadProgress.empty(), c.progress);
        int last = 0;
        // Each progress update carries the same label, and the percentages never go down.
        for (const auto& [label, percent] : ui.downloadProgress) {
            EXPECT_EQ(label, "Downloading VarolanCard Utility update...");
            EXPECT_GE(percent, last);
            last = percent;
        }
        // When progress was shown, the last update reached 100.
        if (c.progress) {
            EXPECT_EQ(last, 100);
        }
        // In every case the window is hidden again by the time ProcessUpdate returns.
        EXPECT_FALSE(ui.downloadProgressVisible);
        // Kept means handed over, and only then does the agent leave.
        EXPECT_EQ(started.size(), c.saved.empty() ? 0u : 1u);
        EXPECT_EQ(exits, c.saved.empty() ? 0 : 1);
    }
}

// Each case is rejected from the offer alone. The error text quotes the rejected URL or name
// verbatim, control characters included.
TEST_F(DownloadTest, RefusedBeforeAnyRequest) {
    sim->State().Updates().SetInstaller("a.deb", {Bytes(10), false});
    struct Case {
        const char* name;
        std::string url;
        std::string filename;
        std::string error;
    } cases[] = {
        {"plain http", sim->HttpURL("") + "/updates/files/a.deb", "a.deb",
         "Update aborted. The download address is not an https:// address: " + sim->HttpURL("") +
             "/updates/files/a.deb"},
        {"name of folders only", FileURL("a.deb"), "../..",
         "Update aborted. The update file name is not usable: ../.."},
        {"name ending in a slash", FileURL("a.deb"), "dir/",
         "Update aborted. The update file name is not usable: dir/"},
        {"control character", FileURL("a.deb"), "a\n.deb",
         "Update aborted. The update file name is not usable: a\n.deb"},
    };
    // The loop never clears the fixture's state, so the checks after it cover all four cases
    // together.
    MakeController();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TUpdateInfo offer = Offer("a.deb", 10, c.filename);
        // Replaces the offer's https file URL with the case's URL, while the host still serves
        // a.deb.
        offer.url = c.url;
        ui.updatePromptAnswers = {mrOk};
        controller->ProcessUpdate(offer);
        // Each case must queue exactly one error, and it must be the case's message.
        EXPECT_EQ(TakeQueuedErrors(), std::vector<std::string>{c.error});
    }
    // No request to any file path reached the host in any case.
    EXPECT_TRUE(sim->State().RequestsTo("/updates/files/[^/]+").empty());
    // The download folder was never created, so these checks run before the folder is prepared.
    EXPECT_FALSE(std::filesystem::exists(settings.download.folder));
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(exits, 0);
}

// The first run prepares an existing folder. The second run meets a symbolic link in the folder's
// place.
TEST_F(DownloadTest, DownloadFolderMustBePrivate) {
    sim->State().Updates().SetInstaller("a.deb", {Bytes(10), false});
    MakeController();
    // A folder of ours with a wider mode is tightened.
    std::filesystem::create_directories(settings.download.folder);
    ::chmod(settings.download.folder.c_str(), 0755);
    ui.updatePromptAnswers = {mrOk};
    controller->ProcessUpdate(Offer("a.deb", 10, "a.deb"));
    // The download went ahead in the existing folder after its mode was narrowed.
    EXPECT_EQ(Saved(), std::vector<std::string>{"a.deb"});
    struct stat st {};
    ::stat(settings.download.folder.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // A symbolic link in the folder's place is not followed.
    TempDir elsewhere;
    // Replaces the folder with a link to a separate temporary directory.
    std::filesystem::remove_all(settings.download.folder);
    std::filesystem::create_directory_symlink(elsewhere.path(), settings.download.folder);
    // Drains the first run's queued lines, so the errors taken next belong to the second run only.
    TakeQueueLines();
    ui.updatePromptAnswers = {mrOk};
    controller->ProcessUpdate(Offer("a.deb", 10, "a.deb"));
    std::vector<std::string> errors = TakeQueuedErrors();
    ASSERT_EQ(errors.size(), 1u);
    // rfind with position 0 works as a starts-with test, because the rest of the message may vary.
    EXPECT_EQ(errors[0].rfind("Update aborted. Unable to prepare the download folder ", 0), 0u);
    // Nothing was written through the link into the linked directory.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
    EXPECT_EQ(exits, 1);  // only the first one
}

// missing.deb was never set on the host, so it answers 404. The failure line carries the HTTP
// status line, and nothing is saved.
TEST_F(DownloadTest, FailedRequestIsShownAndNothingKept) {
    MakeController();
    ui.updatePromptAnswers = {mrOk};
    controller->ProcessUpdate(Offer("missing.deb", 10, "missing.deb"));
    EXPECT_EQ(TakeQueueLines(),
              (std::vector<std::string>{
                  kDownloading, "E|Update download failed. HTTP/1.1 404 Not Found|1|0|1|1"}));
    EXPECT_TRUE(Saved().empty());
    EXPECT_EQ(exits, 0);
}

// Runs the same download twice, first with the updater launch succeeding and then with it failing.
TEST_F(DownloadTest, HandOverToTheUpdater) {
    const std::string installer = Bytes(3000);
    sim->State().Updates().SetInstaller("agent.deb", {installer, false});
    MakeController();
    for (bool starts : {true, false}) {
        SCOPED_TRACE(starts);
        startSucceeds = starts;
        started.clear();
        exits = 0;
        ui.updatePromptAnswers = {mrOk};
        controller->ProcessUpdate(Offer("agent.deb", 3000, "agent.deb"));
        // The program started is the updater path from the fixture's settings.updater.
        ASSERT_EQ(started, std::vector<std::string>{"/opt/varolan/varolancard-updater"});
        // The updater receives the agent's path, the number 4242 from settings.updater, the saved
        // file's full path, the install folder and two fixed arguments. It also receives the
        // digest of the bytes actually received, since the offer carried none.
        EXPECT_EQ(startedArgs, (std::vector<std::string>{"/opt/varolan/varolancard-utility", "4242",
                                                         settings.download.folder + "/agent.deb",
                                                         "/opt/varolan/", "go", "true",
                                                         // no digest offered: the received one
                                                         Sha256Hex(installer)}));
        std::vector<std::string> errors = TakeQueuedErrors();
        // The agent exits only after a successful launch. A failed launch queues one error and
        // leaves exits at 0.
        if (starts) {
            EXPECT_TRUE(errors.empty());
            EXPECT_EQ(exits, 1);
        } else {
            // The user is told and the agent keeps running.
            EXPECT_EQ(errors, std::vector<std::string>{
                                  "Unable to start the updater /opt/varolan/varolancard-updater. "
                                  "The update was not installed."});
            EXPECT_EQ(exits, 0);
        }
    }
}

// An exit asked while the installer downloads (the progress window pumps the GUI thread's
// events, where the exit arrives): the download ends at once, nothing is kept or installed and
// no error box shows, and the GUI thread counted as inside a wait meanwhile, so the close
// waits for the outermost loop.
TEST_F(DownloadTest, AnExitDuringTheDownloadStopsItAndInstallsNothing) {
    // At 4 MiB, the download produces several progress updates, so the stop requested at the
    // second update arrives well before the end.
    const size_t size = 4 * 1024 * 1024;
    sim->State().Updates().SetInstaller("big.deb", {Bytes(size), false});
    std::atomic<bool> stopRequested{false};
    // The download reads this flag. Setting it to true asks the running download to stop.
    settings.download.abort = &stopRequested;
    MakeController();
    bool insideWait = false;
    int updates = 0;
    // Runs on each progress update. It records whether the GUI thread counts as inside a wait, and
    // raises the stop flag on the second update.
    ui.onDownloadProgress = [&](int) {
        insideWait = InsideGuiWait();
        if (++updates == 2)
            stopRequested = true;  // as DoExit's beginning of the shut-down sets it
    };
    ui.updatePromptAnswers = {mrOk};
    controller->ProcessUpdate(Offer("big.deb", size, "big.deb"));
    EXPECT_GE(updates, 2);
    // The last recorded percentage stays below 100, so the transfer stopped early rather than
    // finishing.
    EXPECT_LT(ui.downloadProgress.back().second, 100) << "the download went on to its end";
    // insideWait holds the value from the last progress callback.
    EXPECT_TRUE(insideWait);
    EXPECT_FALSE(ui.downloadProgressVisible);
    EXPECT_TRUE(started.empty()) << "an updater was started during the exit";
    EXPECT_EQ(exits, 0);
    EXPECT_TRUE(Saved().empty());
    EXPECT_TRUE(TakeQueuedErrors().empty());
}

}  // namespace
}  // namespace varolan::test
