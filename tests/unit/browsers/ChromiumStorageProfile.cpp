#include "ChromiumStorageProfile.h"

#include <chrono>
#include <thread>

#include "support/HeadlessChromium.h"

namespace varolan::test {

std::vector<std::pair<std::string, std::string>> StorageExtensionItems() {
    return {
        {"\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87", ""},
        {"greeting",
         "Gr\xC3\xBC\xC3\x9F"
         "e, \xE4\xB8\x96\xE7\x95\x8C \xF0\x9F\x98\x80"},
        {"mode", "strict"},
        {"schl\xC3\xBCssel", "caf\xC3\xA9"},
    };
}

std::string StorageExtensionFolder() {
    return VAROLAN_SOURCE_DIR "/tests/unit/browsers/data/storage-extension";
}

std::string MakeChromiumStorageProfile(const std::string& userDataDir,
                                       const std::vector<std::string>& extraArgs) {
    std::vector<std::string> args = {"--headless=new", "--user-data-dir=" + userDataDir,
                                     "--load-extension=" + StorageExtensionFolder()};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    HeadlessChromium chromium(args);
    if (!chromium.ready())
        return "Chromium did not start: " + chromium.error() + "\n" + chromium.LogTail();
    const std::string page =
        std::string("chrome-extension://") + kStorageExtensionId + "/page.html";
    // The extension loads while the browser starts: its page may not be there at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (chromium.Open(page)) {
            for (int i = 0; i < 50; ++i) {
                if (chromium.Evaluate("document.title") == "done")
                    return {};  // the destructor closes the browser, which stores the items
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return "the extension's page did not write its items: " + chromium.error() + "\n" +
           chromium.LogTail();
}

}  // namespace varolan::test
