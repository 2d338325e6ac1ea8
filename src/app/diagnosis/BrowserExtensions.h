#pragma once
// What the browser extension check would see, gathered for the diagnosis: the same data the
// agent gathers (same files, same bounds), summed up as extension IDs and names only, and,
// when the service's address is given, the service's rules matched against it as the agent
// matches them. Nothing else of the profile leaves this file: no values, no paths of pages.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "browsers/BrowserExtensionData.h"
#include "browsers/BrowserKind.h"
#include "browsers/BrowserProfileFolders.h"
#include "browsers/BrowserRules.h"

namespace varolan {

struct ExtensionEntry {
    std::string id;
    std::string name;  // empty when the profile does not say
};

// The profile the check reads and the extensions it names.
struct ProfileExtensions {
    // The profile folder; for a Firefox without a profile in use, its profiles.ini folder.
    std::string folder;
    bool found = false;     // the folder exists
    bool readable = false;  // its preferences were read and understood
    std::vector<ExtensionEntry> extensions;
    // Chrome kind: extensions that keep local-storage data (what the rules also look at).
    size_t withLocalStorage = 0;
};

// At most this many extensions are listed (all are counted).
inline constexpr size_t kMaxListedExtensions = 100;

// Chrome kind: "extensions.settings" of the Preferences text (the manifest's name when it is
// there) and the IDs of the local-storage object. Firefox: the add-on IDs of
// "extensions.webextensions.uuids" in prefs.js.
ProfileExtensions SummariseExtensions(const BrowserIdentity& browser,
                                      const BrowserProfileFolders& folders,
                                      const BrowserExtensionData& data, size_t maxFileBytes);

// The service's rules as the agent asks for them ("/sc/browsercheck", the browser's desktop id
// as appid), with the plain client: one attempt, no dialog, no session. Stopped at timeout (up
// to a second later: the client looks at its stop flag on libcurl's progress calls).
struct RulesReply {
    bool ok = false;    // the service answered "OK" with its rules
    std::string error;  // why not
    std::vector<BrowserRule> rules;
};

RulesReply FetchBrowserRules(const std::string& serverURL, const std::string& appId,
                             const std::string& caFile, std::chrono::milliseconds timeout);

}  // namespace varolan
