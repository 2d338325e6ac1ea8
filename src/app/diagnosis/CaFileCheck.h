#pragma once
// The deployment CA file ("CAFile" of deployment.ini): whether the TLS layer can load it.
#include <string>

#include "app/diagnosis/DiagnosisReport.h"

namespace varolan {

// Key "ca-file". Codes: "not-configured" (SKIP, no file named), "ca-file-unreadable" (FAIL: it
// cannot be opened or read), "ca-file-not-pem" (FAIL: no PEM certificate in it), "ok" (PASS).
// Facts: "path" (the file; "" when none), "readable" (bool), "certificates" (how many loaded),
// "reason" (the system's or OpenSSL's reason, only on failure).
DiagnosisCheck CheckCaFile(const std::string& caFile);

}  // namespace varolan
