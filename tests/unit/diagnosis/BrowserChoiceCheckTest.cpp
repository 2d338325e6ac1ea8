// Which browser the agent opens, whether it is a Snap or Flatpak, and its version.
#include <chrono>

#include "BrowserCheckFixture.h"
#include "app/diagnosis/BrowserVersion.h"

namespace varolan::test {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// An empty subclass, which gives these tests their own suite name on the shared fixture.
class BrowserChoiceCheck : public BrowserCheckFixture {};

TEST_F(BrowserChoiceCheck, TheChosenOrDefaultBrowserIsNamedWithItsPackageAndVersion) {
    struct Case {
        const char* name;
        std::string overridePath;  // relative to the tree; empty: System Default
        std::string defaultId;
        CheckVerdict verdict;
        const char* code;
        const char* inUse;
        const char* package;
        const char* version;
        const char* versionSource;
    };
    const std::vector<Case> cases = {
        {"override present", "bin/chromium", "firefox-esr.desktop", CheckVerdict::Pass, "ok",
         "Chromium", "native", "Chromium 142.0.7444.59 built on Debian", "--version"},
        {"override missing", "bin/gone", "firefox-esr.desktop", CheckVerdict::Fail,
         "override-missing", "Firefox", "native", "Mozilla Firefox 140.3.0esr", "--version"},
        {"native default", "", "firefox-esr.desktop", CheckVerdict::Pass, "ok", "Firefox", "native",
         "Mozilla Firefox 140.3.0esr", "--version"},
        {"Snap default", "", "chromium_chromium.desktop", CheckVerdict::Pass, "ok",
         "Chromium (Snap)", "snap", "142.0.7444.175", "snap"},
        {"Flatpak default", "", "org.mozilla.firefox.desktop", CheckVerdict::Pass, "ok",
         "Firefox (Flatpak)", "flatpak", "143.0.1", "flatpak"},
        {"Flatpak default without metadata", "", "com.google.Chrome.desktop", CheckVerdict::Pass,
         "ok", "Google Chrome (Flatpak)", "flatpak", "unknown", "flatpak"},
        {"no default set", "", "", CheckVerdict::Pass, "no-default", "unknown", "native", "unknown",
         ""},
        {"default of another kind", "", "brave-browser.desktop", CheckVerdict::Pass, "ok",
         "unknown", "native", "unknown", ""},
    };
    // Only chromium and firefox are installed, so every row expects exactly two entries in the
    // installed fact.
    InstallBrowser("chromium", "Chromium 142.0.7444.59 built on Debian");
    InstallBrowser("firefox", "Mozilla Firefox 140.3.0esr");
    // The snap metadata carries a version that differs from the --version answer, so the facts
    // show which source the version came from.
    Write(Path("snap/chromium/current/meta/snap.yaml"),
          "name: chromium\nversion: '142.0.7444.175'\nsummary: Chromium web browser\n");
    // The metainfo lists two releases; the first one listed is the version expected.
    Write(Path("flatpak/app/org.mozilla.firefox/current/active/files/share/metainfo/"
               "org.mozilla.firefox.metainfo.xml"),
          R"(<?xml version="1.0"?><component type="desktop-application">
             <id>org.mozilla.firefox</id><releases><release version="143.0.1" date="2025-09-30"/>
             <release version="143.0"/></releases></component>)");
    // All rows share one tree. Only the platform's default id and the override change between
    // rows, and Inputs is called afresh for each row so that it picks them up.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform.defaultBrowserId = c.defaultId;
        BrowserCheckInputs inputs = Inputs();
        // The override is a path inside the tree. When that path is missing, the check fails, yet
        // in-use still falls back to the default browser, as the second row expects.
        if (!c.overridePath.empty()) {
            inputs.manualBrowserOverride = Path(c.overridePath);
            inputs.manualBrowserOverrideName = "My browser";
        }
        const DiagnosisCheck check = Find(CheckBrowser(inputs), "browser");
        EXPECT_EQ(check.verdict, c.verdict) << check.cause;
        EXPECT_EQ(check.code, c.code);
        EXPECT_EQ(check.facts["chosen"], c.overridePath.empty() ? "System Default" : "My browser");
        EXPECT_EQ(check.facts["default-id"], c.defaultId);
        EXPECT_EQ(check.facts["in-use"], c.inUse);
        EXPECT_EQ(check.facts["package"], c.package);
        EXPECT_EQ(check.facts["version"], c.version);
        EXPECT_EQ(check.facts["version-source"], c.versionSource);
        // The installed list does not depend on the row's override or default id.
        EXPECT_EQ(check.facts["installed"].size(), 2u);
        if (c.verdict == CheckVerdict::Fail) {
            // A failing check must always offer a next step.
            EXPECT_FALSE(check.next.empty());
        }
    }
}

TEST_F(BrowserChoiceCheck, NoBrowserAtAllFails) {
    // No script is written and the default id is left empty, so no browser can be found.
    const DiagnosisCheck check = Find(CheckBrowser(Inputs()), "browser");
    EXPECT_EQ(check.verdict, CheckVerdict::Fail);
    EXPECT_EQ(check.code, "no-browser");
    EXPECT_TRUE(check.facts["installed"].empty());
}

TEST_F(BrowserChoiceCheck, AVersionIsReadWithoutAShell) {
    // Arguments arrive as one vector: a shell would have split or expanded the name.
    WriteScript(Path("bin/we ird $(name)"), "echo \"args:$#:$1\"\n");
    const ProgramOutput output = RunProgramBounded(Path("bin/we ird $(name)"), {"--version"}, 3s);
    EXPECT_TRUE(output.started);
    EXPECT_EQ(output.exitStatus, 0);
    EXPECT_EQ(output.firstLine, "args:1:--version");

    // A missing program is reported as not started rather than throwing.
    EXPECT_FALSE(RunProgramBounded(Path("bin/missing"), {"--version"}, 3s).started);
}

TEST_F(BrowserChoiceCheck, AFailingOrEndlessVersionAnswerIsUnknown) {
    // The script prints a version line but exits with 3, and the non-zero exit alone makes the
    // version unknown.
    WriteScript(Path("bin/chromium"), "echo 'Chromium 1'\nexit 3\n");
    platform.defaultBrowserId = "chromium.desktop";
    DiagnosisCheck check = Find(CheckBrowser(Inputs()), "browser");
    EXPECT_EQ(check.facts["version"], "unknown");

    // The script uses yes, which writes without end; both the 500 ms time-out and the 2 s bound
    // below must hold.
    WriteScript(Path("bin/chromium"), "yes 'Chromium 1'\n");
    BrowserCheckInputs inputs = Inputs();
    inputs.versionTimeout = 500ms;
    const SteadyClock::time_point start = SteadyClock::now();
    check = Find(CheckBrowser(inputs), "browser");
    // The output is bounded: a program that never stops writing is read up to the bound, then
    // its output is closed (it ends on the broken pipe) or it is cut off at the time-out.
    EXPECT_LT(SteadyClock::now() - start, 2s);
    EXPECT_EQ(check.facts["version"], "unknown");
}

TEST_F(BrowserChoiceCheck, AHangingBrowserIsCutOffAtTheTimeOutWithWhatItStarted) {
    // The script prints, then leaves a child that holds the output open, and sleeps itself.
    WriteScript(Path("bin/chromium"), "echo 'Chromium 142'\n(sleep 30; echo late) &\necho $! > '" +
                                          Path("child") + "'\nsleep 30\n");
    const ProgramOutput output = RunProgramBounded(Path("bin/chromium"), {"--version"}, 700ms);
    EXPECT_TRUE(output.timedOut);
    // A program that was cut off reports -1 rather than an exit status of its own.
    EXPECT_EQ(output.exitStatus, -1);
    EXPECT_GE(output.elapsed, 700ms);
    // The 500 ms allowed past the time-out covers the kill and the reaping, but it would catch a
    // wait for the 30 s sleep.
    EXPECT_LT(output.elapsed, 1200ms) << output.elapsed.count() << " ms";
    std::cout << "cut off after " << output.elapsed.count() << " ms\n";

    // The child went with it: its process is gone (or a zombie waiting for its new parent).
    std::ifstream pidFile(Path("child"));
    int child = 0;
    ASSERT_TRUE(pidFile >> child);
    std::string state;
    // Polls /proc for up to about a second. An unreadable stat file means the process is gone and
    // Z means a zombie, and either one counts as ended.
    for (int i = 0; i < 100; ++i) {
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string pid, comm;
        if (!(stat >> pid >> comm >> state) || state == "Z")
            break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(state.empty() || state == "Z") << state;

    // Through the check, at the configured time-out, never past the run's deadline.
    platform.defaultBrowserId = "chromium.desktop";
    BrowserCheckInputs inputs = Inputs();
    // The deadline 400 ms away comes before the time-out, so it is the run's deadline that stops
    // the version read.
    inputs.versionTimeout = 10s;  // more than the 3 s a browser is ever given
    inputs.deadline = SteadyClock::now() + 400ms;
    const SteadyClock::time_point start = SteadyClock::now();
    const DiagnosisCheck check = Find(CheckBrowser(inputs), "browser");
    EXPECT_LT(SteadyClock::now() - start, 1500ms);
    EXPECT_EQ(check.facts["version-timed-out"], true);
    // A timed-out version read is recorded as a fact and does not fail the check.
    EXPECT_EQ(check.verdict, CheckVerdict::Pass);
}

TEST(BrowserVersionFiles, SnapAndFlatpakMetadataGiveTheVersion) {
    TempDir root;
    // With no metadata file, the result is the empty string, not an error.
    EXPECT_EQ(SnapVersion(root.path(), "firefox"), "");
    std::filesystem::create_directories(root.file("firefox/current/meta"));
    std::ofstream(root.file("firefox/current/meta/snap.yaml"))
        << "name: firefox\napps:\n  firefox:\n    version: nested\nversion: \"144.0-2\"\n";
    EXPECT_EQ(SnapVersion(root.path(), "firefox"), "144.0-2");

    const std::string share =
        root.file("user/app/org.chromium.Chromium/current/active/files/share");
    std::filesystem::create_directories(share + "/appdata");
    std::ofstream(share + "/appdata/org.chromium.Chromium.appdata.xml")
        << "<component><releases><release version=\"141.0\"/></releases></component>";
    // The system root has no such app, so the search must go on to the user root; a file under
    // appdata is read as well as one under metainfo.
    EXPECT_EQ(FlatpakVersion({root.file("system"), root.file("user")}, "org.chromium.Chromium"),
              "141.0");
    // Truncated XML gives the empty string rather than a partial version.
    std::ofstream(share + "/appdata/org.chromium.Chromium.appdata.xml") << "<component><rel";
    EXPECT_EQ(FlatpakVersion({root.file("user")}, "org.chromium.Chromium"), "");
}

}  // namespace
}  // namespace varolan::test
