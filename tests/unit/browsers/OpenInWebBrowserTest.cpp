// Opening the web application: through the chosen browser's executable (a real program that
// records its arguments) or the desktop's default handler.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "BrowserTestFiles.h"
#include "browsers/OpenInWebBrowser.h"
#include "platform/LinuxPlatformServices.h"
#include "support/AppStateScope.h"
#include "support/FakePlatform.h"
#include "support/Polling.h"
#include "support/QueuedRecords.h"
#include "support/TempDir.h"

using namespace varolan;
using namespace varolan::test;

namespace {

// Each part ends at a NUL, as the recording script writes them. Text after the last NUL is
// dropped, and an empty string gives no parts, so a run with no arguments records an empty list.
std::vector<std::string> SplitAtNul(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        parts.push_back(text.substr(start, end - start));
    return parts;
}

TEST(OpenInWebBrowser, TheOverrideGetsTheUrlAsExactlyOneArgument) {
    AppStateScope scope;
    TempDir dir;
    const std::string browser = dir.file("bin/my browser");  // a space in the path too
    const std::string record = dir.file("args");
    // The script writes each argument it got, followed by a NUL, into a .part file and then
    // renames it. The record therefore appears only when complete, and WaitForFile never sees half
    // of it.
    WriteExecutable(browser,
                    "#!/bin/sh\n"
                    "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" +
                        record +
                        ".part'\n"
                        "mv '" +
                        record + ".part' '" + record + "'\n");
    LinuxPlatformServices platform;
    // These URLs carry shell syntax: quotes, $(...), backticks, a pipe, a newline, a tab and an
    // option-like word. Each must arrive as one literal argument, and any touch that ran would
    // create the file checked at the end.
    const std::string urls[] = {
        WebApplicationURL("https://localhost:8443/lbs", "ABC123"),
        "https://localhost/lbs/index/?SID=two words",
        "https://localhost/lbs/index/?SID=x';touch '" + dir.file("pwned") + "';'",
        "https://localhost/lbs/index/?SID=$(touch " + dir.file("pwned") + ")&a=`id`|b>c",
        "https://localhost/lbs/index/?SID=\"q\" *\nnext line\t--incognito",
    };
    for (const std::string& url : urls) {
        // Removed first, so the wait below sees only this run's record.
        std::filesystem::remove(record);
        ASSERT_TRUE(OpenInWebBrowser(platform, browser, url)) << url;
        ASSERT_TRUE(WaitForFile(record, std::chrono::seconds(10))) << url;
        EXPECT_EQ(SplitAtNul(ReadWholeFile(record)), std::vector<std::string>{url});
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("pwned")));
    EXPECT_TRUE(TakeQueuedErrors().empty());
}

TEST(OpenInWebBrowser, WithoutAUsableOverrideTheDesktopOpensTheUrl) {
    AppStateScope scope;
    TempDir dir;
    const std::string installed = dir.file("firefox");
    WriteExecutable(installed);
    const std::string vanished = dir.file("gone/chrome");
    const std::string notExecutable = dir.file("notes.txt");
    WriteFile(notExecutable, "text");
    const std::string url = WebApplicationURL("https://service.example/lbs", "S1");
    EXPECT_EQ(url, "https://service.example/lbs/index/?SID=S1");
    // FakePlatform records each start: how ('start' for an executable, 'url' for the desktop's
    // handler), the target and the arguments.
    struct Case {
        const char* what;
        std::string override;
        std::string how, target;
        std::vector<std::string> args;
    } cases[] = {
        {"override present", installed, "start", installed, {url}},
        {"no override", "", "url", url, {}},
        {"override vanished", vanished, "url", url, {}},
        {"override not executable", notExecutable, "url", url, {}},
        {"override is a folder", dir.path(), "url", url, {}},
    };
    // Only an existing executable file is started, with the URL as its one argument. A missing
    // path, a plain file or a folder falls back to the desktop, which still succeeds and queues no
    // error.
    for (const Case& c : cases) {
        FakePlatform platform;
        EXPECT_TRUE(OpenInWebBrowser(platform, c.override, url)) << c.what;
        ASSERT_EQ(platform.started.size(), 1u) << c.what;
        EXPECT_EQ(platform.started[0].how, c.how) << c.what;
        EXPECT_EQ(platform.started[0].target, c.target) << c.what;
        EXPECT_EQ(platform.started[0].args, c.args) << c.what;
    }
    EXPECT_TRUE(TakeQueuedErrors().empty());
}

TEST(OpenInWebBrowser, OnlyWebAddressesAreOpenedAndAFailedStartIsReported) {
    AppStateScope scope;
    TempDir dir;
    const std::string installed = dir.file("firefox");
    WriteExecutable(installed);
    // Only http and https addresses are opened. An option-like word, a file URL and an empty
    // string are each refused before anything starts, with one error each.
    for (const std::string& url :
         {std::string("--headless"), std::string("file:///etc/passwd"), std::string("")}) {
        FakePlatform platform;
        EXPECT_FALSE(OpenInWebBrowser(platform, installed, url)) << url;
        EXPECT_TRUE(platform.started.empty()) << url;
        EXPECT_EQ(TakeQueuedErrors().size(), 1u) << url;
    }
    FakePlatform platform;
    platform.startResult = false;
    EXPECT_FALSE(OpenInWebBrowser(platform, installed, "HTTPS://localhost/x"));
    EXPECT_FALSE(OpenInWebBrowser(platform, "", "http://localhost/x"));
    EXPECT_EQ(platform.started.size(), 2u);
    // Each failure queues one line, naming the executable when there is one and the default
    // browser otherwise.
    EXPECT_EQ(TakeQueueLines(),
              (std::vector<std::string>{
                  "E|Could not start the web browser " + installed + ".|0|0|1|1",
                  "E|Could not open the web browser: no default web browser could be "
                  "started.|0|0|1|1"}));
}

}  // namespace
