/*
 * Works out the settings the agent would run with and turns them into one diagnosis check.
 * ReadSettingsInForce starts from the deployment's values, labelled "deployment file" or
 * "default", and lays the settings file's entries over them only when the file reads cleanly.
 * CheckSettings takes that result, with the same deployment, and reports every value and its
 * source as facts. Its verdict depends only on the file's state.
 */
#include "app/diagnosis/SettingsCheck.h"

#include <SimpleIni.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace varolan {

namespace fs = std::filesystem;

namespace {

// Every key below is read from this one INI section.
const char kSection[] = "Settings";

// Sets data only when the file is read. A dangling symlink counts as present, since symlink_status
// does not follow it, and then fails to open as "unreadable".
std::string ReadState(const std::string& path, std::string& data) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec)))
        return "missing";
    // A directory is reported as unreadable before any attempt to open it, so the result does not
    // depend on how the stream treats a directory.
    if (fs::is_directory(path, ec))
        return "unreadable";
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "unreadable";
    std::ostringstream text;
    text << in.rdbuf();
    // bad() catches a read error that happens after the file opened.
    if (in.bad())
        return "unreadable";
    data = text.str();
    // Any NUL byte makes the file "damaged". For example, "ServerPort=1\0x" gives "damaged" even
    // though data holds the text.
    return data.find('\0') == std::string::npos ? "ok" : "damaged";
}

}  // namespace

SettingsInForce ReadSettingsInForce(const std::string& settingsFile,
                                    const DeploymentValues& deployment) {
    SettingsInForce settings;
    settings.settingsFile = settingsFile;
    const std::string deploymentSource =
        deployment.sourceFile.empty() ? "default" : "deployment file";
    settings.serverURL = deployment.serverURL;
    settings.serverURLSource = deploymentSource;
    settings.failOverServers = deployment.failOverDefaults;
    settings.failOverSource = deploymentSource;
    // The deployment has no port, so it keeps the struct's 8080 labelled "default" until the file
    // gives a valid one.
    settings.serverPortSource = "default";

    std::string data;
    settings.fileState = ReadState(settingsFile, data);
    CSimpleIniA ini;
    // A LoadData failure returns the defaults but leaves fileState at "ok", so CheckSettings still
    // passes it.
    if (settings.fileState != "ok" || ini.LoadData(data) < 0)
        return settings;  // the agent runs with the defaults then, as here

    if (const char* url = ini.GetValue(kSection, "ServerURL")) {
        settings.serverURL = url;
        settings.serverURLSource = "settings file";
    }
    std::vector<std::string> failOver;
    // Reads FailOverServer0, FailOverServer1 and so on, stopping at the first missing index. If
    // only 0 and 2 exist, only 0 is kept.
    for (int i = 0;; ++i) {
        const char* value = ini.GetValue(kSection, ("FailOverServer" + std::to_string(i)).c_str());
        if (value == nullptr)
            break;
        failOver.emplace_back(value);
    }
    // A non-empty list from the file replaces the deployment's list whole; the two are never
    // merged.
    if (!failOver.empty()) {
        settings.failOverServers = failOver;
        settings.failOverSource = "settings file";
    }
    if (const char* port = ini.GetValue(kSection, "ServerPort")) {
        int number = 0;
        // from_chars rejects a leading '+', so it is stripped first: "+8443" gives 8443. "8080x",
        // "0" and "70000" are rejected and keep the default.
        const std::string text = port[0] == '+' ? port + 1 : port;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (ec == std::errc() && end == text.data() + text.size() && number > 0 &&
            number <= 65535) {
            settings.serverPort = number;
            settings.serverPortSource = "settings file";
        }
    }
    // The "" defaults make missing keys empty strings. CheckSettings shows these as "(any)" or
    // "System Default".
    settings.selectedReader = ini.GetValue(kSection, "SelectedReader", "");
    settings.manualBrowserOverride = ini.GetValue(kSection, "ManualBrowserOverride", "");
    settings.manualBrowserOverrideName = ini.GetValue(kSection, "ManualBrowserOverrideName", "");
    return settings;
}

DiagnosisCheck CheckSettings(const SettingsInForce& settings, const DeploymentValues& deployment) {
    DiagnosisCheck check{.key = "settings", .title = "Settings"};
    // Pairs each value with its source as {"value": ..., "from": ...}.
    const auto valueFrom = [](const auto& value, const std::string& source) {
        return nlohmann::json{{"value", value}, {"from", source}};
    };
    const std::string deploymentFile =
        deployment.sourceFile.empty() ? "(none: compiled defaults)" : deployment.sourceFile;
    // Facts are filled before the verdict, so a failed check still reports every value in force.
    check.facts["settings-file"] = settings.settingsFile + " (" + settings.fileState + ")";
    check.facts["deployment-file"] = deploymentFile;
    check.facts["server"] = valueFrom(settings.serverURL, settings.serverURLSource);
    check.facts["fail-over-servers"] = valueFrom(settings.failOverServers, settings.failOverSource);
    check.facts["local-port"] = valueFrom(settings.serverPort, settings.serverPortSource);
    check.facts["selected-reader"] =
        settings.selectedReader.empty() ? "(any)" : settings.selectedReader;
    check.facts["browser"] =
        settings.manualBrowserOverride.empty()
            ? "System Default"
            : settings.manualBrowserOverrideName + " (" + settings.manualBrowserOverride + ")";
    check.facts["ca-file"] = deployment.caFile.empty() ? "(none)" : deployment.caFile;
    check.facts["trusted-domain"] = deployment.trustedDomain;
    check.facts["update-host"] = deployment.updateHost;
    check.facts["images"] = deployment.imagesURL;
    check.facts["read-password-primary"] = deployment.readPasswordPrimary ? "set" : "not set";
    check.facts["read-password-secondary"] = deployment.readPasswordSecondary ? "set" : "not set";

    // Only "unreadable" and "damaged" fail. A missing file passes, because the defaults then apply
    // by design.
    if (settings.fileState == "unreadable" || settings.fileState == "damaged") {
        check.verdict = CheckVerdict::Fail;
        check.code = settings.fileState == "damaged" ? "settings-damaged" : "settings-unreadable";
        check.cause = "the settings file " + settings.settingsFile + " cannot be read" +
                      (settings.fileState == "damaged" ? " whole" : "") +
                      "; the agent runs with the defaults";
        check.next =
            "Check the file's owner and permissions, or move it away so that the "
            "agent writes a new one.";
        return check;
    }
    check.verdict = CheckVerdict::Pass;
    check.code = "ok";
    // Reached for "missing" and "ok", including an "ok" file whose INI parse failed.
    check.cause = settings.fileState == "missing" ? "no settings file yet: the defaults apply"
                                                  : "read from " + settings.settingsFile;
    return check;
}

}  // namespace varolan
