#pragma once
// Deployment values: the service's addresses and issued values. They come from one deployment
// file, "varolancard/deployment.ini" in the standard configuration locations (user first, then
// system: $XDG_CONFIG_HOME, then $XDG_CONFIG_DIRS / /etc/xdg), section [Deployment].
// Non-secret values have compiled defaults; secrets (the read passwords) have none.
#include <optional>
#include <string>
#include <vector>

#include "common/Bytes.h"

namespace varolan {

struct DeploymentValues {
    std::string serverURL;                      // "ServerURL"
    std::vector<std::string> failOverDefaults;  // "FailOverServer0", "FailOverServer1"
    std::string trustedDomain;                  // "TrustedDomain"
    std::vector<std::string> trustedPrefixes;   // "TrustedPrefix0".."TrustedPrefix3"
    std::string imagesURL;                      // "ImagesURL"
    std::string updateHost;                     // "UpdateHost" (https://host[:port])
    int snCheckModulus = 9;                     // "SNCheckModulus"
    std::string caFile;                         // "CAFile": extra trusted CA certificates
    // Read passwords of password set 0, 3 bytes each, given as 6 hexadecimal digits
    // ("ReadPasswordPrimary", "ReadPasswordSecondary"). Absent unless configured.
    std::optional<Bytes> readPasswordPrimary;
    std::optional<Bytes> readPasswordSecondary;
    std::string sourceFile;  // the file the values came from, empty for the compiled defaults
};

// The compiled defaults.
DeploymentValues DefaultDeployment();
// Reads one deployment file over the defaults; unknown or malformed values keep the default.
DeploymentValues LoadDeploymentFile(const std::string& path);
// The first deployment file found in the standard locations, or the defaults.
std::string FindDeploymentFile();

// The values in force for this process, loaded once on first use.
const DeploymentValues& Deployment();
// Tests replace the values in force (no other thread may read them meanwhile).
void SetDeploymentForTest(const DeploymentValues& values);

}  // namespace varolan
