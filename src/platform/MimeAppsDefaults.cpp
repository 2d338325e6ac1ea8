/*
 * Builds the list of mimeapps.list files from HOME and the XDG variables, then reads them in that
 * order to find the first default application for a MIME type. Each file is parsed line by line,
 * and only its [Default Applications] group is used. A file that cannot be opened yields no entry,
 * and the search moves on.
 */
#include "platform/MimeAppsDefaults.h"
#include "common/AsciiCase.h"
#include "common/TrimSpace.h"
#include "platform/Environment.h"

#include <algorithm>
#include <fstream>

namespace varolan {

namespace {

// Keeps empty pieces and gives at least one: "" gives {""}, "a::b" gives {"a","","b"}, and "a;"
// gives {"a",""}. Running while start <= size is what produces that last empty piece.
std::vector<std::string> SplitAt(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos)
            end = text.size();
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Only absolute folders count (the XDG rule for relative values).
std::vector<std::string> FolderList(const std::string& value, const std::string& fallback) {
    std::vector<std::string> folders;
    // The fallback is used only when the value is empty, not when it lists only relative folders.
    for (const std::string& folder : SplitAt(value.empty() ? fallback : value, ':')) {
        if (!folder.empty() && folder.front() == '/')
            folders.push_back(folder);
    }
    return folders;
}

std::string UserFolder(const char* variable, const std::string& homeRelative) {
    std::string value = EnvironmentValue(variable);
    // A relative XDG_*_HOME value is ignored in favour of HOME plus the default. With no HOME
    // either, the folder is empty and the caller leaves it out.
    if (!value.empty() && value.front() == '/')
        return value;
    std::string home = EnvironmentValue("HOME");
    return home.empty() ? std::string() : home + "/" + homeRelative;
}

// The desktop's own mimeapps list name, e.g. "gnome-mimeapps.list".
std::vector<std::string> ListNames() {
    std::vector<std::string> names;
    // XDG_CURRENT_DESKTOP may name several desktops: "ubuntu:GNOME" gives ubuntu-mimeapps.list,
    // gnome-mimeapps.list, then mimeapps.list.
    for (const std::string& desktop : SplitAt(EnvironmentValue("XDG_CURRENT_DESKTOP"), ':')) {
        if (desktop.empty())
            continue;
        names.push_back(LowerCaseAscii(desktop) + "-mimeapps.list");
    }
    names.push_back("mimeapps.list");
    return names;
}

// The value of key in [Default Applications], if the file has one.
bool DefaultEntry(const std::string& file, const std::string& key, std::string& value) {
    std::ifstream in(file);
    std::string line;
    bool inDefaults = false;
    while (std::getline(in, line)) {
        line = TrimAsciiSpace(line);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // Any other group header ends the defaults group, so keys under [Added Associations]
            // are never taken.
            inDefaults = line == "[Default Applications]";
            continue;
        }
        size_t eq = line.find('=');
        // The key is compared exactly, case included, and only the first matching line in the file
        // counts.
        if (!inDefaults || eq == std::string::npos || TrimAsciiSpace(line.substr(0, eq)) != key)
            continue;
        value = TrimAsciiSpace(line.substr(eq + 1));
        return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> MimeAppsListFiles() {
    std::vector<std::string> configFolders;
    std::string configHome = UserFolder("XDG_CONFIG_HOME", ".config");
    if (!configHome.empty())
        configFolders.push_back(configHome);
    for (const std::string& folder : FolderList(EnvironmentValue("XDG_CONFIG_DIRS"), "/etc/xdg"))
        configFolders.push_back(folder);

    std::vector<std::string> dataFolders;
    std::string dataHome = UserFolder("XDG_DATA_HOME", ".local/share");
    if (!dataHome.empty())
        dataFolders.push_back(dataHome + "/applications");
    for (const std::string& folder :
         FolderList(EnvironmentValue("XDG_DATA_DIRS"), "/usr/local/share:/usr/share")) {
        dataFolders.push_back(folder + "/applications");
    }

    std::vector<std::string> files;
    const std::vector<std::string> names = ListNames();
    // Every configuration folder comes before every data folder, and within a folder the names
    // keep ListNames' order.
    for (const auto* folders : {&configFolders, &dataFolders}) {
        for (const std::string& folder : *folders) {
            for (const std::string& name : names)
                files.push_back(folder + "/" + name);
        }
    }
    return files;
}

std::string DefaultApplicationFor(const std::vector<std::string>& files,
                                  const std::string& mimeType) {
    for (const std::string& file : files) {
        std::string value;
        if (!DefaultEntry(file, mimeType, value))
            continue;
        // The value is a ;-separated list, and empty pieces, like the one after a trailing ';',
        // are skipped. An entry with no id at all lets the search go on to the next file.
        for (const std::string& id : SplitAt(value, ';')) {
            std::string trimmed = TrimAsciiSpace(id);
            if (!trimmed.empty())
                return trimmed;
        }
    }
    return {};
}

}  // namespace varolan
