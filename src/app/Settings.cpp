#include "app/Settings.h"

#include <SimpleIni.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "app/AppState.h"
#include "app/ReplaceFile.h"
#include "platform/PlatformServices.h"
#include "runtime/Deployment.h"
#include "runtime/MessageQueue.h"

namespace varolan {

namespace fs = std::filesystem;

namespace {

const char kSection[] = "Settings";

enum class ReadResult { Ok, Missing, Denied, Damaged };

// Reads the whole file; a file that exists but cannot be read (no permission, a folder in its
// place, locked) is Denied, one that does not exist is Missing.
ReadResult ReadWholeFile(const std::string& path, std::string& data) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec)))
        return ReadResult::Missing;
    if (fs::is_directory(path, ec))
        return ReadResult::Denied;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return ReadResult::Denied;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad())
        return ReadResult::Denied;
    data = ss.str();
    // The INI parser stops at the first NUL: the keys after it would be lost, and the next save
    // would write the file back without them.
    if (data.find('\0') != std::string::npos)
        return ReadResult::Damaged;
    return ReadResult::Ok;
}

// Moves a settings file that cannot be read whole out of the way ("Tamberlo.ini.bad", or
// ".bad1", ".bad2" ... when an earlier copy is kept there), so that nothing overwrites it.
// Returns the name it was kept under, or empty when it could not be moved.
std::string KeepAside(const std::string& file) {
    const std::string target = FollowSymlinks(file);
    std::error_code ec;
    for (int i = 0; i < 100; ++i) {
        std::string bad = target + ".bad" + (i ? std::to_string(i) : "");
        if (fs::exists(fs::symlink_status(bad, ec)))
            continue;
        fs::rename(target, bad, ec);
        return ec ? std::string() : bad;
    }
    return {};
}

// Reads the settings file into ini. A damaged file is kept aside and reported (the caller goes
// on as without a file); Denied is left to the caller, and so is a damaged file that could not
// be moved (reported as Denied: it must not be overwritten).
ReadResult LoadIni(const std::string& file, CSimpleIniA& ini) {
    std::string data;
    ReadResult read = ReadWholeFile(file, data);
    if (read == ReadResult::Damaged) {
        std::string bad = KeepAside(file);
        if (bad.empty()) {
            PostErrorLog("Settings file " + file + " cannot be read whole and cannot be moved.",
                         {.display = false});
            return ReadResult::Denied;
        }
        PostErrorLog("Settings file " + file + " cannot be read whole; it was kept as " + bad + ".",
                     {.display = false});
        return ReadResult::Damaged;
    }
    if (read == ReadResult::Ok && ini.LoadData(data) < 0)
        return ReadResult::Denied;
    return read;
}

bool CreateFolder(const std::string& file) {
    std::error_code ec;
    fs::path folder = fs::path(file).parent_path();
    fs::create_directories(folder, ec);
    return !ec && fs::is_directory(folder, ec);
}

bool ParseInteger(const char* text, long& out) {
    if (text == nullptr)
        return false;
    std::string s(text);
    const char* begin = s.data();
    const char* end = s.data() + s.size();
    if (begin != end && *begin == '+')
        ++begin;
    auto [ptr, ec] = std::from_chars(begin, end, out);
    return ec == std::errc() && ptr == end && begin != end;
}

void ApplyDefaults() {
    const DeploymentValues& d = Deployment();
    App().addTrusted = true;
    App().serverURL.set(d.serverURL);
    App().selectedReader.set("");
    App().serverPort = 8080;
    App().lastUpdateCheck.set(EncodeDateTime(2000, 1, 1));
    App().failOverServers.set(d.failOverDefaults);
}

}  // namespace

std::string GetSaveFolder(PlatformServices& platform) {
    std::string documents = platform.DocumentsFolder();
    if (!documents.empty())
        return documents;
    return platform.AppDataFolder() + "/Documents";
}

std::string GetTemporaryDirectory(PlatformServices& platform) {
    return platform.TempFolder();
}

std::string SettingsFileName(const std::string& saveFolder) {
    return (fs::path(saveFolder) / "Tamberlo" / "Tamberlo.ini").string();
}

void LoadSettings(const std::string& saveFolder) {
    const std::string file = SettingsFileName(saveFolder);
    if (!CreateFolder(file))
        return;  // nothing read, nothing reported

    CSimpleIniA ini;
    ReadResult read = LoadIni(file, ini);
    if (read == ReadResult::Denied || read == ReadResult::Damaged) {
        if (read == ReadResult::Denied)
            PostErrorLog("Unable to read settings file " + file + ". Access denied.",
                         {.display = false});
        PostErrorLog("Unable to read settings file. Using default settings...");
        ApplyDefaults();
        return;
    }

    const DeploymentValues& d = Deployment();
    long number = 0;
    App().addTrusted =
        ParseInteger(ini.GetValue(kSection, "AddTrusted"), number) ? number != 0 : true;
    App().serverURL.set(ini.GetValue(kSection, "ServerURL", d.serverURL.c_str()));
    App().manualBrowserOverride.set(ini.GetValue(kSection, "ManualBrowserOverride", ""));
    App().manualBrowserOverrideName.set(ini.GetValue(kSection, "ManualBrowserOverrideName", ""));
    App().selectedReader.set(ini.GetValue(kSection, "SelectedReader", ""));
    // 0 is no port to start from: it reads as the default.
    App().serverPort =
        ParseInteger(ini.GetValue(kSection, "ServerPort"), number) && number > 0 && number <= 65535
            ? static_cast<int>(number)
            : 8080;
    TDateTime lastCheck = EncodeDateTime(2000, 1, 1);
    const char* lastText = ini.GetValue(kSection, "LastUpdateCheck");
    TDateTime parsed = 0;
    if (lastText != nullptr && StrToDateTime(lastText, parsed))
        lastCheck = parsed;
    App().lastUpdateCheck.set(lastCheck);

    std::vector<std::string> failOver;
    for (int i = 0;; ++i) {
        const char* value = ini.GetValue(kSection, ("FailOverServer" + std::to_string(i)).c_str());
        if (value == nullptr)
            break;
        failOver.emplace_back(value);
    }
    if (failOver.empty())
        failOver = d.failOverDefaults;
    App().failOverServers.set(failOver);
}

void SaveSettings(const std::string& saveFolder) {
    const std::string file = SettingsFileName(saveFolder);
    if (!CreateFolder(file))
        return;

    CSimpleIniA ini;
    ini.SetSpaces(false);
    // A damaged file is kept aside and a fresh one written with the program's keys.
    if (LoadIni(file, ini) == ReadResult::Denied) {
        PostErrorLog("Unable to read settings file " + file + ". Access denied.",
                     {.display = false});
        PostErrorLog("Unable to read settings file. Unable to save settings.");
        return;
    }

    std::string reader = App().selectedReader.get();
    if (reader.empty()) {
        ini.Delete(kSection, "SelectedReader");
    } else {
        ini.SetValue(kSection, "SelectedReader", reader.c_str());
    }
    ini.SetValue(kSection, "ManualBrowserOverride", App().manualBrowserOverride.get().c_str());
    ini.SetValue(kSection, "ManualBrowserOverrideName",
                 App().manualBrowserOverrideName.get().c_str());
    ini.SetValue(kSection, "LastUpdateCheck", DateTimeToStr(App().lastUpdateCheck.get()).c_str());
    std::vector<std::string> failOver = App().failOverServers.get();
    for (size_t i = 0; i < failOver.size(); ++i) {
        ini.SetValue(kSection, ("FailOverServer" + std::to_string(i)).c_str(), failOver[i].c_str());
    }
    ini.Delete(kSection, ("FailOverServer" + std::to_string(failOver.size())).c_str());

    std::string text;
    if (ini.Save(text) < 0 || !WriteFileReplacing(file, text)) {
        PostErrorLog("Unable to write to file " + file + ". Access denied.", {.display = false});
        PostErrorLog("Unable to write to file to save settings.");
    }
}

}  // namespace varolan
