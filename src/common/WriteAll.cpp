/*
 * Calls write() on the unwritten tail until every byte is out, repeating calls that a signal
 * interrupted.
 */
#include "common/WriteAll.h"

#include <unistd.h>

#include <cerrno>

namespace varolan {

bool WriteAll(int fd, std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as failure like an error, so the loop cannot spin without
        // progress.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace varolan
