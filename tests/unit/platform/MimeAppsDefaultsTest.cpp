// The default web browser's desktop id from the mimeapps.list files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "platform/LinuxPlatformServices.h"
#include "platform/MimeAppsDefaults.h"
#include "support/TempDir.h"

using namespace varolan;
using namespace varolan::test;

namespace {

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
  public:
    // Keys mapped to std::nullopt are unset for the test. Each old value is saved first, as
    // nullopt when it was unset, so it can be put back exactly.
    explicit ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            FSaved[name] = old ? std::optional<std::string>(old) : std::nullopt;
            Set(name, value);
        }
    }
    // A variable unset before the test is unset again rather than left as an empty string.
    ~ScopedEnvironment() {
        for (const auto& [name, value] : FSaved)
            Set(name, value);
    }

  private:
    static void Set(const std::string& name, const std::optional<std::string>& value) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    std::map<std::string, std::optional<std::string>> FSaved;
};

// Parent folders are created first, so nested paths like share/applications/mimeapps.list can be
// written.
void Write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

TEST(MimeAppsDefaults, TheFirstFileWithAnEntryDecides) {
    TempDir dir;
    const std::string http = "x-scheme-handler/http";
    // The cases show the rule: the first non-empty id from the first file whose [Default
    // Applications] section has a non-empty value for the key. Spaces are trimmed, empty ids
    // between semicolons are skipped, comments and other sections are ignored.
    struct Case {
        const char* what;
        std::string first, second;
        std::string id;
    } cases[] = {
        {"no files", "", "", ""},
        {"the first file's first id",
         "[Default Applications]\nx-scheme-handler/http=firefox-esr.desktop;chromium.desktop;\n",
         "[Default Applications]\nx-scheme-handler/http=google-chrome.desktop\n",
         "firefox-esr.desktop"},
        {"a first file without the entry",
         "[Default Applications]\ntext/html=firefox-esr.desktop\n",
         "[Default Applications]\nx-scheme-handler/http=google-chrome.desktop\n",
         "google-chrome.desktop"},
        {"other sections do not count",
         "[Added Associations]\nx-scheme-handler/http=firefox-esr.desktop;\n", "", ""},
        {"spaces, comments and an empty first id",
         "# user choice\n[Default Applications]\n  x-scheme-handler/http = ; chromium.desktop ;\n",
         "", "chromium.desktop"},
        {"an empty entry defers to the next file",
         "[Default Applications]\nx-scheme-handler/http=\n",
         "[Default Applications]\nx-scheme-handler/http=firefox.desktop\n", "firefox.desktop"},
    };
    // Both files are removed before each case so one case's files never reach the next. A case
    // with empty text writes no file, so the lookup also gets paths that do not exist.
    for (const Case& c : cases) {
        std::filesystem::remove(dir.file("a.list"));
        std::filesystem::remove(dir.file("b.list"));
        if (!c.first.empty())
            Write(dir.file("a.list"), c.first);
        if (!c.second.empty())
            Write(dir.file("b.list"), c.second);
        // a.list is listed before b.list, so it wins whenever it has a usable entry.
        EXPECT_EQ(DefaultApplicationFor({dir.file("a.list"), dir.file("b.list")}, http), c.id)
            << c.what;
    }
}

TEST(MimeAppsDefaults, FilesInTheOrderOfTheDesktopSpecification) {
    // With XDG_CONFIG_HOME unset, HOME/.config stands in. The relative entry in XDG_CONFIG_DIRS is
    // dropped. In each folder the lowercased desktop's file precedes mimeapps.list, and config
    // folders come before the data folders' applications subfolders.
    ScopedEnvironment env({{"HOME", "/h"},
                           {"XDG_CONFIG_HOME", std::nullopt},
                           {"XDG_CONFIG_DIRS", "/etc/xdg:relative"},
                           {"XDG_DATA_HOME", "/data"},
                           {"XDG_DATA_DIRS", "/usr/share"},
                           {"XDG_CURRENT_DESKTOP", "GNOME"}});
    EXPECT_EQ(MimeAppsListFiles(),
              (std::vector<std::string>{
                  "/h/.config/gnome-mimeapps.list", "/h/.config/mimeapps.list",
                  "/etc/xdg/gnome-mimeapps.list", "/etc/xdg/mimeapps.list",
                  "/data/applications/gnome-mimeapps.list", "/data/applications/mimeapps.list",
                  "/usr/share/applications/gnome-mimeapps.list",
                  "/usr/share/applications/mimeapps.list"}));
}

TEST(MimeAppsDefaults, ThePlatformReportsTheUsersChoiceOverTheSystems) {
    TempDir dir;
    // Every path points into the temp folder, so only files this test writes can decide.
    ScopedEnvironment env({{"HOME", dir.path()},
                           {"XDG_CONFIG_HOME", std::nullopt},
                           {"XDG_CONFIG_DIRS", dir.file("etc")},
                           {"XDG_DATA_HOME", std::nullopt},
                           {"XDG_DATA_DIRS", dir.file("share")},
                           {"XDG_CURRENT_DESKTOP", std::nullopt}});
    LinuxPlatformServices platform;
    // No list files exist yet, so there is no default and the id is empty.
    EXPECT_EQ(platform.DefaultWebBrowserId(), "");
    Write(dir.file("share/applications/mimeapps.list"),
          "[Default Applications]\nx-scheme-handler/http=chromium.desktop\n");
    EXPECT_EQ(platform.DefaultWebBrowserId(), "chromium.desktop");
    Write(dir.file(".config/mimeapps.list"),
          "[Default Applications]\nx-scheme-handler/http=firefox-esr.desktop\n");
    // The user's .config file comes earlier in the search order than the system data folder, so
    // its entry replaces chromium.
    EXPECT_EQ(platform.DefaultWebBrowserId(), "firefox-esr.desktop");
}

}  // namespace
