/*
 * Builds the three browser diagnosis checks: the browser the agent opens, that browser's
 * extensions against the service's rules, and local-network-access policies of Chromium and Google
 * Chrome. CheckBrowser discovers the installed browsers and the desktop default once, works out
 * the browser in use, and hands both to the first and third checks; the extension check picks its
 * browser itself through BrowserToCheckFor. Each check fills a key, verdict, code, cause, an
 * optional next step and JSON facts for support. The version read, the profile read and the rules
 * fetch each get only the time left before the inputs' shared deadline. Paths in facts and texts
 * show the home folder as "~".
 */
#include "app/diagnosis/BrowserCheck.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "app/diagnosis/BrowserExtensions.h"
#include "browsers/BrowserPluginCheck.h"
#include "browsers/ExtensionDataWorker.h"
#include "browsers/WebBrowserChoice.h"
#include "platform/PlatformServices.h"

namespace varolan {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Json = nlohmann::json;

// Upper bound for the version read even when the inputs allow longer; the time left before the
// deadline can shorten it further.
constexpr milliseconds kMaxVersionWait{3000};
// The request ends up to a second after this (the client's stop flag is looked at on libcurl's
// progress calls).
constexpr milliseconds kMaxRulesWait{2000};

// Clamps the time to the deadline into [0, most]: a deadline 1500 ms ahead with most 3000 gives
// 1500, a passed deadline gives 0 and never a negative wait.
milliseconds TimeLeft(Clock::time_point deadline, milliseconds most) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    return std::clamp(left, milliseconds(0), most);
}

// A path as support may see it: the user's home folder (which names the user) as "~".
std::string ShownPath(const std::string& path) {
    const char* home = std::getenv("HOME");
    const std::string prefix = home && home[0] == '/' ? home : "";
    // A HOME of "/" or a relative one is ignored, or every path would turn into "~...". The match
    // must end at a path boundary: HOME /home/ab makes /home/ab/x "~/x" but leaves /home/abc as it
    // is.
    if (prefix.size() > 1 && path.rfind(prefix, 0) == 0 &&
        (path.size() == prefix.size() || path[prefix.size()] == '/')) {
        return "~" + path.substr(prefix.size());
    }
    return path;
}

const char* PackageName(BrowserPackage package) {
    switch (package) {
        case BrowserPackage::Snap:
            return "snap";
        case BrowserPackage::Flatpak:
            return "flatpak";
        case BrowserPackage::Native:
            break;
    }
    // Native, and any value the switch does not name, read as "native".
    return "native";
}

// The browser the agent opens, as far as it can be told.
struct BrowserInUse {
    std::string name;  // display name; empty when unknown
    std::string path;  // its executable; empty when unknown
    BrowserIdentity identity;
};

// A usable manual override wins, keeping its saved name unless an installed browser has the same
// path. Otherwise the identity comes from the desktop's default id and the path from the first
// installed browser of that identity; the path stays empty when none matches.
BrowserInUse FindBrowserInUse(const BrowserCheckInputs& inputs, const WebBrowserList& installed,
                              const std::string& defaultId) {
    BrowserInUse inUse;
    if (BrowserOverrideUsable(inputs.manualBrowserOverride)) {
        inUse.path = inputs.manualBrowserOverride;
        inUse.name = inputs.manualBrowserOverrideName;
        // No break: when several installed entries share the path, the last one names the browser.
        for (const TWebBrowser& browser : installed) {
            if (browser.path == inUse.path)
                inUse.name = browser.name;
        }
        inUse.identity = IdentityFromBrowser(inUse.name, inUse.path);
        return inUse;
    }
    inUse.identity = IdentityFromDesktopId(defaultId);
    inUse.name = BrowserIdentityName(inUse.identity);
    for (const TWebBrowser& browser : installed) {
        // Without the bkNone test, an unknown default could be paired with an installed browser
        // whose identity is unknown too.
        if (!browser.path.empty() && inUse.identity.kind != bkNone &&
            IdentityFromBrowser(browser.name, browser.path) == inUse.identity) {
            inUse.path = browser.path;
            break;
        }
    }
    return inUse;
}

DiagnosisCheck CheckBrowserInUse(const BrowserCheckInputs& inputs, const WebBrowserList& installed,
                                 const std::string& defaultId, const BrowserInUse& inUse) {
    DiagnosisCheck check;
    check.key = "browser";
    check.title = "Web browser";
    // Any saved override counts here, usable or not; FindBrowserInUse has already fallen back to
    // the default for an unusable one, so "chosen" shows the saved name while "in-use" shows the
    // fallback.
    const bool overrideSet = !inputs.manualBrowserOverride.empty();
    const BrowserVersionInfo version = ReadBrowserVersion(
        inUse.identity, inUse.path, inputs.packageRoots,
        TimeLeft(inputs.deadline, std::min(inputs.versionTimeout, kMaxVersionWait)));
    Json browsers = Json::array();
    for (const TWebBrowser& browser : installed) {
        if (!browser.path.empty())
            browsers.push_back({{"name", browser.name}, {"path", ShownPath(browser.path)}});
    }
    const std::string versionText = version.version.empty() ? "unknown" : version.version;
    check.facts = {
        {"chosen", overrideSet ? inputs.manualBrowserOverrideName : kSystemDefaultBrowserName},
        {"chosen-path", ShownPath(inputs.manualBrowserOverride)},
        {"default-id", defaultId},
        {"default-browser", BrowserIdentityName(IdentityFromDesktopId(defaultId))},
        {"in-use", inUse.name.empty() ? "unknown" : inUse.name},
        {"package", PackageName(inUse.identity.package)},
        {"path", ShownPath(inUse.path)},
        {"version", versionText},
        {"version-source", version.source},
        {"version-timed-out", version.timedOut},
        {"installed", browsers},
    };

    const std::string which = inUse.name.empty() ? "the default browser" : inUse.name;
    const std::string described =
        which + " (" + (version.version.empty() ? "version unknown" : version.version) + ")";
    // The cases are tried in order. A stale override is reported first, and described then names
    // the browser used in its place.
    if (overrideSet && !BrowserOverrideUsable(inputs.manualBrowserOverride)) {
        check.verdict = CheckVerdict::Fail;
        check.code = "override-missing";
        check.cause = "The chosen browser \"" + inputs.manualBrowserOverrideName + "\" (" +
                      ShownPath(inputs.manualBrowserOverride) +
                      ") no longer exists; the agent opens " + described + " instead";
        check.next = "Choose the browser again with Select Web Browser, or choose System Default.";
    } else if (!overrideSet && defaultId.empty() && browsers.empty()) {
        check.verdict = CheckVerdict::Fail;
        check.code = "no-browser";
        check.cause =
            "No web browser was found: no default browser is set and none is installed "
            "in the standard places";
        check.next = "Install a web browser (Firefox or Chromium) and make it the default browser.";
    } else if (!overrideSet && defaultId.empty()) {
        // A missing default alone passes: the desktop still picks a browser when the agent opens a
        // page.
        check.verdict = CheckVerdict::Pass;
        check.code = "no-default";
        check.cause =
            "No default browser is set; the desktop (xdg-open) decides which browser "
            "opens";
        check.next = "Set a default web browser in the desktop's settings.";
    } else {
        check.verdict = CheckVerdict::Pass;
        check.code = "ok";
        check.cause = "The agent opens " + described +
                      (overrideSet ? ", chosen in Select Web Browser"
                                   : ", the default browser (" + defaultId + ")");
    }
    return check;
}

// Lists at most kMaxListedExtensions entries; the "extensions" count in the facts still gives the
// full number.
Json ExtensionList(const ProfileExtensions& profile) {
    Json list = Json::array();
    for (size_t i = 0; i < profile.extensions.size() && i < kMaxListedExtensions; ++i)
        list.push_back({{"id", profile.extensions[i].id}, {"name", profile.extensions[i].name}});
    return list;
}

// Skip for an unknown browser or Internet Explorer. Otherwise the profile is read and the rules
// fetched; Skip with no rules address or a failed fetch, Fail when a rule does not compile or one
// matches, Pass when none matches.
DiagnosisCheck CheckExtensions(const BrowserCheckInputs& inputs) {
    DiagnosisCheck check;
    check.key = "browser-extensions";
    check.title = "Browser extensions";
    std::string appId;
    const BrowserIdentity browser =
        BrowserToCheckFor(inputs.manualBrowserOverride, inputs.platform, inputs.locations, appId);
    check.facts = {{"browser", BrowserIdentityName(browser)},
                   {"package", PackageName(browser.package)},
                   {"app-id", appId}};
    if (browser.kind == bkNone || browser.kind == bkInternetExplorer) {
        check.verdict = CheckVerdict::Skip;
        check.code = "not-examined";
        check.cause =
            "The extension check examines Firefox, Google Chrome and Chromium only; "
            "the browser here is " +
            (appId.empty() ? std::string("not known: no default browser is set") : appId);
        return check;
    }

    // A copy, so the profile read's time limit can be cut to the time left before the deadline
    // without touching the inputs.
    ProfileReadLimits limits = inputs.limits;
    limits.maxTime = TimeLeft(inputs.deadline, limits.maxTime);
    const bool askRules = !inputs.rulesServerURL.empty();
    RulesReply rules;
    // The profile is read on a worker while the service is asked, as the agent does it.
    const BrowserExtensionData data =
        GatherExtensionDataOffThread(browser, inputs.folders, limits, [&] {
            // With no rules address nothing is fetched and rules keeps its default-constructed
            // value.
            if (askRules) {
                rules = FetchBrowserRules(inputs.rulesServerURL, appId, inputs.caFile,
                                          TimeLeft(inputs.deadline, kMaxRulesWait));
            }
        });
    const ProfileExtensions profile =
        SummariseExtensions(browser, inputs.folders, data, limits.maxFileBytes);
    check.facts["profiles"] = Json::array({{{"folder", ShownPath(profile.folder)},
                                            {"found", profile.found},
                                            {"readable", profile.readable},
                                            {"extensions", profile.extensions.size()},
                                            {"with-local-storage", profile.withLocalStorage},
                                            {"list", ExtensionList(profile)}}});
    check.facts["rules-status"] = !askRules ? "not-asked" : rules.ok ? "fetched" : "unavailable";
    check.facts["rule-count"] = rules.rules.size();
    // -1 stays in the facts unless a rule is found to match.
    check.facts["matched-rule"] = -1;

    const std::string name = BrowserIdentityName(browser);
    std::string found;
    if (!profile.found) {
        found =
            name + " has no profile at " +
            (profile.folder.empty() ? std::string("its usual place") : ShownPath(profile.folder));
    } else {
        found = name + "'s profile " + ShownPath(profile.folder) + " names " +
                std::to_string(profile.extensions.size()) + " extension(s)";
        // The local-storage count enters the text only for the Chrome kind; the facts carry it for
        // every browser.
        if (browser.kind == bkChrome)
            found += ", " + std::to_string(profile.withLocalStorage) + " with local storage";
    }
    // The profile summary in found is given in every verdict, so support sees what was read even
    // when no verdict can be reached.
    if (!askRules) {
        check.verdict = CheckVerdict::Skip;
        check.code = "needs-rules";
        check.cause = found + "; the verdict needs the service's rules";
        return check;
    }
    if (!rules.ok) {
        check.verdict = CheckVerdict::Skip;
        check.code = "rules-unavailable";
        check.facts["rules-error"] = rules.error;
        check.cause = found + "; the service's rules could not be fetched (" + rules.error +
                      "), and the agent lets its check pass then";
        check.next = "See the server checks.";
        return check;
    }
    // A rule that fails to compile throws out of FirstMatchingRule and becomes a Fail of its own;
    // a non-negative result indexes the first matching rule, whose message is passed on as the
    // cause.
    int match = -1;
    try {
        match = FirstMatchingRule(rules.rules, browser.kind, data);
    } catch (const std::exception& error) {
        check.verdict = CheckVerdict::Fail;
        check.code = "bad-rule";
        check.cause =
            found + "; a rule of the service is not a valid expression (" + error.what() + ")";
        check.next =
            "Tell the service's administrators: a browser-extension rule does not "
            "compile.";
        return check;
    }
    check.facts["matched-rule"] = match;
    if (match >= 0) {
        check.verdict = CheckVerdict::Fail;
        check.code = "incompatible-extension";
        check.cause = found + "; the service's rule says: " + rules.rules[match].message;
        check.next = "Remove or turn off the extension the message names in " + name +
                     ", then start the card session again.";
        return check;
    }
    check.verdict = CheckVerdict::Pass;
    check.code = "ok";
    check.cause =
        found + "; none matches the service's " + std::to_string(rules.rules.size()) + " rule(s)";
    return check;
}

// Whether the browser the agent opens is this Chrome-kind browser; true when that is unknown.
bool MayBeInUse(const BrowserInUse& inUse, const std::string& browser) {
    // An unknown browser in use counts as possibly either Chrome flavour, so a blocking policy of
    // either is treated as blocking the agent. A known non-Chrome browser matches neither;
    // Chromium in use matches only the Chromium name.
    if (inUse.identity.kind == bkNone)
        return true;
    if (inUse.identity.kind != bkChrome)
        return false;
    const bool chromium = inUse.identity.flavour == ChromeFlavour::Chromium;
    return browser == (chromium ? kChromiumName : kGoogleChromeName);
}

// Verdicts in order: Skip with neither browser installed, Fail when a browser that may be in use
// is blocked, Pass with a warning when only another one is, Pass naming the first malformed policy
// file, else Pass.
DiagnosisCheck CheckPolicies(const BrowserCheckInputs& inputs, const WebBrowserList& installed,
                             const BrowserInUse& inUse) {
    DiagnosisCheck check;
    check.key = "browser-policy";
    check.title = "Browser policies";
    const PolicyScan scan = ScanPolicyFolders(inputs.policyFolders);
    const std::string& origin = inputs.serviceOrigin;
    // Without the service's address only a list that names every site can be judged.
    const std::string site = origin.empty() ? "the service's page" : origin;

    Json folders = Json::array();
    for (const PolicyFolder& folder : inputs.policyFolders)
        folders.push_back(folder.path);
    Json policies = Json::array();
    for (const NetworkPolicy& policy : scan.policies) {
        policies.push_back({{"browser", policy.browser},
                            {"level", policy.level},
                            {"file", policy.file},
                            {"name", policy.name},
                            {"value", policy.value}});
    }
    Json browsers = Json::array();
    std::vector<std::string> blockingInUse, blockingOther, present;
    // Chromium is looked at first, so when both are blocked the texts name Chromium.
    for (const char* name : {kChromiumName, kGoogleChromeName}) {
        const bool isInstalled =
            std::any_of(installed.begin(), installed.end(),
                        [&](const TWebBrowser& browser) { return browser.name == name; });
        const OriginPolicy policy = PolicyForOrigin(scan.policies, name, origin);
        browsers.push_back(
            {{"name", name}, {"installed", isInstalled}, {"policy", OriginPolicyName(policy)}});
        // A browser that is not installed still appears in the facts with its policy but never
        // decides the verdict.
        if (!isInstalled)
            continue;
        present.push_back(name);
        if (policy == OriginPolicy::Blocked)
            (MayBeInUse(inUse, name) ? blockingInUse : blockingOther).push_back(name);
    }
    check.facts = {{"origin", origin},
                   {"folders", folders},
                   {"browsers", browsers},
                   {"policies", policies},
                   {"malformed", scan.malformed}};

    if (present.empty()) {
        check.verdict = CheckVerdict::Skip;
        check.code = "no-chromium";
        check.cause = "Neither Chromium nor Google Chrome is installed";
        return check;
    }
    // Joins every policy of that browser whose name ends in "BlockedForUrls" as "name in file,
    // name in file".
    auto blockers = [&](const std::string& browser) {
        std::string names;
        for (const NetworkPolicy& policy : scan.policies) {
            if (policy.browser == browser && policy.name.ends_with("BlockedForUrls"))
                names += (names.empty() ? "" : ", ") + policy.name + " in " + policy.file;
        }
        return names;
    };
    if (!blockingInUse.empty()) {
        const std::string& browser = blockingInUse.front();
        check.verdict = CheckVerdict::Fail;
        check.code = "blocked";
        check.cause = browser + "'s policy blocks " + site +
                      " from reaching apps on this computer (" + blockers(browser) + ")";
        check.next = "Ask your administrator to allow " + site +
                     " in the LocalNetworkAccessAllowedForUrls policy of " + browser + ".";
        return check;
    }
    if (!blockingOther.empty()) {
        check.verdict = CheckVerdict::Pass;
        check.code = "blocked-other-browser";
        check.cause = blockingOther.front() + "'s policy blocks " + site + " (" +
                      blockers(blockingOther.front()) + "), but the agent opens " + inUse.name;
        check.next = "Keep using " + inUse.name + ", or ask your administrator to allow " + site +
                     " in the LocalNetworkAccessAllowedForUrls policy of " + blockingOther.front() +
                     ".";
        return check;
    }
    check.verdict = CheckVerdict::Pass;
    // A malformed policy file is reported only when nothing blocks, and then only the first one.
    if (!scan.malformed.empty()) {
        check.code = "malformed-policy-file";
        check.cause = "No policy blocks " + site + ", but " + scan.malformed.front() +
                      " is not a valid policy file (the browser ignores it)";
        check.next = "Ask your administrator to correct " + scan.malformed.front() + ".";
        return check;
    }
    check.code = "ok";
    check.cause = "No local-network-access policy blocks " + site;
    // The name is picked by flavour alone; it is only used when the browser in use is of the
    // Chrome kind.
    const char* inUseChrome =
        inUse.identity.flavour == ChromeFlavour::Chromium ? kChromiumName : kGoogleChromeName;
    // The hint to allow the browser's local-network prompt is given only when a Chrome-kind
    // browser is in use and no policy sets the origin either way.
    if (inUse.identity.kind == bkChrome &&
        PolicyForOrigin(scan.policies, inUseChrome, origin) == OriginPolicy::NotSet) {
        check.next = "When " + inUse.name + " asks whether " + site +
                     " may reach devices on the local network, allow it.";
    }
    return check;
}

}  // namespace

// Empty for bkNone whatever the package; otherwise the browser's name with " (Snap)" or "
// (Flatpak)" appended for those packages.
std::string BrowserIdentityName(const BrowserIdentity& browser) {
    std::string name;
    switch (browser.kind) {
        case bkFirefox:
            name = kFirefoxName;
            break;
        case bkChrome:
            name = browser.flavour == ChromeFlavour::Chromium ? kChromiumName : kGoogleChromeName;
            break;
        case bkInternetExplorer:
            name = kInternetExplorerName;
            break;
        case bkNone:
            return {};
    }
    if (browser.package == BrowserPackage::Snap)
        name += " (Snap)";
    else if (browser.package == BrowserPackage::Flatpak)
        name += " (Flatpak)";
    return name;
}

// Discovery and the default id are read once and shared; the checks are returned in a fixed order:
// browser, extensions, policies.
std::vector<DiagnosisCheck> CheckBrowser(const BrowserCheckInputs& inputs) {
    const WebBrowserList installed = DiscoverWebBrowsers(inputs.locations);
    const std::string defaultId = inputs.platform.DefaultWebBrowserId();
    const BrowserInUse inUse = FindBrowserInUse(inputs, installed, defaultId);
    return {CheckBrowserInUse(inputs, installed, defaultId, inUse), CheckExtensions(inputs),
            CheckPolicies(inputs, installed, inUse)};
}

}  // namespace varolan
