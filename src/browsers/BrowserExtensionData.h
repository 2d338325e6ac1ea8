#pragma once
// What the extension check matches the service's rules against. It never leaves the computer.
#include <string>

#include "browsers/BrowserKind.h"
#include "browsers/BrowserProfileFolders.h"
#include "browsers/ProfileReadLimits.h"

namespace varolan {

// All text; a part the browser kind does not call for stays empty.
struct BrowserExtensionData {
    std::string ieData;                  // kind 2: registry keys as JSON
    std::string firefoxRegistryData;     // kind 1: registry keys as JSON (none here: "{}")
    std::string firefoxPrefsData;        // kind 1: {"FireFoxPrefsFile": prefs.js}
    std::string chromePrefsData;         // kind 3: the Preferences file
    std::string chromeLocalStorageData;  // kind 3: extension ID -> local-storage items
};

// Reads the parts the browser calls for from the profile folders of its package, within the
// budget. Internet Explorer's registry keys do not exist here: its data is the empty JSON
// object.
BrowserExtensionData GatherExtensionData(const BrowserIdentity& browser,
                                         const BrowserProfileFolders& folders,
                                         ProfileReadBudget& budget);

// The same with a budget of its own.
BrowserExtensionData GatherExtensionData(const BrowserIdentity& browser,
                                         const BrowserProfileFolders& folders,
                                         const ProfileReadLimits& limits = {});

}  // namespace varolan
