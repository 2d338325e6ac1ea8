#pragma once
// Single-use addresses of the local server that lead the browser to the web application.
// The web application's address carries the card session's SID; handed to a browser on its
// command line, it would stay readable to every local user (/proc/<pid>/cmdline) for the
// browser's whole life. The browser gets "/launch/<random token>" instead, which redirects
// once to the real address and is dead after its first use or its lifetime.
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace varolan {

// What a launch token leads to when it is asked for.
struct LaunchUse {
    // The web application's address: the token's first use within its lifetime.
    std::optional<std::string> target;
    // A token that was issued is asked for again, or too late: worth a line in the status log,
    // once per token. Not set for a token never issued (anyone can make one up) or one already
    // told of.
    bool spent = false;
};

class LaunchAddresses {
  public:
    using Clock = std::chrono::steady_clock;
    // Long enough for the cold start of a sandboxed (Snap) browser.
    static constexpr std::chrono::seconds kLifetime{120};
    // The path of a launch address, followed by its token.
    static constexpr const char kPathPrefix[] = "/launch/";

    explicit LaunchAddresses(std::function<Clock::time_point()> now = Clock::now,
                             Clock::duration lifetime = kLifetime);

    // A new token that leads to target once. Any thread.
    std::string Issue(const std::string& target);
    // Any thread.
    LaunchUse Use(const std::string& token);

  private:
    struct Entry {
        std::string target;
        Clock::time_point issued;
    };

    // Its next use is told of once (FLock held).
    void RememberSpent(const std::string& token);

    std::function<Clock::time_point()> FNow;
    Clock::duration FLifetime;
    std::mutex FLock;
    std::map<std::string, Entry> FTokens;
    // Tokens used or expired, not yet asked for again; the oldest are forgotten first.
    std::deque<std::string> FSpent;
    static constexpr size_t kRememberedSpent = 64;
};

}  // namespace varolan
