#include "browsers/WebBrowserChoice.h"

#include "browsers/BrowserDiscovery.h"
#include "runtime/Ui.h"

namespace varolan {

bool BrowserOverrideUsable(const std::string& manualBrowserOverride) {
    return IsExecutableFile(manualBrowserOverride);
}

WebBrowserChoices WebBrowserChoicesFor(const WebBrowserList& browsers,
                                       const std::string& manualBrowserOverride) {
    WebBrowserChoices choices{browsers, -1};
    const bool usable = BrowserOverrideUsable(manualBrowserOverride);
    for (size_t i = 0; i < browsers.size(); ++i) {
        const std::string& path = browsers[i].path;
        if (path == manualBrowserOverride || (path.empty() && !usable))
            choices.preselected = static_cast<int>(i);
    }
    return choices;
}

bool SelectWebBrowser(WebBrowserPicker& picker, const std::function<WebBrowserList()>& discover,
                      std::string& manualBrowserOverride, std::string& manualBrowserOverrideName) {
    const std::string saved = manualBrowserOverride;
    std::optional<TWebBrowser> chosen;
    const int result =
        picker.Execute([&] { return WebBrowserChoicesFor(discover(), saved); }, chosen);
    if (result != mrOk || !chosen)
        return false;
    manualBrowserOverride = chosen->path;
    manualBrowserOverrideName = chosen->name;
    return true;
}

}  // namespace varolan
