#include "browsers/BrowserExtensionData.h"

#include "browsers/ChromeProfileData.h"
#include "browsers/FirefoxProfileData.h"

namespace varolan {

TBrowserExtensionData GatherExtensionData(const TBrowserIdentity& browser,
                                          const TBrowserProfileFolders& folders,
                                          const TProfileReadLimits& limits) {
    TProfileReadBudget budget(limits);
    return GatherExtensionData(browser, folders, budget);
}

TBrowserExtensionData GatherExtensionData(const TBrowserIdentity& browser,
                                          const TBrowserProfileFolders& folders,
                                          TProfileReadBudget& budget) {
    TBrowserExtensionData data;
    switch (browser.kind) {
        case bkInternetExplorer:
            data.ieData = "{}";
            break;
        case bkFirefox:
            data.firefoxPrefsData =
                FirefoxPrefsData(folders.FirefoxFolder(browser.package), budget);
            data.firefoxRegistryData = FirefoxRegistryData();
            break;
        case bkChrome: {
            const std::string& profile = folders.ChromeProfile(browser.flavour, browser.package);
            data.chromePrefsData = ChromePreferencesData(profile, budget);
            data.chromeLocalStorageData = ChromeLocalStorageData(profile, budget);
            break;
        }
        case bkNone:
            break;
    }
    return data;
}

}  // namespace varolan
