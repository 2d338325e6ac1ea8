#pragma once
// The settings file "<Documents>/Tamberlo/Tamberlo.ini", section "Settings".
#include <string>

namespace varolan {

class PlatformServices;

// The user's Documents folder; without one, the application-data folder + "/Documents".
std::string GetSaveFolder(PlatformServices& platform);
std::string GetTemporaryDirectory(PlatformServices& platform);
// "<saveFolder>/Tamberlo/Tamberlo.ini"
std::string SettingsFileName(const std::string& saveFolder);

// Read every key into App(); never stops the agent (a bad file means defaults).
void LoadSettings(const std::string& saveFolder);
// Write the keys the program changes itself; other keys and sections survive.
void SaveSettings(const std::string& saveFolder);

}  // namespace varolan
