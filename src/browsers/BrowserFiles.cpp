/*
 * Low-level file helpers that report failure as an empty optional rather than by throwing. They
 * provide a size-capped byte reader, a text reader that converts to UTF-8 with CR LF line ends, a
 * folder test and a writer for a one-member JSON object.
 */
#include "browsers/BrowserFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "browsers/TextEncoding.h"

namespace varolan {

std::optional<std::string> ReadFileBytes(const std::string& path, size_t maxBytes) {
    // Opened without following a FIFO's wait, and checked on the open file itself.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return std::nullopt;
    }
    std::string bytes;
    // The buffer holds min(maxBytes, file size): with a limit of 1000 and a 5000-byte file, only
    // 1000 bytes are read. A file that reports size 0 gives an empty string.
    bytes.resize(std::min<size_t>(maxBytes, st.st_size > 0 ? st.st_size : 0));
    size_t got = 0;
    bool failed = false;
    while (got < bytes.size()) {
        const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failed = true;
        // A read that returns 0 means end of file, and reading stops with what was read so far.
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (failed)
        return std::nullopt;
    bytes.resize(got);  // a file that shrank while it was read
    return bytes;
}

std::optional<std::string> ReadTextFileCrLf(const std::string& path, size_t maxBytes) {
    std::optional<std::string> bytes = ReadFileBytes(path, maxBytes);
    if (!bytes)
        return std::nullopt;
    return JoinLinesCrLf(TextBytesToUtf8(*bytes));
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string OnePairJsonObject(const std::string& name, const std::string& value) {
    nlohmann::ordered_json object;
    object[name] = value;
    // An indent of -1 writes the object on one line, and the replace handler keeps invalid UTF-8
    // from throwing.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace varolan
