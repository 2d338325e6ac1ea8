#pragma once
// A browser's version as the diagnosis reads it: the program's own "--version" answer for a
// browser installed as a program, the package's metadata for a Snap or a Flatpak (starting
// those goes through their sandbox, which is slow and may show a window).
#include <chrono>
#include <string>
#include <vector>

#include "browsers/BrowserKind.h"

namespace varolan {

// What one bounded run of a program gave.
struct ProgramOutput {
    bool started = false;
    bool timedOut = false;  // stopped (with everything it started) at the time-out
    int exitStatus = -1;    // the exit code; -1 when it did not exit by itself
    std::string firstLine;  // the first line of its standard output, trimmed
    std::chrono::milliseconds elapsed{0};
};

// The most of a program's standard output that is read; the rest is left unread.
inline constexpr size_t kMaxProgramOutput = 4096;

// Runs path with args (an argument vector, never a shell), standard input and error on
// /dev/null, in a process group of its own that is killed when timeout passes. Returns once the
// program has ended and been reaped.
ProgramOutput RunProgramBounded(const std::string& path, const std::vector<std::string>& args,
                                std::chrono::milliseconds timeout);

// Where the package managers keep what they installed.
struct PackageRoots {
    std::string snap = "/snap";
    // The system's installation, then the user's (under home).
    std::vector<std::string> flatpak = {"/var/lib/flatpak"};
};

// The standard roots, with this user's Flatpak installation (HOME) added.
PackageRoots StandardPackageRoots();

// The version of a Snap: "version:" of <snap>/<name>/current/meta/snap.yaml; empty when unknown.
std::string SnapVersion(const std::string& snapRoot, const std::string& snapName);

// The version of a Flatpak: the newest release of the application's metainfo (or appdata) file
// under <root>/app/<ID>/current/active/files/share; empty when unknown.
std::string FlatpakVersion(const std::vector<std::string>& flatpakRoots, const std::string& appId);

// The Snap name ("firefox", "chromium") or Flatpak ID ("org.mozilla.firefox",
// "com.google.Chrome", "org.chromium.Chromium") of a packaged browser; empty for others.
std::string PackageNameOf(const BrowserIdentity& browser);

// The browser's version and where it came from ("--version", "snap", "flatpak"; "" when none).
struct BrowserVersionInfo {
    std::string version;  // empty when unknown
    std::string source;
    bool timedOut = false;
};

// A Snap or Flatpak from its package's metadata; any other browser by running its executable
// with "--version" (when there is one) within timeout.
BrowserVersionInfo ReadBrowserVersion(const BrowserIdentity& browser, const std::string& executable,
                                      const PackageRoots& roots, std::chrono::milliseconds timeout);

}  // namespace varolan
