#include "app/Settings.h"

#include <SimpleIni.h>

#include <unistd.h>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "app/AppState.h"
#include "platform/PlatformServices.h"
#include "runtime/Deployment.h"
#include "runtime/MessageQueue.h"

namespace varolan {

namespace fs = std::filesystem;

namespace {

const char kSection[] = "Settings";

enum class ReadResult { Ok, Missing, Denied };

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
    return ReadResult::Ok;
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

// Writes through a temporary file and a rename, so a failed write leaves the old content.
bool WriteFileReplacing(const std::string& path, const std::string& data) {
    std::string tmp = path + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out << data;
        out.flush();
        if (!out) {
            std::error_code ec;
            fs::remove(tmp, ec);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return false;
    }
    return true;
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

    std::string data;
    ReadResult read = ReadWholeFile(file, data);
    if (read == ReadResult::Denied) {
        PostErrorLog("Unable to read settings file " + file + ". Access denied.",
                     {.display = false});
        PostErrorLog("Unable to read settings file. Using default settings...");
        ApplyDefaults();
        return;
    }
    CSimpleIniA ini;
    if (read == ReadResult::Ok)
        ini.LoadData(data);  // a corrupt file reads as what it holds

    const DeploymentValues& d = Deployment();
    long number = 0;
    App().addTrusted =
        ParseInteger(ini.GetValue(kSection, "AddTrusted"), number) ? number != 0 : true;
    App().serverURL.set(ini.GetValue(kSection, "ServerURL", d.serverURL.c_str()));
    App().manualBrowserOverride.set(ini.GetValue(kSection, "ManualBrowserOverride", ""));
    App().manualBrowserOverrideName.set(ini.GetValue(kSection, "ManualBrowserOverrideName", ""));
    App().selectedReader.set(ini.GetValue(kSection, "SelectedReader", ""));
    App().serverPort =
        ParseInteger(ini.GetValue(kSection, "ServerPort"), number) && number >= 0 && number <= 65535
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

    std::string data;
    ReadResult read = ReadWholeFile(file, data);
    if (read == ReadResult::Denied) {
        PostErrorLog("Unable to read settings file " + file + ". Access denied.",
                     {.display = false});
        PostErrorLog("Unable to read settings file. Unable to save settings.");
        return;
    }
    CSimpleIniA ini;
    ini.SetSpaces(false);
    if (read == ReadResult::Ok)
        ini.LoadData(data);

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
