#pragma once
// Single-use addresses of the local server that lead the browser to the web application.
// The web application's address carries the card session's SID; handed to a browser on its
// command line, it would stay readable to every local user (/proc/<pid>/cmdline) for the
// browser's whole life. The browser gets "/launch/<random token>" instead, which redirects
// once to the real address and is dead after its first use or its lifetime.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace varolan {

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
    // The target of a token on its first use within its lifetime; nothing for a token that is
    // unknown, used or too old (it is forgotten either way). Any thread.
    std::optional<std::string> Use(const std::string& token);

  private:
    struct Entry {
        std::string target;
        Clock::time_point issued;
    };

    std::function<Clock::time_point()> FNow;
    Clock::duration FLifetime;
    std::mutex FLock;
    std::map<std::string, Entry> FTokens;
};

}  // namespace varolan
