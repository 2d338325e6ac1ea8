/*
 * Turns the deployment's CA file setting into one diagnosis check. An empty setting is skipped.
 * Otherwise the file is loaded once through LoadCaFile, and its readability, then its certificate
 * count, pick the verdict. Readability is tested first, so a file that cannot be read is reported
 * as unreadable rather than as holding no certificates.
 */
#include "app/diagnosis/CaFileCheck.h"

#include "server/CertificateCheck.h"

namespace varolan {

DiagnosisCheck CheckCaFile(const std::string& caFile) {
    DiagnosisCheck check;
    check.key = "ca-file";
    check.title = "Deployment CA file";
    check.facts["path"] = caFile;
    if (caFile.empty()) {
        check.verdict = CheckVerdict::Skip;
        check.code = "not-configured";
        check.cause =
            "No CA file is named (CAFile of deployment.ini); only the system's trusted "
            "certificates are used.";
        return check;
    }
    // Loaded as the TLS layer loads it, so a file that passes here is one connections use.
    const CaFileLoad load = LoadCaFile(caFile);
    // Both facts are recorded before any verdict, so every non-skipped outcome carries them.
    check.facts["readable"] = load.readable;
    check.facts["certificates"] = load.certificates;
    if (!load.readable) {
        check.verdict = CheckVerdict::Fail;
        check.code = "ca-file-unreadable";
        check.cause = "The CA file " + caFile + " cannot be read: " + load.reason + ".";
        check.next = "Correct CAFile in deployment.ini, or make the file readable for this user.";
        check.facts["reason"] = load.reason;
        return check;
    }
    if (load.certificates == 0) {
        check.verdict = CheckVerdict::Fail;
        check.code = "ca-file-not-pem";
        check.cause = "The CA file " + caFile + " holds no PEM certificate: " + load.reason + ".";
        check.next =
            "Put the service's CA certificates into it in PEM form (\"-----BEGIN "
            "CERTIFICATE-----\" blocks).";
        check.facts["reason"] = load.reason;
        return check;
    }
    check.verdict = CheckVerdict::Pass;
    check.code = "ok";
    // Three loaded certificates give "holds 3 certificates."; exactly one takes the singular
    // "certificate.".
    check.cause = "The CA file " + caFile + " holds " + std::to_string(load.certificates) +
                  (load.certificates == 1 ? " certificate." : " certificates.");
    return check;
}

}  // namespace varolan
