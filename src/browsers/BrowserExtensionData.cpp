/*
 * Fills only the fields of BrowserExtensionData that the browser's kind uses, reading profile
 * files against a shared budget. The limits overload creates a budget for that one call and
 * delegates to the budget overload.
 */
#include "browsers/BrowserExtensionData.h"

#include "browsers/ChromeProfileData.h"
#include "browsers/FirefoxProfileData.h"

namespace varolan {

BrowserExtensionData GatherExtensionData(const BrowserIdentity& browser,
                                         const BrowserProfileFolders& folders,
                                         const ProfileReadLimits& limits) {
    ProfileReadBudget budget(limits);
    return GatherExtensionData(browser, folders, budget);
}

BrowserExtensionData GatherExtensionData(const BrowserIdentity& browser,
                                         const BrowserProfileFolders& folders,
                                         ProfileReadBudget& budget) {
    BrowserExtensionData data;
    switch (browser.kind) {
        case bkInternetExplorer:
            // This kind reads nothing here: its data is a fixed empty JSON object.
            data.ieData = "{}";
            break;
        case bkFirefox:
            data.firefoxPrefsData =
                FirefoxPrefsData(folders.FirefoxFolder(browser.package), budget);
            // The registry part takes neither a folder nor the budget.
            data.firefoxRegistryData = FirefoxRegistryData();
            break;
        case bkChrome: {
            const std::string& profile = folders.ChromeProfile(browser.flavour, browser.package);
            // Both Chrome readers draw on the same budget: the Preferences reader only checks
            // whether it has expired, while the local-storage reader is passed it to use up.
            data.chromePrefsData = ChromePreferencesData(profile, budget);
            data.chromeLocalStorageData = ChromeLocalStorageData(profile, budget);
            break;
        }
        // With no kind, every field stays empty.
        case bkNone:
            break;
    }
    return data;
}

}  // namespace varolan
