#include "app/diagnosis/RunDiagnosis.h"

#include <QUrl>
#include <cstdlib>
#include <future>

#include "app/Settings.h"
#include "app/diagnosis/BrowserCheck.h"
#include "app/diagnosis/CaFileCheck.h"
#include "app/diagnosis/LocalServerCheck.h"
#include "app/diagnosis/RunningAgentCheck.h"
#include "app/diagnosis/ServiceChecks.h"
#include "app/diagnosis/SettingsCheck.h"
#include "app/diagnosis/SmartCardChecks.h"
#include "platform/LinuxPlatformServices.h"
#include "reader/PcscApi.h"

namespace varolan {

namespace {

void Append(std::vector<DiagnosisCheck>& to, std::vector<DiagnosisCheck> checks) {
    for (DiagnosisCheck& check : checks)
        to.push_back(std::move(check));
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

void ShortenIn(nlohmann::json& value, const std::string& home) {
    if (value.is_string()) {
        std::string text = value.get<std::string>();
        ReplaceAll(text, home, "~");
        value = text;
    } else if (value.is_structured()) {
        for (nlohmann::json& item : value)
            ShortenIn(item, home);
    }
}

}  // namespace

void ShortenHomePaths(DiagnosisReport& report, const std::string& home) {
    // Only a real folder below the root: "/" itself would shorten every path.
    if (home.size() < 2 || home[0] != '/')
        return;
    const std::string prefix = home.back() == '/' ? home.substr(0, home.size() - 1) : home;
    for (DiagnosisCheck& check : report.checks) {
        ReplaceAll(check.cause, prefix, "~");
        ReplaceAll(check.next, prefix, "~");
        ShortenIn(check.facts, prefix);
    }
}

DiagnosisReport RunDiagnosis(const DiagnosisEnvironment& environment) {
    const SettingsInForce settings = ReadSettingsInForce(
        SettingsFileName(GetSaveFolder(environment.platform)), environment.deployment);

    // The smart card checks only read states; they run beside the others.
    std::future<std::vector<DiagnosisCheck>> smartCard =
        std::async(std::launch::async, [&environment, &settings] {
            return CheckSmartCard({.api = environment.pcsc,
                                   .selectedReader = settings.selectedReader,
                                   .socketPath = PcscSocketPath()});
        });

    // Every server of the configuration, each in its own thread, within the budget.
    const auto deadline = std::chrono::steady_clock::now() + environment.budget;
    std::vector<ServiceTarget> servers{{settings.serverURL, "configured"}};
    for (const std::string& url : settings.failOverServers) {
        if (!url.empty())
            servers.push_back({url, "fail-over"});
    }
    std::future<std::vector<DiagnosisCheck>> service =
        std::async(std::launch::async, [&servers, &environment, deadline] {
            return CheckServices(servers, environment.deployment.caFile, deadline);
        });

    // The browser the agent opens, its extensions against the configured server's rules, and
    // the policies that decide whether its page may reach this computer's local server.
    const QUrl server(QString::fromStdString(settings.serverURL));
    std::future<std::vector<DiagnosisCheck>> browser =
        std::async(std::launch::async, [&settings, &environment, &server, deadline] {
            return CheckBrowser(
                {.manualBrowserOverride = settings.manualBrowserOverride,
                 .manualBrowserOverrideName = settings.manualBrowserOverrideName,
                 .serviceOrigin = server
                                      .adjusted(QUrl::RemovePath | QUrl::RemoveQuery |
                                                QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                                      .toString()
                                      .toStdString(),
                 .platform = environment.platform,
                 .rulesServerURL = settings.serverURL,
                 .caFile = environment.deployment.caFile,
                 .deadline = deadline});
        });

    // A running agent of this user (through its private channel), then the local server: the
    // port it takes, or would take, and whether it answers.
    std::future<std::vector<DiagnosisCheck>> agent =
        std::async(std::launch::async, [&settings, deadline] {
            RunningAgentInfo running;
            std::vector<DiagnosisCheck> checks{CheckRunningAgent(deadline, &running)};
            checks.push_back(CheckLocalServer(settings.serverPort, running, deadline));
            return checks;
        });

    DiagnosisReport report;
    Append(report.checks, smartCard.get());
    report.checks.push_back(CheckCaFile(environment.deployment.caFile));
    Append(report.checks, service.get());
    Append(report.checks, agent.get());
    Append(report.checks, browser.get());
    report.checks.push_back(CheckSettings(settings, environment.deployment));
    return report;
}

int RunDiagnosisCommand(bool json, std::ostream& out) {
    LinuxPlatformServices platform;
    DiagnosisReport report =
        RunDiagnosis({.pcsc = SystemPcscApi(), .platform = platform, .deployment = Deployment()});
    if (const char* home = std::getenv("HOME"))
        ShortenHomePaths(report, home);
    out << (json ? ReportJsonText(report) + "\n" : ReportText(report));
    out.flush();
    return report.Passed() ? 0 : 1;
}

}  // namespace varolan
