#pragma once
// Handing the user over to the service's web application in a browser.
#include <string>

namespace varolan {

class PlatformServices;

// activeServerURL + "/index/" + "?SID=" + sessionID.
std::string WebApplicationURL(const std::string& activeServerURL, const std::string& sessionID);
// The web application's address with no card session in it.
std::string WebApplicationURL(const std::string& activeServerURL);

// Opens url in the browser the user chose (manualBrowserOverride, when it names an existing
// executable: started with url as its one argument), otherwise with the desktop's default
// handler. Only http and https addresses are opened. False, after posting why, when nothing
// could be started.
bool OpenInWebBrowser(PlatformServices& platform, const std::string& manualBrowserOverride,
                      const std::string& url);

}  // namespace varolan
