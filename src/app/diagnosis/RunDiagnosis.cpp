#include "app/diagnosis/RunDiagnosis.h"

#include <QUrl>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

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

using Checks = std::vector<DiagnosisCheck>;

// Checks that run on a thread of their own. Collect waits for them until the time limit; past it
// the thread is left to end on its own (it owns copies of what it reads, apart from the
// environment's services) and the group is reported as not finished.
class CheckGroup {
  public:
    CheckGroup(std::string name, std::function<Checks()> work) : FName(std::move(name)) {
        std::packaged_task<Checks()> task(std::move(work));
        FResult = task.get_future();
        FThread = std::thread(std::move(task));
    }
    ~CheckGroup() {
        if (FThread.joinable())
            FThread.join();  // only when Collect was never called (an exception on the way)
    }
    CheckGroup(const CheckGroup&) = delete;
    CheckGroup& operator=(const CheckGroup&) = delete;

    Checks Collect(std::chrono::steady_clock::time_point limit, bool& incomplete) {
        if (FResult.wait_until(limit) == std::future_status::ready) {
            FThread.join();
            return FResult.get();
        }
        FThread.detach();
        incomplete = true;
        return {{.key = "diagnosis",
                 .title = "Diagnosis",
                 .verdict = CheckVerdict::Fail,
                 .code = "timeout",
                 .cause = "the " + FName + " checks did not end within the time limit",
                 .next = FName == "smart card"
                             ? "The smart card service does not answer: restart it (sudo "
                               "systemctl restart pcscd) and run the diagnosis again."
                             : "Run the diagnosis again; send both reports to support."}};
    }

  private:
    std::string FName;
    std::future<Checks> FResult;
    std::thread FThread;
};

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
    const auto start = std::chrono::steady_clock::now();
    // The checks end by their deadline; a call that does not (a frozen pcscd never answers) is
    // left behind at the time limit, so the report still comes.
    const auto deadline = start + environment.budget - std::chrono::seconds(2);
    const auto limit = start + environment.budget - std::chrono::seconds(1);
    const SettingsInForce settings = ReadSettingsInForce(
        SettingsFileName(GetSaveFolder(environment.platform)), environment.deployment);
    PcscApi& pcsc = environment.pcsc;
    PlatformServices& platform = environment.platform;
    const DeploymentValues deployment = environment.deployment;

    // The smart card checks only read states.
    CheckGroup smartCard("smart card", [&pcsc, settings] {
        return CheckSmartCard({.api = pcsc,
                               .selectedReader = settings.selectedReader,
                               .socketPath = PcscSocketPath()});
    });

    // Every server of the configuration, each in its own thread.
    std::vector<ServiceTarget> servers{{settings.serverURL, "configured"}};
    for (const std::string& url : settings.failOverServers) {
        if (!url.empty())
            servers.push_back({url, "fail-over"});
    }
    CheckGroup service("server", [servers, caFile = deployment.caFile, deadline] {
        return CheckServices(servers, caFile, deadline);
    });

    // The browser the agent opens, its extensions against the configured server's rules, and
    // the policies that decide whether its page may reach this computer's local server.
    const std::string origin = QUrl(QString::fromStdString(settings.serverURL))
                                   .adjusted(QUrl::RemovePath | QUrl::RemoveQuery |
                                             QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                                   .toString()
                                   .toStdString();
    CheckGroup browser(
        "browser", [settings, origin, &platform, caFile = deployment.caFile, deadline] {
            return CheckBrowser({.manualBrowserOverride = settings.manualBrowserOverride,
                                 .manualBrowserOverrideName = settings.manualBrowserOverrideName,
                                 .serviceOrigin = origin,
                                 .platform = platform,
                                 .rulesServerURL = settings.serverURL,
                                 .caFile = caFile,
                                 .deadline = deadline});
        });

    // A running agent of this user (through its private channel), then the local server: the
    // port it takes, or would take, and whether it answers.
    CheckGroup agent("agent", [port = settings.serverPort, deadline] {
        RunningAgentInfo running;
        std::vector<DiagnosisCheck> checks{CheckRunningAgent(deadline, &running)};
        checks.push_back(CheckLocalServer(port, running, deadline));
        return checks;
    });

    DiagnosisReport report;
    Append(report.checks, smartCard.Collect(limit, report.incomplete));
    report.checks.push_back(CheckCaFile(deployment.caFile));
    Append(report.checks, service.Collect(limit, report.incomplete));
    Append(report.checks, agent.Collect(limit, report.incomplete));
    Append(report.checks, browser.Collect(limit, report.incomplete));
    report.checks.push_back(CheckSettings(settings, deployment));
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
    const int status = report.Passed() ? 0 : 1;
    // A call left behind still runs on its thread: the process ends without waiting for it.
    if (report.incomplete)
        std::_Exit(status);
    return status;
}

}  // namespace varolan
