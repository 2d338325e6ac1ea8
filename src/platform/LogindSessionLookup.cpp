#include "platform/LogindSessionLookup.h"

namespace varolan {

std::string FindWatchedSession(LogindLookup& logind, pid_t pid, uid_t uid) {
    std::string own = logind.SessionOfProcess(pid);
    if (!own.empty())
        return own;
    std::string display = logind.DisplaySessionOfUser(uid);
    // logind reports "no display session" as the root path.
    if (display.empty() || display == "/")
        return {};
    return display;
}

}  // namespace varolan
