// Launch at login over XDG autostart: real .desktop files in a temporary HOME and a temporary
// system autostart folder, the menu entry through the scripted Ui.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "app/LaunchAtLogin.h"
#include "common/AsciiCase.h"
#include "platform/TStartup.h"
#include "support/AppStateScope.h"
#include "support/FakeUi.h"
#include "support/QueuedRecords.h"
#include "support/TempDir.h"

using namespace varolan;
using namespace varolan::test;
namespace fs = std::filesystem;

namespace {

// The dialog text and the queued error say the same thing in different words; tests compare each
// exactly, the dialog with its \r\n.
const char kAdminDialog[] =
    "Unable to remove startup shortcut. Admin privilege required.\r\nYou must manually remove "
    "the startup shortcut.";
const char kAdminError[] = "Unable to remove startup shortcut. Administrator privilege required.";

// Parent folders are made first, and the temporary stream closes at the end of the statement, so
// the file is complete when Write returns.
void Write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

// A minimal desktop entry; extra lines such as Hidden=true go after the Exec line.
std::string Entry(const std::string& exec, const std::string& extra = "") {
    return "[Desktop Entry]\nType=Application\nName=Some Entry\nExec=" + exec + "\n" + extra;
}

class LaunchAtLogin : public ::testing::Test {
  protected:
    LaunchAtLogin() {
        // The program lives in a folder with a space, as installs sometimes do.
        exe = root.file("opt/Varolan Card/varolancard-utility");
        Write(exe, "#!/bin/sh\n");
        // owner_all gives the file the execute bit, so it can be taken for a program.
        fs::permissions(exe, fs::perms::owner_all);
        places.userFolder = root.file("home/.config/autostart");
        places.machineFolders = {root.file("etc/xdg/autostart")};
        // The fixture's bin folder is searched first, which lets a bare program name resolve to a
        // link placed there.
        places.searchPath = root.file("bin") + ":/usr/bin";
    }
    std::string user(const std::string& name) const { return places.userFolder + "/" + name; }
    std::string system(const std::string& name) const {
        return places.machineFolders[0] + "/" + name;
    }
    // The argument is the menu item's checked state before the click.
    bool Click(bool checked) { return mmiLaunchAtWindowsLoginClick(ui, exe, checked, places); }
    std::vector<std::string> Dialogs() const {
        std::vector<std::string> out;
        for (const auto& d : ui.dialogs)
            out.push_back(d.caption + "|" + d.msg);
        return out;
    }

    AppStateScope scope;
    TempDir root;
    FakeUi ui;
    std::string exe;
    StartupPlaces places;
};

TEST_F(LaunchAtLogin, WithNoEntryAClickWritesTheUserEntryAndTheNextRemovesIt) {
    // The autostart folder does not exist yet, so the first click must create it.
    ASSERT_FALSE(fs::exists(places.userFolder));
    EXPECT_FALSE(LaunchAtLoginEnabled(exe, places));

    EXPECT_TRUE(Click(false));
    EXPECT_TRUE(ui.launchAtLoginChecked);
    const std::string file = user("VarolanCard Utility.desktop");
    ASSERT_TRUE(fs::exists(file)) << "the autostart folder is made when missing";
    TStartup startup(places);
    startup.Refresh();
    ASSERT_EQ(startup.Count(), 1);
    EXPECT_EQ(startup.Get(0).Filename, exe) << "the written Exec reads back as the program";
    // The description is the file name without ".desktop", not the entry's Name line "Some Entry".
    EXPECT_EQ(startup.Get(0).Description, "VarolanCard Utility");
    EXPECT_EQ(startup.Get(0).StartupType, TStartupType::stUserShortcut);
    EXPECT_TRUE(LaunchAtLoginEnabled(exe, places));

    EXPECT_FALSE(Click(true));
    EXPECT_FALSE(ui.launchAtLoginChecked);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(ui.dialogs.empty());
    EXPECT_TRUE(TakeQueuedErrors().empty());
}

TEST_F(LaunchAtLogin, ASystemEntryWithQuotesArgumentsAndAnotherCaseKeepsTheMarkWithTheAdminError) {
    // The system's entry names the program in upper case, quoted, with arguments.
    const std::string upper = UpperCaseAscii(exe);
    // Matching ignores ASCII case, quotes and arguments, so this system entry counts as the
    // program's.
    Write(system("varolan.desktop"), Entry("\"" + upper + "\" --minimized %U"));
    ASSERT_TRUE(LaunchAtLoginEnabled(exe, places));

    // Turning off cannot touch the system folder, so the mark stays on and both the dialog and the
    // queued error appear.
    EXPECT_TRUE(Click(true));
    EXPECT_TRUE(ui.launchAtLoginChecked);
    EXPECT_EQ(Dialogs(), std::vector<std::string>{std::string("Error|") + kAdminDialog});
    EXPECT_EQ(TakeQueuedErrors(), std::vector<std::string>{kAdminError});
    EXPECT_TRUE(fs::exists(system("varolan.desktop"))) << "the system's entry is left alone";

    // Turning on while the system starts it anyway changes nothing.
    ui.dialogs.clear();
    // With the system entry still starting the program, turning on writes no user entry and shows
    // no dialog.
    EXPECT_FALSE(Click(false));
    EXPECT_FALSE(fs::exists(user("VarolanCard Utility.desktop")));
    EXPECT_TRUE(ui.dialogs.empty());
}

TEST_F(LaunchAtLogin, EveryUserEntryForTheExactProgramGoesInOneClick) {
    Write(user("VarolanCard Utility.desktop"), Entry(DesktopExecValue(exe)));
    // Another name, from an installer: escaped blank, a field code.
    std::string escaped = exe;
    // The first blank in the path becomes the \s escape inside quotes, as an installer might write
    // it.
    escaped.replace(escaped.find(' '), 1, "\\s");
    Write(user("varolancard-installer.desktop"), Entry("\"" + escaped + "\" %f"));
    Write(user("other.desktop"), Entry("/usr/bin/other-program"));
    ASSERT_TRUE(LaunchAtLoginEnabled(exe, places));

    EXPECT_FALSE(Click(true));
    EXPECT_FALSE(fs::exists(user("VarolanCard Utility.desktop")));
    EXPECT_FALSE(fs::exists(user("varolancard-installer.desktop")));
    EXPECT_TRUE(fs::exists(user("other.desktop")));
    EXPECT_TRUE(ui.dialogs.empty());
}

TEST_F(LaunchAtLogin, AUserEntryInAnotherCaseCountsButIsNotDeleted) {
    const std::string upper = UpperCaseAscii(exe);
    // An Exec that differs only in case counts as the program, yet the entry is not deleted, so
    // the mark stays with the admin dialog.
    Write(user("mine.desktop"), Entry(DesktopExecValue(upper)));
    ASSERT_TRUE(LaunchAtLoginEnabled(exe, places));
    EXPECT_TRUE(Click(true));
    EXPECT_TRUE(fs::exists(user("mine.desktop")));
    EXPECT_EQ(Dialogs(), std::vector<std::string>{std::string("Error|") + kAdminDialog});
}

TEST_F(LaunchAtLogin, HiddenAndOverriddenEntriesStartNothing) {
    Write(user("hidden.desktop"), Entry(DesktopExecValue(exe), "Hidden=true\n"));
    // The user's file of the same name overrides the system's.
    Write(system("varolan.desktop"), Entry(DesktopExecValue(exe)));
    Write(user("varolan.desktop"), Entry("/usr/bin/true"));
    // The hidden entry is ignored, and the user's varolan.desktop running /usr/bin/true replaces
    // the system entry of that name, so nothing starts the program.
    EXPECT_FALSE(LaunchAtLoginEnabled(exe, places));
    TStartup startup(places);
    startup.Refresh();
    // Only the overriding user entry is listed; the hidden one is not.
    ASSERT_EQ(startup.Count(), 1);
    EXPECT_EQ(startup.Get(0).Description, "varolan");
    EXPECT_EQ(startup.Get(0).StartupType, TStartupType::stUserShortcut);

    // The user's entry of that name starts the program too: turning off deletes it, and the
    // system's entry it hid starts the program at the next login, so the mark stays, with the
    // machine-wide entry's error.
    Write(user("varolan.desktop"), Entry(DesktopExecValue(exe)));
    ASSERT_TRUE(LaunchAtLoginEnabled(exe, places));
    EXPECT_TRUE(Click(true));
    EXPECT_TRUE(ui.launchAtLoginChecked);
    EXPECT_FALSE(fs::exists(user("varolan.desktop")));
    EXPECT_EQ(Dialogs(), std::vector<std::string>{std::string("Error|") + kAdminDialog});
    EXPECT_EQ(TakeQueuedErrors(), std::vector<std::string>{kAdminError});

    // Without the override the system's entry counts, listed as the machine's.
    startup.Refresh();
    ASSERT_EQ(startup.Count(), 1);
    EXPECT_EQ(startup.Get(0).StartupType, TStartupType::stMachineShortcut);
    EXPECT_TRUE(startup.StartsByFilename(exe));
    EXPECT_TRUE(LaunchAtLoginEnabled(exe, places));
}

TEST_F(LaunchAtLogin, ABareProgramNameIsFoundThroughPath) {
    const std::string linked = root.file("bin/varolancard-utility");
    fs::create_directories(root.file("bin"));
    // The link in the fixture's bin folder lets "varolancard-utility" resolve through searchPath,
    // and Filename reads back as the link's target, exe.
    fs::create_symlink(exe, linked);
    Write(user("bare.desktop"), Entry("varolancard-utility %U"));
    TStartup startup(places);
    startup.Refresh();
    ASSERT_EQ(startup.Count(), 1);
    EXPECT_EQ(startup.Get(0).Filename, exe) << "found in PATH, link resolved";
    EXPECT_TRUE(LaunchAtLoginEnabled(exe, places));
}

TEST_F(LaunchAtLogin, AnEntryThatCannotBeWrittenLeavesTheMarkOff) {
    // A file where the autostart folder should be: neither the folder nor the entry can be made.
    Write(root.file("home/.config/autostart"), "not a folder");
    EXPECT_FALSE(Click(false));
    EXPECT_FALSE(ui.launchAtLoginChecked);
    std::vector<std::string> errors = TakeQueuedErrors();
    // Exactly one error is queued, and it names the user autostart folder.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Unable to create startup shortcut in " + places.userFolder + ".");
}

TEST_F(LaunchAtLogin, AnUnknownKindIsRefusedAndTheRegistryKindsHaveNoPlace) {
    TStartup startup(places);
    try {
        // A kind outside the named ones throws invalid_argument with this exact text.
        startup.Add(exe, "x", static_cast<TStartupType>(7));
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Unknown startup type");
    }
    bool written = true;
    // The registry kind returns 0, reports through written that nothing was written, and creates
    // no folder.
    EXPECT_EQ(startup.Add(exe, "x", TStartupType::stUserRegistry, &written), 0);
    EXPECT_FALSE(written);
    EXPECT_FALSE(fs::exists(places.userFolder));
}

TEST(DesktopExec, ProgramsSurviveTheRoundTripAndFieldCodesGo) {
    for (const std::string program :
         {"/usr/bin/plain", "/opt/with space/x", "/opt/q\"uote/$HOME/`x`", "/opt/back\\slash",
          "/opt/100%/x"}) {
        // Each program, including quotes, $, backquotes, backslashes and %, must come back
        // unchanged after quoting into an Exec value and parsing out again.
        EXPECT_EQ(DesktopExecProgram(DesktopExecValue(program)), program) << program;
    }
    struct Case {
        const char* exec;
        const char* program;
    };
    // Field codes such as %U, %f and %k are dropped, quotes keep a blank or \s inside the program,
    // and an empty Exec gives an empty program.
    const Case cases[] = {
        {"/usr/bin/app %U", "/usr/bin/app"},
        {"\"/opt/my app/run\" --flag %f", "/opt/my app/run"},
        {"\"/opt/my\\sapp/run\"", "/opt/my app/run"},
        {"/opt/my\\sapp/run", "/opt/my"},     // an unquoted blank separates, escaped or not
        {"%k /usr/bin/app", "/usr/bin/app"},  // a field code alone is no argument
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DesktopExecProgram(c.exec), c.program) << c.exec;
}

TEST(StartupPlaces, TheUsersAndTheSystemsFoldersComeFromTheEnvironment) {
    TempDir home;
    // The three variables are saved first and restored at the end, unset again when they were
    // unset before, so other tests see the environment unchanged.
    const char* saved[] = {"HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"};
    std::vector<std::pair<std::string, std::optional<std::string>>> old;
    for (const char* name : saved) {
        const char* v = std::getenv(name);
        old.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    setenv("HOME", home.path().c_str(), 1);
    // With the XDG variables unset, the user folder falls back to HOME/.config/autostart and the
    // system folder to /etc/xdg/autostart.
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_CONFIG_DIRS");
    StartupPlaces places = StandardStartupPlaces();
    EXPECT_EQ(places.userFolder, home.path() + "/.config/autostart");
    EXPECT_EQ(places.machineFolders, std::vector<std::string>{"/etc/xdg/autostart"});
    setenv("XDG_CONFIG_HOME", (home.path() + "/cfg").c_str(), 1);
    // The entry "relative" is left out, and each absolute entry gets "/autostart" appended, kept
    // in order.
    setenv("XDG_CONFIG_DIRS", "/a/xdg:relative:/b/xdg", 1);
    places = StandardStartupPlaces();
    EXPECT_EQ(places.userFolder, home.path() + "/cfg/autostart");
    EXPECT_EQ(places.machineFolders,
              (std::vector<std::string>{"/a/xdg/autostart", "/b/xdg/autostart"}));
    for (const auto& [name, value] : old) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
}

}  // namespace
