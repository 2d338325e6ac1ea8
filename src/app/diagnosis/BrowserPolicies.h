#pragma once
// The local-network-access policies of Chromium and Google Chrome: since Chromium 142 a public
// HTTPS page that requests http://127.0.0.1 needs the user's permission, and an administrator's
// policy can allow or block that for chosen sites. The agent's page is such a request.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace varolan {

// One folder of policy files (*.json) and whose it is.
struct PolicyFolder {
    std::string browser;  // kChromiumName or kGoogleChromeName
    std::string level;    // "managed" or "recommended"
    std::string path;
};

// Debian's Chromium reads /etc/chromium/policies; Google Chrome /etc/opt/chrome/policies; each
// with "managed" and "recommended".
std::vector<PolicyFolder> StandardPolicyFolders();

// A policy whose name contains "LocalNetwork" or "PrivateNetwork", as set in one file.
struct NetworkPolicy {
    std::string browser;
    std::string level;
    std::string file;
    std::string name;
    nlohmann::json value;
};

struct PolicyScan {
    std::vector<NetworkPolicy> policies;  // in folder order, then file-name order
    std::vector<std::string> malformed;   // files that are not a JSON object (or too large)
};

// Bounds on the policy files read.
inline constexpr size_t kMaxPolicyFileBytes = 1u << 20;
inline constexpr size_t kMaxPolicyFilesPerFolder = 200;

// Reads the "*.json" files of the folders (missing folders are no policies).
PolicyScan ScanPolicyFolders(const std::vector<PolicyFolder>& folders);

// Whether a site pattern of a policy list applies to an origin ("https://host[:port]"): "*";
// "[scheme://][[*.]host|*][:port][/path]" where "[*.]" (or "*.") also takes subdomains, a
// missing scheme or port takes any, and the path is not looked at.
bool PolicyPatternMatches(const std::string& pattern, const std::string& origin);

// What the policies of one browser mean for the origin.
enum class OriginPolicy {
    NotSet,   // no list names it: the browser asks the user
    Allowed,  // an "...AllowedForUrls" list names it
    Blocked,  // an "...BlockedForUrls" list names it (or "*") and no allowed list does
};

OriginPolicy PolicyForOrigin(const std::vector<NetworkPolicy>& policies, const std::string& browser,
                             const std::string& origin);

const char* OriginPolicyName(OriginPolicy policy);  // "not-set", "allowed", "blocked"

}  // namespace varolan
