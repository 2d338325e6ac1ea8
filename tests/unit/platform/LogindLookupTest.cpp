// The session watched for console connect and disconnect: the program's own, or, for a program
// that a systemd user manager started outside any session (autostart on current desktops), the
// user's display session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/LogindSessionLookup.h"

using namespace varolan;

namespace {

class TableLogind : public LogindLookup {
  public:
    std::string own;
    std::string display;
    std::vector<std::string> asked;
    std::string SessionOfProcess(pid_t pid) override {
        asked.push_back("pid " + std::to_string(pid));
        return own;
    }
    std::string DisplaySessionOfUser(uid_t uid) override {
        asked.push_back("uid " + std::to_string(uid));
        return display;
    }
};

}  // namespace

TEST(LogindLookup, OwnSessionFirstThenTheUsersDisplaySession) {
    const struct {
        const char* name;
        std::string own;
        std::string display;
        std::string watched;
        std::vector<std::string> asked;
    } cases[] = {
        {"inside a session",
         "/org/freedesktop/login1/session/_32",
         "/x",
         "/org/freedesktop/login1/session/_32",
         {"pid 4242"}},
        {"started by the user manager",
         "",
         "/org/freedesktop/login1/session/_33",
         "/org/freedesktop/login1/session/_33",
         {"pid 4242", "uid 1000"}},
        {"no display session", "", "/", "", {"pid 4242", "uid 1000"}},
        {"user unknown to logind", "", "", "", {"pid 4242", "uid 1000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TableLogind logind;
        logind.own = c.own;
        logind.display = c.display;
        EXPECT_EQ(FindWatchedSession(logind, 4242, 1000), c.watched);
        EXPECT_EQ(logind.asked, c.asked);
    }
}
