#pragma once
// Programs that start at login, as the desktop starts them: XDG autostart entries (.desktop
// files) of the user (~/.config/autostart, "shortcuts" of the user) and of the system
// (/etc/xdg/autostart and the other $XDG_CONFIG_DIRS, "shortcuts" of the machine). There is no
// registry here: the registry kinds never have entries. Created, used and dropped within one
// operation.
//
// An entry's target is the program of its Exec line (quotes and field codes removed), looked
// up through PATH when it names no folder and turned into its canonical path when it exists.
// An entry with Hidden=true does not start anything and is not listed; an entry of the system
// whose file name the user (or a system folder that comes first) also has is overridden by it
// and is not listed either.
#include <string>
#include <vector>

namespace varolan {

enum class TStartupType { stUserRegistry, stUserShortcut, stMachineRegistry, stMachineShortcut };

struct TStartupItem {
    std::string Filename;            // the target program
    std::string Description;         // the entry's file name without ".desktop"
    std::string InstallDisplayName;  // always empty here (no installer database)
    TStartupType StartupType = TStartupType::stUserShortcut;
    std::string EntryFile;  // the .desktop file (empty for the registry kinds)
};

// Where the entries live, and the PATH that resolves a bare program name.
struct StartupPlaces {
    std::string userFolder;                   // the user's autostart folder
    std::vector<std::string> machineFolders;  // the system's, most important first
    std::string searchPath;                   // PATH
};

// From $XDG_CONFIG_HOME (or $HOME/.config), $XDG_CONFIG_DIRS (or /etc/xdg) and $PATH.
StartupPlaces StandardStartupPlaces();

class TStartup {
  public:
    explicit TStartup(StartupPlaces places = StandardStartupPlaces());

    // Clears the list and reads every place: the system's entries, then the user's.
    void Refresh();
    int Count() const { return static_cast<int>(FItems.size()); }
    const TStartupItem& Get(int iIndex) const { return FItems.at(static_cast<size_t>(iIndex)); }
    // Some entry's target contains sFileName, ignoring case.
    bool StartsByFilename(const std::string& sFileName) const;
    // Writes sDescription + ".desktop" starting sFileName into the place of that kind (the
    // folder is made when missing) and appends the item; its index. written (when given) tells
    // whether the entry really was written. Throws std::invalid_argument("Unknown startup type").
    int Add(const std::string& sFileName, const std::string& sDescription, TStartupType type,
            bool* written = nullptr);
    // Removes the entry from its place and from the list. Throws as Add.
    void Delete(int iIndex);

    const StartupPlaces& places() const { return FPlaces; }

  private:
    void ReadFolder(const std::string& folder, TStartupType type,
                    std::vector<std::string>& seenNames);

    StartupPlaces FPlaces;
    std::vector<TStartupItem> FItems;
};

// The program of a desktop entry's Exec value as written in the file (the file's escapes, the
// quoting and the field codes undone); empty when there is none.
std::string DesktopExecProgram(const std::string& execValue);
// An Exec value (as written in the file) that starts program with no arguments.
std::string DesktopExecValue(const std::string& program);

}  // namespace varolan
