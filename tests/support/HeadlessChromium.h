#pragma once
// Debian's Chromium, headless, with a throwaway profile, driven over the DevTools protocol
// through the two pipes of --remote-debugging-pipe (no port to find or to collide with).
// Chromium's own output goes to a log file in its profile folder, never to the test's output.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/TempDir.h"

namespace varolan::test {

class HeadlessChromium {
  public:
    // Starts the browser (with extraArgs added to its command line) and attaches to its page;
    // error() says why when that failed.
    explicit HeadlessChromium(std::vector<std::string> extraArgs = {});
    // Closes the browser and ends every process it started.
    ~HeadlessChromium();
    HeadlessChromium(const HeadlessChromium&) = delete;
    HeadlessChromium& operator=(const HeadlessChromium&) = delete;

    bool ready() const { return !FSession.empty(); }
    const std::string& error() const { return FError; }
    // The last lines of Chromium's log, for a failure message.
    std::string LogTail() const;

    // Loads url in the page; false when the navigation did not start.
    bool Open(const std::string& url);
    // The value of a JavaScript expression in the page (JSON); null when it threw or the
    // browser did not answer.
    nlohmann::json Evaluate(const std::string& expression);
    // The same in the first frame of the page whose address begins with urlPrefix (a frame of
    // another origin included: the browser must run with site isolation off, see
    // kSameProcessFrames, so that the frame lives in the page's process); null when there is
    // no such frame.
    nlohmann::json EvaluateInFrame(const std::string& urlPrefix, const std::string& expression);
    // Command-line switches that keep frames of other sites in the page's process.
    static std::vector<std::string> SameProcessFrames();

  private:
    // One protocol command; the "result" member of its answer, null on an error or time-out.
    nlohmann::json Call(const std::string& method, const nlohmann::json& params, bool inPage = true,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool Start();
    void Close();

    std::vector<std::string> FExtraArgs;
    TempDir FProfile;
    pid_t FPid = -1;
    int FToBrowser = -1;
    int FFromBrowser = -1;
    std::string FReceived;  // bytes read past the last whole message
    int FNextId = 1;
    std::string FSession;
    std::string FError;
    // The isolated world EvaluateInFrame made in a frame.
    std::string FWorldFrame;
    int FWorldContext = -1;
};

}  // namespace varolan::test
