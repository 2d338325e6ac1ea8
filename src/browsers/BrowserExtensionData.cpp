#include "browsers/BrowserExtensionData.h"

#include "browsers/ChromeProfileData.h"
#include "browsers/FirefoxProfileData.h"

namespace varolan {

TBrowserExtensionData GatherExtensionData(const TBrowserIdentity& browser,
                                          const TBrowserProfileFolders& folders) {
    TBrowserExtensionData data;
    switch (browser.kind) {
        case bkInternetExplorer:
            data.ieData = "{}";
            break;
        case bkFirefox:
            data.firefoxPrefsData = FirefoxPrefsData(folders.FirefoxFolder(browser.package));
            data.firefoxRegistryData = FirefoxRegistryData();
            break;
        case bkChrome: {
            const std::string& profile = folders.ChromeProfile(browser.flavour, browser.package);
            data.chromePrefsData = ChromePreferencesData(profile);
            data.chromeLocalStorageData = ChromeLocalStorageData(profile);
            break;
        }
        case bkNone:
            break;
    }
    return data;
}

}  // namespace varolan
