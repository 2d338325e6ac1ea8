/*
 * Builds a test computer inside a TempDir for the browser checks. WriteScript places small shell
 * scripts where the browsers are expected, and Inputs gathers those paths, a home folder, the
 * policy folders and the package roots into one BrowserCheckInputs. Find then picks one result out
 * of the returned checks by its key. The FakePlatform is passed in through Inputs, so a test must
 * change platform fields such as the default browser id before it calls Inputs.
 */
#pragma once
// A computer in a temporary folder for the browser checks: browsers as small scripts at paths of
// our choosing, a home folder with profiles, policy folders and package metadata.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/diagnosis/BrowserCheck.h"
#include "browsers/TWebBrowser.h"
#include "support/FakePlatform.h"
#include "support/TempDir.h"

namespace varolan::test {

class BrowserCheckFixture : public ::testing::Test {
  protected:
    // Creates missing parent folders first and truncates the file, so a later Write to the same
    // path replaces it. A failed write records a fatal failure, which returns from this helper
    // only.
    static void Write(const std::string& path, const std::string& bytes) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
        ASSERT_TRUE(out.good()) << path;
    }
    static void WriteScript(const std::string& path, const std::string& body) {
        Write(path, "#!/bin/sh\n" + body);
        // owner_all replaces the file's mode with read, write and execute for the owner, and
        // execute is what lets the shebang line run.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }

    std::string Path(const std::string& relative) const { return root.file(relative); }
    std::string Home() const { return root.file("home"); }

    // Firefox, Google Chrome and Chromium at one path each under bin/.
    std::vector<BrowserLocation> Locations() const {
        return {{kFirefoxName, {Path("bin/firefox")}},
                {kGoogleChromeName, {Path("bin/google-chrome")}},
                {kChromiumName, {Path("bin/chromium")}}};
    }

    // A browser that answers "--version" with this line.
    void InstallBrowser(const std::string& name, const std::string& versionLine) {
        // The version line is placed between single quotes, so a line that itself held a single
        // quote would break the script.
        WriteScript(Path("bin/" + name), "echo '" + versionLine + "'\n");
    }

    void WritePolicy(const std::string& folder, const std::string& file, const std::string& json) {
        Write(Path("etc/" + folder + "/" + file), json);
    }

    BrowserCheckInputs Inputs() {
        BrowserCheckInputs inputs{.serviceOrigin = "https://lbs.example.com", .platform = platform};
        inputs.locations = Locations();
        inputs.folders = ProfileFoldersUnder(Home(), "");
        inputs.policyFolders = {
            {kChromiumName, "managed", Path("etc/chromium/managed")},
            {kChromiumName, "recommended", Path("etc/chromium/recommended")},
            {kGoogleChromeName, "managed", Path("etc/chrome/managed")},
        };
        inputs.packageRoots = {Path("snap"), {Path("flatpak")}};
        return inputs;
    }

    static const DiagnosisCheck& Find(const std::vector<DiagnosisCheck>& checks,
                                      const std::string& key) {
        for (const DiagnosisCheck& check : checks) {
            if (check.key == key)
                return check;
        }
        // Throws instead of returning a dangling reference; the uncaught exception fails the test
        // and names the missing key.
        throw std::runtime_error("no check " + key);
    }

    TempDir root;
    FakePlatform platform;
};

}  // namespace varolan::test
