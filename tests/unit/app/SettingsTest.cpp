/*
 * Checks how the agent's INI settings are loaded into and saved from the shared App() state under
 * a save folder. Each test works in its own TempDir and writes raw file bytes with the fixture
 * helpers. It then calls LoadSettings or SaveSettings and checks state fields, the file text read
 * back, and the error records queued along the way. A save keeps keys and sections it does not
 * own, so it works from the file already on disk. Damaged, unreadable and unwritable files are
 * each shown to leave the user's data in place and the agent on defaults.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <fstream>

#include "app/AppState.h"
#include "app/Settings.h"
#include "runtime/Deployment.h"
#include "support/AppStateScope.h"
#include "support/Polling.h"
#include "support/QueuedRecords.h"
#include "support/TempDir.h"

using namespace varolan;
using namespace varolan::test;
namespace fs = std::filesystem;

namespace {

// Fixture that gives each test a fresh save folder. file() goes through SettingsFileName, so the
// tests touch the same path as the code under test.
class Settings : public ::testing::Test {
  protected:
    // Pins time formatting to the C locale, so the saved LastUpdateCheck text compared below does
    // not vary with the machine's locale.
    Settings() { std::setlocale(LC_TIME, "C"); }
    std::string file() const { return SettingsFileName(docs.path()); }
    // Creates the settings subfolder first, because the save folder starts empty. Binary mode
    // writes NUL and high bytes exactly, with no newline translation.
    void write(const std::string& text) {
        fs::create_directories(fs::path(file()).parent_path());
        std::ofstream(file(), std::ios::binary) << text;
    }
    std::string read() const { return ReadFile(file()); }
    // Queued error texts, in order.
    std::vector<std::string> errors() {
        std::vector<std::string> out;
        // TakeQueuedRecords empties the queue, so each call sees only the records queued since the
        // previous call. Records other than TErrorInfo are dropped.
        for (const QueueRecord& r : TakeQueuedRecords()) {
            if (auto* e = std::get_if<TErrorInfo>(&r)) {
                // Flags become suffixes in a fixed order: an error that is both displayed and
                // logged reads "text [display] [log]", and a log-only one reads "text [log]".
                out.push_back(e->error + (e->display ? " [display]" : "") +
                              (e->log ? " [log]" : ""));
                // Every error in these tests must stay out of popups and server reports; a test
                // fails here even when its texts match.
                EXPECT_FALSE(e->popupError);
                EXPECT_FALSE(e->raiseServerError);
            }
        }
        return out;
    }
    // True only when key= starts a line, either at the top of the file or after a newline. So
    // OtherKey= does not count as Key=, and the = keeps FailOverServer1 from matching
    // FailOverServer10.
    bool hasKey(const std::string& key) const {
        return read().find("\n" + key + "=") != std::string::npos ||
               read().rfind(key + "=", 0) == 0;
    }

    AppStateScope scope;
    TempDir docs;
    // Taken once per fixture, so the tests compare against the same deployment defaults that a
    // load is expected to fall back to.
    const DeploymentValues defaults = DefaultDeployment();
};

}  // namespace

TEST_F(Settings, FileNameIsTamberloIniUnderTheSaveFolder) {
    // Joins the save folder, a Tamberlo subfolder and Tamberlo.ini with forward slashes.
    EXPECT_EQ(SettingsFileName("/home/u/Documents"), "/home/u/Documents/Tamberlo/Tamberlo.ini");
}

TEST_F(Settings, NoFileGivesDefaultsSilentlyAndTheFirstSaveWritesTheProgramKeys) {
    // A missing file is the normal first run: the load queues no error and the fields below read
    // as defaults.
    LoadSettings(docs.path());
    EXPECT_TRUE(errors().empty());
    EXPECT_TRUE(App().addTrusted);
    EXPECT_EQ(App().serverURL.get(), defaults.serverURL);
    EXPECT_EQ(App().selectedReader.get(), "");
    EXPECT_EQ(App().serverPort, 8080);
    EXPECT_DOUBLE_EQ(App().lastUpdateCheck.get(), EncodeDateTime(2000, 1, 1));
    EXPECT_EQ(App().failOverServers.get(), defaults.failOverDefaults);
    // Loading did not create the file; the save below is what writes it.
    EXPECT_FALSE(fs::exists(file()));

    SaveSettings(docs.path());
    EXPECT_TRUE(errors().empty());
    std::string text = read();
    EXPECT_NE(text.find("[Settings]"), std::string::npos);
    // The browser override keys are written even at their starting values. The four keys checked
    // last hold default or empty values and are left out.
    EXPECT_TRUE(hasKey("ManualBrowserOverride"));
    EXPECT_TRUE(hasKey("ManualBrowserOverrideName"));
    // The default date 2000-01-01 is written in the text form that loading parses back, with the
    // time given to the second.
    EXPECT_NE(text.find("LastUpdateCheck=01/01/2000 00:00:00"), std::string::npos);
    EXPECT_NE(text.find("FailOverServer0=" + defaults.failOverDefaults[0]), std::string::npos);
    EXPECT_NE(text.find("FailOverServer1=" + defaults.failOverDefaults[1]), std::string::npos);
    EXPECT_FALSE(hasKey("SelectedReader"));
    EXPECT_FALSE(hasKey("ServerURL"));
    EXPECT_FALSE(hasKey("ServerPort"));
    EXPECT_FALSE(hasKey("AddTrusted"));
}

// Only AddTrusted=0 reads false; 5, yes and -1 all read true. ServerPort falls back to 8080 for
// letters, empty text, trailing characters, 70000 and 0, while 1 is kept, so 1 is the smallest
// port accepted.
TEST_F(Settings, ValuesAndTheirParseRules) {
    struct Case {
        const char* body;
        bool addTrusted;
        int port;
    } cases[] = {
        {"AddTrusted=0\nServerPort=9090\n", false, 9090},
        {"AddTrusted=5\nServerPort=abc\n", true, 8080},  // not a number reads as the default
        {"AddTrusted=yes\nServerPort=\n", true, 8080},
        {"AddTrusted=-1\nServerPort=80x\n", true, 8080},
        {"ServerPort=70000\n", true, 8080},
        {"ServerPort=0\n", true, 8080},  // no port to start from
        {"ServerPort=1\n", true, 1},
    };
    for (const Case& c : cases) {
        write(std::string("[Settings]\n") + c.body);
        // Each case reloads into the same state without a reset. So the 8080 expected right after
        // the 9090 case shows that a bad port replaces an earlier good one with the default
        // instead of leaving it.
        LoadSettings(docs.path());
        EXPECT_EQ(App().addTrusted, c.addTrusted) << c.body;
        EXPECT_EQ(App().serverPort, c.port) << c.body;
    }
}

TEST_F(Settings, EmptySelectedReaderReadsEmptyAndTheNextSaveRemovesTheKey) {
    // SelectedReader is present but empty, next to a key and a section that the code does not own.
    write("[Settings]\nSelectedReader=\nOtherKey=kept\n[Other]\nx=1\n");
    LoadSettings(docs.path());
    EXPECT_EQ(App().selectedReader.get(), "");
    // Saving drops the empty SelectedReader key but writes OtherKey and the [Other] section back
    // unchanged.
    SaveSettings(docs.path());
    EXPECT_FALSE(hasKey("SelectedReader"));
    std::string text = read();
    EXPECT_NE(text.find("OtherKey=kept"), std::string::npos);
    EXPECT_NE(text.find("[Other]"), std::string::npos);
    EXPECT_NE(text.find("x=1"), std::string::npos);

    // A non-empty reader name survives a save and reload, spaces included.
    App().selectedReader.set("Virtual PCD 00 00");
    SaveSettings(docs.path());
    LoadSettings(docs.path());
    EXPECT_EQ(App().selectedReader.get(), "Virtual PCD 00 00");
}

TEST_F(Settings, FailOverKeysAreReadUntilTheFirstGap) {
    // Keys are read from index 0 upward, and reading stops at the first missing index. Here 0
    // exists and 1 does not, so FailOverServer2 is never reached and the list holds one entry.
    write("[Settings]\nFailOverServer0=http://a/lbs\nFailOverServer2=http://c/lbs\n");
    LoadSettings(docs.path());
    EXPECT_EQ(App().failOverServers.get(), std::vector<std::string>{"http://a/lbs"});

    write("[Settings]\nFailOverServer0=\n");  // an empty value is an entry
    LoadSettings(docs.path());
    EXPECT_EQ(App().failOverServers.get(), std::vector<std::string>{""});
}

TEST_F(Settings, KeyOneWithoutKeyZeroGivesTheDefaultsAndTheSaveRewritesZeroAndOne) {
    // Index 0 is missing, so reading stops before it finds anything. The list then falls back to
    // the defaults, which have at least two entries.
    write("[Settings]\nFailOverServer1=http://b/lbs\nFailOverServer2=http://stale/lbs\n");
    LoadSettings(docs.path());
    EXPECT_EQ(App().failOverServers.get(), defaults.failOverDefaults);
    SaveSettings(docs.path());
    std::string text = read();
    EXPECT_NE(text.find("FailOverServer0=" + defaults.failOverDefaults[0]), std::string::npos);
    EXPECT_NE(text.find("FailOverServer1=" + defaults.failOverDefaults[1]), std::string::npos);
    // The save writes the two default entries to indexes 0 and 1 and removes the stale
    // FailOverServer2, so nothing past the end of the list remains.
    EXPECT_FALSE(hasKey("FailOverServer2"));
}

TEST_F(Settings, AListShorterByOneLeavesNoStaleKey) {
    write("[Settings]\nFailOverServer0=a\nFailOverServer1=b\nFailOverServer2=c\n");
    LoadSettings(docs.path());
    // The list shrinks from three entries to two. If the save did not remove FailOverServer2, the
    // reload would read it after a and b and return three entries.
    App().failOverServers.set({"a", "b"});
    SaveSettings(docs.path());
    LoadSettings(docs.path());
    EXPECT_EQ(App().failOverServers.get(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(Settings, LastUpdateCheckRoundTripsAndABadValueReadsAsTheDefault) {
    App().lastUpdateCheck.set(EncodeDateTime(2000, 1, 1));
    SaveSettings(docs.path());
    // Setting zero before the load shows that the value checked next really came from the file.
    App().lastUpdateCheck.set(0);
    LoadSettings(docs.path());
    EXPECT_DOUBLE_EQ(App().lastUpdateCheck.get(), EncodeDateTime(2000, 1, 1));

    // A date with hours, minutes and seconds round-trips exactly through its text form.
    App().lastUpdateCheck.set(EncodeDateTime(2026, 12, 13, 9, 41, 7));
    SaveSettings(docs.path());
    LoadSettings(docs.path());
    EXPECT_DOUBLE_EQ(App().lastUpdateCheck.get(), EncodeDateTime(2026, 12, 13, 9, 41, 7));

    // Text that does not parse as a date reads as the 2000-01-01 default, not as the value loaded
    // before it.
    write("[Settings]\nLastUpdateCheck=yesterday\n");
    LoadSettings(docs.path());
    EXPECT_DOUBLE_EQ(App().lastUpdateCheck.get(), EncodeDateTime(2000, 1, 1));
}

// The INI parser stops at the first NUL byte: a file with one is never rewritten in place (the
// keys after the NUL, hand-edited ones among them, would be lost). It is kept aside, the agent
// runs on defaults, and the next save starts a fresh file.
TEST_F(Settings, FileThatCannotBeReadWholeIsKeptAsideAndNeverOverwritten) {
    const std::string kNul(1, '\0');
    const std::string handEdited =
        "ServerURL=https://hand.example/lbs\nServerPort=9191\nAddTrusted=0\n";
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"NUL in the middle", "[Settings]\nSelectedReader=R\n" + kNul + "\n" + handEdited},
        {"NUL at the start", kNul + "\xff[Settings\n==\n\x01garbage\n" + handEdited},
        {"NUL at the end", "[Settings]\n" + handEdited + kNul},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the whole folder also removes the .bad copy made by the previous case.
        // Otherwise this case's copy would be named .bad1 and the expected message would not
        // match.
        fs::remove_all(fs::path(file()).parent_path());
        write(c.content);
        // Non-default values set before the load prove that the load resets them to defaults
        // instead of keeping them.
        App().serverURL.set("https://typed/lbs");
        App().serverPort = 1234;
        LoadSettings(docs.path());
        // Two records: a log-only one naming the file and its kept-aside copy, then the general
        // message, which is also displayed.
        EXPECT_EQ(errors(),
                  (std::vector<std::string>{
                      "Settings file " + file() + " cannot be read whole; it was kept as " +
                          file() + ".bad. [log]",
                      "Unable to read settings file. Using default settings... "
                      "[display] [log]"}));
        EXPECT_EQ(App().serverURL.get(), defaults.serverURL);
        EXPECT_EQ(App().serverPort, 8080);
        EXPECT_EQ(App().failOverServers.get(), defaults.failOverDefaults);
        // The damaged file was moved aside, so nothing is left at the settings path.
        EXPECT_FALSE(fs::exists(file()));

        App().selectedReader.set("Virtual PCD 00 00");
        // After a file has been kept aside, the save writes a fresh file with no error and leaves
        // the .bad copy untouched.
        SaveSettings(docs.path());
        EXPECT_TRUE(errors().empty());
        EXPECT_NE(read().find("SelectedReader=Virtual PCD 00 00"), std::string::npos);
        EXPECT_EQ(ReadFile(file() + ".bad"), c.content);  // byte for byte
    }
}

TEST_F(Settings, DamagedFileFoundAtSaveIsKeptAsideBesideAnEarlierCopy) {
    // 11 bytes for "[Settings]\n", 1 for the NUL and 13 for "ServerPort=1\n".
    write("[Settings]\n" + std::string(1, '\0') + "ServerPort=1\n");  // 25 bytes
    std::ofstream(file() + ".bad") << "an earlier copy";
    // There is no load first, so the save finds the damage itself. Because .bad already exists,
    // the file is kept as .bad1, and only the log-only record is queued, with no displayed
    // message.
    SaveSettings(docs.path());
    EXPECT_EQ(errors(), (std::vector<std::string>{"Settings file " + file() +
                                                  " cannot be read whole; it was kept as " +
                                                  file() + ".bad1. [log]"}));
    // The size shows that .bad1 holds the whole damaged file, including the NUL and the bytes
    // after it.
    EXPECT_EQ(fs::file_size(file() + ".bad1"), 25u);
    // The save still goes on to write a new settings file.
    EXPECT_TRUE(hasKey("LastUpdateCheck"));
    std::ifstream earlier(file() + ".bad");
    std::string line;
    std::getline(earlier, line);
    EXPECT_EQ(line, "an earlier copy");
}

// Root ignores file permissions, so a folder takes the file's place to make it unreadable.
TEST_F(Settings, UnreadableFileLogsAccessDeniedAndRunsOnDefaults) {
    fs::create_directories(file());
    App().serverURL.set("https://typed/lbs");
    App().serverPort = 1234;
    App().manualBrowserOverride.set("/usr/bin/firefox");
    LoadSettings(docs.path());
    // Unlike the NUL case, no kept-aside copy is named here, and the log text reports Access
    // denied.
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "Unable to read settings file " + file() + ". Access denied. [log]",
                            "Unable to read settings file. Using default settings... [display] "
                            "[log]"}));
    EXPECT_EQ(App().serverURL.get(), defaults.serverURL);
    EXPECT_EQ(App().serverPort, 8080);
    EXPECT_EQ(App().failOverServers.get(), defaults.failOverDefaults);
    EXPECT_EQ(App().manualBrowserOverride.get(), "/usr/bin/firefox");  // kept

    // A save reads the file as well, so the same failure stops it; this time the displayed text
    // says the settings could not be saved.
    SaveSettings(docs.path());
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "Unable to read settings file " + file() + ". Access denied. [log]",
                            "Unable to read settings file. Unable to save settings. [display] "
                            "[log]"}));
}

TEST_F(Settings, FolderThatCannotBeCreatedStopsSilently) {
    // A plain file named blocker stands where the save folder would be, so no settings subfolder
    // can be made under it.
    std::ofstream(docs.file("blocker")) << "a file where the folder should be";
    App().serverURL.set("https://typed/lbs");
    LoadSettings(docs.file("blocker"));
    SaveSettings(docs.file("blocker"));
    // Both calls return without queueing any error. The load does not apply defaults, so the typed
    // server URL stays as it was.
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(App().serverURL.get(), "https://typed/lbs");
}

TEST_F(Settings, FailedWriteKeepsTheOldFileAndReports) {
    write("[Settings]\nSelectedReader=Old Reader\n");
    // The replacement is written beside the file first; a folder in its way makes it fail.
    fs::create_directories(file() + ".tmp" + std::to_string(getpid()));
    App().selectedReader.set("New Reader");
    SaveSettings(docs.path());
    // The error names the settings file, not the temporary file whose write failed.
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "Unable to write to file " + file() + ". Access denied. [log]",
                            "Unable to write to file to save settings. [display] [log]"}));
    // The old file is unchanged byte for byte, so a failed write loses nothing.
    EXPECT_EQ(read(), "[Settings]\nSelectedReader=Old Reader\n");
}

TEST_F(Settings, SaveKeepsTheFilesModeAndWritesThroughASymlink) {
    // A settings file the user made private, reached through a link to where it really lives.
    const std::string real = docs.file("elsewhere/real.ini");
    fs::create_directories(fs::path(real).parent_path());
    std::ofstream(real) << "[Settings]\nServerPort=9191\n";
    // Mode 0600 on the real file, which the save is expected to carry over to what it writes.
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(fs::path(file()).parent_path());
    // The link is relative, so its target resolves from the Tamberlo folder to
    // docs/elsewhere/real.ini, the same file as real.
    fs::create_symlink("../elsewhere/real.ini", file());

    App().selectedReader.set("Reader B");
    SaveSettings(docs.path());
    EXPECT_TRUE(errors().empty());
    // ASSERT stops the test here, because read_symlink on something that is no longer a link would
    // throw instead of failing the check.
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(file())));
    EXPECT_EQ(fs::read_symlink(file()), "../elsewhere/real.ini");
    const std::string content = ReadFile(real);
    EXPECT_NE(content.find("SelectedReader=Reader B"), std::string::npos);
    // ServerPort from the real file survives, so the save read the old contents through the link
    // before writing.
    EXPECT_NE(content.find("ServerPort=9191"), std::string::npos);
    // Masking with perms::all compares only the permission bits.
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Nothing left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(real).parent_path()),
                            fs::directory_iterator()),
              1);

    // A plain file keeps its mode too.
    fs::remove(file());
    std::ofstream(file()) << "[Settings]\n";
    // Mode 0640 differs from the link case, so the check below cannot pass just because both files
    // share one mode.
    fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    SaveSettings(docs.path());
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}
