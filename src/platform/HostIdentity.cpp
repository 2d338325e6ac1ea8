/*
 * Reads the host name and the effective user's login name, throwing std::runtime_error when a call
 * fails or gives an empty name.
 */
#include "platform/HostIdentity.h"

#include <pwd.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace varolan {

std::string ComputerName() {
    char name[256] = {};
    // Passing one byte less than the zero-filled buffer keeps a terminating NUL even when the name
    // is truncated.
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        throw std::runtime_error("Failed to get the computer name.");
    return name;
}

std::string UserName() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system sets no fixed limit, and 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_name || found->pw_name[0] == '\0') {
        throw std::runtime_error("Failed to get the user name.");
    }
    return found->pw_name;
}

}  // namespace varolan
