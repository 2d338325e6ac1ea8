#include "app/LaunchAtLogin.h"

#include "runtime/MessageQueue.h"
#include "runtime/Ui.h"

namespace varolan {

namespace {
const char kEntryName[] = "VarolanCard Utility";
}

bool LaunchAtLoginEnabled(const std::string& exePath, const StartupPlaces& places) {
    TStartup startup(places);
    startup.Refresh();
    return startup.StartsByFilename(exePath);
}

bool mmiLaunchAtWindowsLoginClick(Ui& ui, const std::string& exePath, bool checked,
                                  const StartupPlaces& places) {
    TStartup startup(places);
    startup.Refresh();
    // The user's own entries for exactly this executable go, whichever way the click goes.
    for (int i = startup.Count() - 1; i >= 0; --i) {
        const TStartupItem& item = startup.Get(i);
        if (item.StartupType == TStartupType::stUserShortcut && item.Filename == exePath)
            startup.Delete(i);
    }
    // Read the entries again: a user entry hides the system's entry of the same name, which
    // starts the program again once the user's entry is gone.
    startup.Refresh();
    bool nowChecked = checked;
    if (checked) {
        if (startup.StartsByFilename(exePath)) {
            PostErrorLog("Unable to remove startup shortcut. Administrator privilege required.");
            ui.CustomMessageDlg(
                "Unable to remove startup shortcut. Admin privilege required.\r\nYou must "
                "manually remove the startup shortcut.",
                TMsgDlgType::mtError, {TMsgDlgBtn::mbOK}, TMsgDlgBtn::mbOK, "Error");
        } else {
            nowChecked = false;
        }
    } else if (!startup.StartsByFilename(exePath)) {
        bool written = false;
        startup.Add(exePath, kEntryName, TStartupType::stUserShortcut, &written);
        // The check mark promises that the entry exists: only when it was really written.
        if (written) {
            nowChecked = true;
        } else {
            PostErrorLog("Unable to create startup shortcut in " + places.userFolder + ".");
        }
    }
    ui.SetLaunchAtLoginChecked(nowChecked);
    return nowChecked;
}

}  // namespace varolan
