#pragma once
// The browser checks of the diagnosis: which browser the agent opens and its version, what the
// browser extension check sees, and the local-network-access policies of Chromium and Chrome.
// Nothing here shows a window, starts a browser (only its "--version" answer) or asks the
// service anything unless rulesServerURL is given.
#include <chrono>
#include <string>
#include <vector>

#include "app/diagnosis/BrowserPolicies.h"
#include "app/diagnosis/BrowserVersion.h"
#include "app/diagnosis/DiagnosisReport.h"
#include "browsers/BrowserDiscovery.h"
#include "browsers/BrowserProfileFolders.h"
#include "browsers/ProfileReadLimits.h"

namespace varolan {

class PlatformServices;

struct BrowserCheckInputs {
    std::string manualBrowserOverride{};  // the settings' ManualBrowserOverride (a path) or empty
    std::string manualBrowserOverrideName{};  // its display name
    std::string serviceOrigin{};              // "https://lbs.example.com": the policies' subject
    PlatformServices& platform;               // the default browser's desktop id
    std::vector<BrowserLocation> locations = StandardBrowserLocations();
    BrowserProfileFolders folders = StandardProfileFolders();
    std::vector<PolicyFolder> policyFolders = StandardPolicyFolders();
    PackageRoots packageRoots = StandardPackageRoots();  // Snap and Flatpak metadata
    // Where the extension rules are asked for ("/sc/browsercheck" is appended); empty: they are
    // not asked for and the extension verdict is left to the agent.
    std::string rulesServerURL{};
    std::string caFile{};  // trusted CAs for that request; empty: the deployment's
    ProfileReadLimits limits = {};
    // A browser's "--version" answer is waited for this long at most (never more than 3 s).
    std::chrono::milliseconds versionTimeout{3000};
    std::chrono::steady_clock::time_point deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
};

// Three checks, in order:
//  "browser"             PASS "ok" | PASS "no-default" (none set; xdg-open decides) |
//                        FAIL "override-missing" (the chosen program is gone) |
//                        FAIL "no-browser" (no default and none installed)
//  "browser-extensions"  PASS "ok" (rules fetched, none matches) |
//                        FAIL "incompatible-extension" (a rule matches: its message) |
//                        FAIL "bad-rule" (a rule's expression does not compile) |
//                        SKIP "needs-rules" (no rules asked for) |
//                        SKIP "rules-unavailable" (asked, no "OK" answer) |
//                        SKIP "not-examined" (the agent examines no browser of this kind)
//  "browser-policy"      PASS "ok" | PASS "malformed-policy-file" | PASS "blocked-other-browser" |
//                        FAIL "blocked" | SKIP "no-chromium"
std::vector<DiagnosisCheck> CheckBrowser(const BrowserCheckInputs& inputs);

// The display name of a browser identity ("Chromium", "Firefox (Snap)"); empty for no kind.
std::string BrowserIdentityName(const BrowserIdentity& browser);

}  // namespace varolan
