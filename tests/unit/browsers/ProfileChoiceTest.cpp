// Which Firefox profile is read: the one in use (the installation's default, Default=1,
// Profile0), from real folders in a fake home.
#include <gtest/gtest.h>

#include <filesystem>

#include "BrowserTestFiles.h"
#include "browsers/FirefoxProfileData.h"
#include "support/TempDir.h"

using namespace varolan;
using namespace varolan::test;

namespace {

namespace fs = std::filesystem;

// home holds .mozilla/firefox with four profile folders, and elsewhere holds one profile outside
// it, used for absolute paths.
class FirefoxProfileChoice : public ::testing::Test {
  protected:
    void SetUp() override {
        firefox = home.file(".mozilla/firefox");
        // Creating every folder up front means each case depends only on which folders the ini
        // files name.
        for (const char* name : {"p0.default", "p1.default-release", "p2.default-esr", "old"})
            Profile(firefox + "/" + name);
        Profile(elsewhere.file("abs.profile"));
    }
    // A profile folder whose prefs.js names the folder.
    static void Profile(const std::string& folder) {
        // The prefs.js content names its own folder, so each profile has a file with different
        // content.
        WriteFile(folder + "/prefs.js",
                  "user_pref(\"folder\", \"" + fs::path(folder).filename().string() + "\");\n");
    }
    // Only the last component of the returned path is compared, so relative and absolute choices
    // are checked the same way. An empty result stays "".
    std::string Chosen() const {
        const std::string path = FirefoxProfileInUse(firefox, 1 << 20);
        return path.empty() ? "" : fs::path(path).filename().string();
    }

    TempDir home, elsewhere;
    std::string firefox;
};

// From first to last priority, the cases show: the installation's Default (in profiles.ini or
// installs.ini), then Default=1, then Profile0. A choice whose folder is missing gives way to the
// next one.
TEST_F(FirefoxProfileChoice, TheProfileInUseIsRead) {
    const std::string absolute = elsewhere.file("abs.profile");
    struct Case {
        const char* what;
        std::string profilesIni, installsIni, chosen;
    } cases[] = {
        {"only Profile0", "[Profile0]\nPath=p0.default\n", "", "p0.default"},
        {"Default=1 before Profile0",
         "[Profile0]\nPath=p0.default\nIsRelative=1\n\n[Profile1]\nPath=p1.default-release\n"
         "IsRelative=1\nDefault=1\n",
         "", "p1.default-release"},
        {"the installation's default before Default=1",
         "[Install4F96D1932A9F858E]\nDefault=p2.default-esr\nLocked=1\n\n"
         "[Profile1]\nPath=p1.default-release\nDefault=1\n\n[Profile0]\nPath=p0.default\n",
         "", "p2.default-esr"},
        {"installs.ini alone names it",
         "[Profile1]\nPath=p1.default-release\nDefault=1\n\n[Profile0]\nPath=p0.default\n",
         "[4F96D1932A9F858E]\nDefault=p2.default-esr\nLocked=1\n", "p2.default-esr"},
        {"an absolute profile (IsRelative=0)",
         "[Profile0]\nPath=p0.default\n\n[Profile1]\nName=abs\nIsRelative=0\nPath=" + absolute +
             "\nDefault=1\n",
         "", "abs.profile"},
        {"an installation's absolute default", "[Profile0]\nPath=p0.default\n",
         "[ABCDEF]\nDefault=" + absolute + "\n", "abs.profile"},
        {"an installation's default that is gone gives way to Default=1",
         "[Profile0]\nPath=p0.default\n\n[Profile1]\nPath=p1.default-release\nDefault=1\n",
         "[ABCDEF]\nDefault=removed.profile\n", "p1.default-release"},
        {"Default=1 whose folder is gone gives way to Profile0",
         "[Profile1]\nPath=gone\nDefault=1\n\n[Profile0]\nPath=p0.default\n", "", "p0.default"},
        {"IsRelative=1 with a path that looks absolute stays under the Firefox folder",
         "[Profile0]\nIsRelative=1\nPath=/p0.default\n", "", "p0.default"},
        {"no profiles.ini, only installs.ini", "", "[ABCDEF]\nDefault=old\n", "old"},
        {"nothing usable", "[General]\nStartWithLastProfile=1\n", "", ""},
        {"no files", "", "", ""},
    };
    // Both ini files are removed before each case, so no case sees the previous case's files.
    // fs::remove on a missing file returns false and does not throw.
    for (const Case& c : cases) {
        fs::remove(firefox + "/profiles.ini");
        fs::remove(firefox + "/installs.ini");
        if (!c.profilesIni.empty())
            WriteFile(firefox + "/profiles.ini", c.profilesIni);
        if (!c.installsIni.empty())
            WriteFile(firefox + "/installs.ini", c.installsIni);
        // c.what names the failing case in the test output.
        EXPECT_EQ(Chosen(), c.chosen) << c.what;
    }
}

// Both Install sections name existing profiles. The one whose prefs.js was written last wins.
// Moving p1's write time to now changes the choice from p2 to p1.
TEST_F(FirefoxProfileChoice, OfSeveralInstallationsTheOneUsedLastWins) {
    WriteFile(firefox + "/profiles.ini",
              "[InstallAAAA]\nDefault=p1.default-release\n\n[InstallBBBB]\nDefault=p2.default-esr\n"
              "\n[Profile0]\nPath=p0.default\n");
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(firefox + "/p1.default-release/prefs.js", now - std::chrono::hours(2));
    fs::last_write_time(firefox + "/p2.default-esr/prefs.js", now - std::chrono::hours(1));
    EXPECT_EQ(Chosen(), "p2.default-esr");
    fs::last_write_time(firefox + "/p1.default-release/prefs.js", now);
    EXPECT_EQ(Chosen(), "p1.default-release");
}

}  // namespace
