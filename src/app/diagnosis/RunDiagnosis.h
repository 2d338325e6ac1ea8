#pragma once
// `varolancard-utility --diagnose [--json]`: every check of the field diagnosis, the independent
// ones side by side, all done within the time budget (30 s; well under 3 s when everything
// answers). No display is needed and a running agent is not disturbed.
#include <chrono>
#include <ostream>

#include "app/diagnosis/DiagnosisReport.h"
#include "runtime/Deployment.h"

namespace varolan {

class PcscApi;
class PlatformServices;

struct DiagnosisEnvironment {
    PcscApi& pcsc;
    PlatformServices& platform;
    DeploymentValues deployment;
    std::chrono::milliseconds budget{30000};
};

// The report comes within the budget even when a call never returns (a frozen pcscd): its
// group is reported as not finished (key "diagnosis", code "timeout") and report.incomplete
// set; pcsc and platform must then outlive the process.
DiagnosisReport RunDiagnosis(const DiagnosisEnvironment& environment);

// Runs the diagnosis on this computer and prints the report (text, or JSON); the exit status:
// 0 when every check passed, 1 otherwise.
int RunDiagnosisCommand(bool json, std::ostream& out);

// Paths in the report name the home folder "~": the login name stays out of it.
void ShortenHomePaths(DiagnosisReport& report, const std::string& home);

}  // namespace varolan
