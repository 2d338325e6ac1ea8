/*
 * Lists, adds and removes the XDG autostart entries that TStartup keeps in FItems, its only list
 * state. Refresh reads the user's folder and then each machine folder through ReadFolder. The
 * folders share one list of file names already seen, so a name found in an earlier folder hides
 * the same name in later ones. For each kept entry, the Exec value is unescaped, split into
 * arguments, and its first argument is resolved through the search path. Add writes an Exec value
 * with DesktopExecValue, which DesktopExecProgram reads back as the same program. Indices returned
 * by Add are positions in FItems and shift after Delete.
 */
#include "platform/TStartup.h"
#include "common/AsciiCase.h"
#include "platform/Environment.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace varolan {

namespace {

// Lower case on purpose: EndsWithIgnoringCase lowers only the text, so this tail must already be
// lower case. Its sizeof, less the NUL (8), is what ReadFolder cuts off the file name.
const char kExtension[] = ".desktop";

// Compares the lowered last tail.size() characters with tail, so "Foo.DESKTOP" matches ".desktop";
// a text shorter than the tail never matches.
bool EndsWithIgnoringCase(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           LowerCaseAscii(text.substr(text.size() - tail.size())) == tail;
}

// Empty pieces are dropped: "a::b:" gives {"a", "b"}, and "" gives an empty list. Callers may
// therefore index dir[0] safely. The loop runs once past the last colon because start may equal
// text.size().
std::vector<std::string> SplitColons(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(':', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The string escapes of a desktop entry value: \s \n \t \r \\.
std::string UnescapeValue(const std::string& value) {
    // A backslash that is the last character has nothing to escape and is kept as it is.
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out.push_back(value[i]);
            continue;
        }
        // Consumes the escaped character too, so "\\\\s" becomes "\\s" and is not read again as a
        // space escape.
        const char next = value[++i];
        switch (next) {
            case 's':
                out.push_back(' ');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'r':
                out.push_back('\r');
                break;
            default:
                out.push_back(next);  // "\\" and anything else: the character itself
        }
    }
    return out;
}

// The Exec arguments after the string escapes: split at blanks, double quotes grouping and
// backslash escaping inside them, field codes (%f, %U ...) dropped and "%%" made "%".
std::vector<std::string> ExecArguments(const std::string& exec) {
    // inArgument records that an argument has started even if it holds no characters yet. Without
    // it, a quoted "" or a lone field code could not be told from the gap between arguments.
    std::vector<std::string> args;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        // Inside quotes, a backslash takes the next character literally, and "%%" still yields one
        // "%". Only an unescaped quote ends the group; blanks stay in the argument.
        if (quoted) {
            if (c == '\\' && i + 1 < exec.size()) {
                current.push_back(exec[++i]);
            } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
                current.push_back(exec[++i]);
            } else if (c == '"') {
                quoted = false;
            } else {
                current.push_back(c);
            }
            continue;
        }
        // Runs of blanks outside quotes separate arguments; a blank ends the current argument only
        // if one was started.
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inArgument)
                args.push_back(current);
            current.clear();
            inArgument = false;
            continue;
        }
        inArgument = true;
        if (c == '"') {
            quoted = true;
        } else if (c == '%' && i + 1 < exec.size()) {
            // Skips the field code's letter. For example, `"/opt/my app/run" %U --x` gives
            // "/opt/my app/run", "", "--x" before the erase below.
            if (exec[++i] == '%')
                current.push_back('%');
            // any other field code expands to nothing here
        } else {
            current.push_back(c);
        }
    }
    if (inArgument)
        args.push_back(current);
    // Removes the empty arguments left by field codes or by "", so in the example above the result
    // is {"/opt/my app/run", "--x"}.
    args.erase(std::remove(args.begin(), args.end(), std::string()), args.end());
    return args;
}

// A bare program name through PATH; a name with a folder as it is. Existing files become
// their canonical path (links resolved).
std::string ResolveProgram(const std::string& program, const std::string& searchPath) {
    std::string path = program;
    // Only a bare name is searched for. The first folder holding an executable regular file of
    // that name wins; otherwise the bare name stays.
    if (program.find('/') == std::string::npos) {
        for (const std::string& dir : SplitColons(searchPath)) {
            const std::string candidate = dir + "/" + program;
            if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate)) {
                path = candidate;
                break;
            }
        }
    }
    std::error_code ec;
    // A name still without a slash is returned unchanged. A relative path with a slash that exists
    // becomes absolute against the current directory, with links resolved.
    if (path.find('/') != std::string::npos && fs::exists(path, ec)) {
        fs::path canonical = fs::canonical(path, ec);
        if (!ec && !canonical.empty())
            return canonical.string();
    }
    return path;
}

// Only the two keys ReadFolder needs; a key that is absent leaves its default (empty Exec, not
// hidden).
struct DesktopEntry {
    std::string exec;
    bool hidden = false;
};

// The keys of the [Desktop Entry] group; false when the file cannot be read.
bool ReadDesktopEntry(const std::string& file, DesktopEntry& entry) {
    std::ifstream in(file);
    if (!in)
        return false;
    std::string line;
    bool inMainGroup = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Comments and blank lines are skipped; a trailing CR was removed first, so files with
        // CRLF line ends read the same.
        if (line.empty() || line[0] == '#')
            continue;
        // Any group header switches groups. Only keys under exactly "[Desktop Entry]" are kept, so
        // keys of action groups never override Exec.
        if (line[0] == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup)
            continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        // Spaces around '=' are trimmed. A localized key such as "Exec[de]" does not equal "Exec"
        // and is ignored; a repeated key keeps its last value.
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        std::string value = line.substr(eq + 1);
        while (!value.empty() && value.front() == ' ')
            value.erase(value.begin());
        if (key == "Exec")
            entry.exec = value;
        else if (key == "Hidden")
            entry.hidden = value == "true";
    }
    // Reaching end of file sets failbit and eofbit, which is the normal end; only a read error
    // (badbit) counts as unreadable.
    return !in.bad();
}

// Reverses UnescapeValue for what Add writes. Spaces are left as they are, since UnescapeValue
// reads them unchanged.
std::string EscapeValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

bool IsShortcut(TStartupType type) {
    return type == TStartupType::stUserShortcut || type == TStartupType::stMachineShortcut;
}

// The switch lists every enumerator, so only a value cast from outside the enum falls through to
// the throw.
void CheckType(TStartupType type) {
    switch (type) {
        case TStartupType::stUserRegistry:
        case TStartupType::stUserShortcut:
        case TStartupType::stMachineRegistry:
        case TStartupType::stMachineShortcut:
            return;
    }
    throw std::invalid_argument("Unknown startup type");
}

}  // namespace

// Two stages, as in the file: first the value escapes (UnescapeValue), then the Exec quoting and
// field codes (ExecArguments). Only the first argument is returned.
std::string DesktopExecProgram(const std::string& execValue) {
    const std::vector<std::string> args = ExecArguments(UnescapeValue(execValue));
    return args.empty() ? std::string() : args.front();
}

// Always quotes and escapes the characters special inside quotes. For example, /a/50%$x becomes
// "/a/50%%\$x" here. EscapeValue then doubles the backslash, and DesktopExecProgram undoes both
// steps back to /a/50%$x.
std::string DesktopExecValue(const std::string& program) {
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted.push_back('\\');
        if (c == '%')
            quoted.push_back('%');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return EscapeValue(quoted);
}

StartupPlaces StandardStartupPlaces() {
    StartupPlaces places;
    std::string configHome = EnvironmentValue("XDG_CONFIG_HOME");
    // A relative or empty XDG_CONFIG_HOME is ignored in favour of $HOME/.config.
    if (configHome.empty() || configHome[0] != '/')
        configHome = EnvironmentValue("HOME") + "/.config";
    places.userFolder = configHome + "/autostart";
    std::vector<std::string> dirs;
    // Relative entries are dropped. If none remain, /etc/xdg is the only system place.
    for (const std::string& dir : SplitColons(EnvironmentValue("XDG_CONFIG_DIRS"))) {
        if (dir[0] == '/')
            dirs.push_back(dir);
    }
    if (dirs.empty())
        dirs.push_back("/etc/xdg");
    for (const std::string& dir : dirs)
        places.machineFolders.push_back(dir + "/autostart");
    places.searchPath = EnvironmentValue("PATH");
    return places;
}

TStartup::TStartup(StartupPlaces places) : FPlaces(std::move(places)) {}

// The user's folder is read first so its names enter seen before any system folder is read. The
// swap keeps the user's items aside, so the system's are listed first.
void TStartup::Refresh() {
    FItems.clear();
    // The user's folder comes first in importance: its names override the system's.
    std::vector<std::string> seen;
    std::vector<TStartupItem> user;
    ReadFolder(FPlaces.userFolder, TStartupType::stUserShortcut, seen);
    user.swap(FItems);
    for (const std::string& folder : FPlaces.machineFolders)
        ReadFolder(folder, TStartupType::stMachineShortcut, seen);
    // Listed as the system's entries, then the user's.
    FItems.insert(FItems.end(), user.begin(), user.end());
}

void TStartup::ReadFolder(const std::string& folder, TStartupType type,
                          std::vector<std::string>& seenNames) {
    std::error_code ec;
    std::vector<fs::path> files;
    for (const auto& dirent : fs::directory_iterator(folder, ec)) {
        const std::string name = dirent.path().filename().string();
        // An unreadable or missing folder gives no files, because the error code is taken instead
        // of an exception. Links to regular files count as files.
        if (EndsWithIgnoringCase(name, kExtension) && dirent.is_regular_file(ec))
            files.push_back(dirent.path());
    }
    // Sorting makes the list order by file name within a folder, independent of the directory's
    // own order.
    std::sort(files.begin(), files.end());
    std::vector<std::string> names;
    for (const fs::path& file : files) {
        const std::string name = file.filename().string();
        // Every file name is recorded, even for entries skipped below. A user entry with
        // Hidden=true or no program still hides a system entry of the same name.
        names.push_back(name);
        if (std::find(seenNames.begin(), seenNames.end(), name) != seenNames.end())
            continue;  // overridden by a more important folder
        DesktopEntry entry;
        if (!ReadDesktopEntry(file.string(), entry) || entry.hidden)
            continue;
        const std::string program = DesktopExecProgram(entry.exec);
        if (program.empty())
            continue;
        TStartupItem item;
        // Filename is the resolved program. StartsByFilename searches this form, not the text of
        // the Exec line.
        item.Filename = ResolveProgram(program, FPlaces.searchPath);
        // Cuts the 8 characters of the extension whatever their case: "Foo.DESKTOP" gives "Foo".
        item.Description = name.substr(0, name.size() - (sizeof kExtension - 1));
        item.StartupType = type;
        item.EntryFile = file.string();
        FItems.push_back(std::move(item));
    }
    // Names are added only after the whole folder is read, so they affect later folders only.
    seenNames.insert(seenNames.end(), names.begin(), names.end());
}

bool TStartup::StartsByFilename(const std::string& sFileName) const {
    const std::string wanted = LowerCaseAscii(sFileName);
    // A substring match, so an empty sFileName matches whenever the list has any item.
    return std::any_of(FItems.begin(), FItems.end(), [&](const TStartupItem& item) {
        return LowerCaseAscii(item.Filename).find(wanted) != std::string::npos;
    });
}

int TStartup::Add(const std::string& sFileName, const std::string& sDescription, TStartupType type,
                  bool* written) {
    CheckType(type);
    bool ok = false;
    TStartupItem item;
    item.Filename = sFileName;
    item.Description = sDescription;
    item.StartupType = type;
    if (IsShortcut(type)) {
        // A machine shortcut goes into the first, most important machine folder; with no machine
        // folders nothing is written.
        const std::string folder =
            type == TStartupType::stUserShortcut
                ? FPlaces.userFolder
                : (FPlaces.machineFolders.empty() ? std::string() : FPlaces.machineFolders.front());
        if (!folder.empty()) {
            std::error_code ec;
            fs::create_directories(folder, ec);
            // The file name comes from sDescription, so Refresh reads the entry back with this
            // Description. An existing file of that name is overwritten because of trunc.
            item.EntryFile = folder + "/" + sDescription + kExtension;
            std::ofstream out(item.EntryFile, std::ios::trunc);
            out << "[Desktop Entry]\n"
                << "Type=Application\n"
                << "Name=" << EscapeValue(sDescription) << "\n"
                << "Exec=" << DesktopExecValue(sFileName) << "\n"
                << "Path=" << EscapeValue(fs::path(sFileName).parent_path().string()) << "\n"
                << "Terminal=false\n";
            out.close();
            // Checked after close so that errors from the final flush count too. On failure, the
            // partial file is removed so that Refresh does not list a broken entry.
            ok = !out.fail();
            if (!ok)
                fs::remove(item.EntryFile, ec);
        }
    }
    // The registry kinds have no place here: nothing is written.
    if (written)
        *written = ok;
    // The item is appended even when nothing was written (registry kinds, no folder, write
    // failure); written is the only sign of that.
    FItems.push_back(std::move(item));
    return Count() - 1;
}

void TStartup::Delete(int iIndex) {
    // Get uses at(), so a bad index throws std::out_of_range before anything is removed.
    const TStartupItem& item = Get(iIndex);
    CheckType(item.StartupType);
    if (IsShortcut(item.StartupType) && !item.EntryFile.empty()) {
        std::error_code ec;
        fs::remove(item.EntryFile, ec);
    }
    // Erased only after the file is removed. Items after iIndex shift down by one, so earlier
    // indices from Add no longer point to them.
    FItems.erase(FItems.begin() + iIndex);
}

}  // namespace varolan
