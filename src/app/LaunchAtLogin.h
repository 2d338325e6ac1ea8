#pragma once
// Launch at login: the start-up check and the menu entry "Run VarolanCard Utility at Startup".
// The entry that turns it on is the user's autostart entry "VarolanCard Utility"; entries
// elsewhere (the system's) are left alone and reported when they keep starting the program.
#include <string>

#include "platform/TStartup.h"

namespace varolan {

class Ui;

// Start-up: whether some entry starts this executable (the check mark of the menu entry).
bool LaunchAtLoginEnabled(const std::string& exePath,
                          const StartupPlaces& places = StandardStartupPlaces());

// The menu entry; checked is its check mark before the click. Sets the check mark it ends with
// through the Ui and returns it.
bool mmiLaunchAtWindowsLoginClick(Ui& ui, const std::string& exePath, bool checked,
                                  const StartupPlaces& places = StandardStartupPlaces());

}  // namespace varolan
