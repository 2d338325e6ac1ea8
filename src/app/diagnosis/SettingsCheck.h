#pragma once
// The settings and deployment values the agent would run with, each with where it came from,
// read without changing anything (the agent's own loader creates folders and moves a damaged
// file aside; the diagnosis only looks).
#include <string>
#include <vector>

#include "app/diagnosis/DiagnosisReport.h"
#include "runtime/Deployment.h"

namespace varolan {

struct SettingsInForce {
    std::string settingsFile;
    std::string serverURL;
    std::vector<std::string> failOverServers;
    int serverPort = 8080;
    std::string selectedReader;
    std::string manualBrowserOverride;
    std::string manualBrowserOverrideName;
    // Where each value came from: "settings file", "deployment file", "default".
    std::string serverURLSource;
    std::string failOverSource;
    std::string serverPortSource;
    // Whether the settings file could be read ("ok", "missing", "unreadable", "damaged").
    std::string fileState = "missing";
};

// Reads settingsFile (the agent's "Tamberlo.ini") over the deployment's values.
SettingsInForce ReadSettingsInForce(const std::string& settingsFile,
                                    const DeploymentValues& deployment);

// Key "settings": ok, settings-unreadable, settings-damaged. The deployment's read passwords
// appear only as "set" or "not set", each.
DiagnosisCheck CheckSettings(const SettingsInForce& settings, const DeploymentValues& deployment);

}  // namespace varolan
