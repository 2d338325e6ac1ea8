/*
 * Runs a per-user Unix stream socket in a private folder and asks it one-line questions.
 * UserSocketServer::Start makes or checks the 0700 folder and takes an exclusive flock on a lock
 * file, kept for as long as it serves. It then replaces any stale socket, binds and listens, and
 * starts a thread running Run. Run accepts clients one at a time; Serve reads one request line,
 * passes it to the handler and writes one reply line. A pipe lets Stop wake the thread out of any
 * poll and join it before closing its descriptors. AskUserSocket checks the folder, the socket
 * file and the listener's uid before sending a line and reading one back.
 */
#include "platform/UserSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace varolan {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr const char kFolderName[] = "varolancard-utility";
constexpr const char kSocketName[] = "agent.sock";
// Held by the serving process for its life: a socket file without a holder is stale.
constexpr const char kLockName[] = "agent.lock";
// Caps any timeout the client asks for, so a caller never waits longer than two seconds for a
// reply.
constexpr std::chrono::milliseconds kMaxClientTimeout{2000};

std::string ErrnoText(int error) {
    return std::strerror(error);
}

std::string ModeText(mode_t mode) {
    char text[8];
    // Permission, setuid, setgid and sticky bits only: 0755 prints "0755", and the widest value,
    // "07777", still fits in the buffer.
    std::snprintf(text, sizeof text, "0%03o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The checks of a folder already opened without following a link.
bool FolderStatSafe(const struct stat& st, const std::string& folder, std::string* why) {
    // Only the first failing check is reported, and why is left untouched when the folder passes.
    std::string reason;
    if (!S_ISDIR(st.st_mode))
        reason = folder + " is not a folder";
    else if (st.st_uid != geteuid())
        reason = folder + " belongs to uid " + std::to_string(st.st_uid) + ", not to uid " +
                 std::to_string(geteuid());
    else if ((st.st_mode & 07777) != 0700)
        reason = folder + " has mode " + ModeText(st.st_mode) + ", not 0700";
    if (reason.empty())
        return true;
    if (why)
        *why = reason;
    return false;
}

// Opens the folder itself, never what a link in its place points to.
int OpenFolder(const std::string& folder, std::string* why) {
    // O_NOFOLLOW refuses a link as the last component, so the later checks look at the real folder
    // and not at a link's target.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && why) {
        const int error = errno;
        // With O_DIRECTORY a link fails as ENOTDIR or ELOOP: lstat tells which it is.
        struct stat st {};
        if (lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            *why = folder + " is a link";
        else if (error == ENOTDIR)
            *why = folder + " is not a folder";
        else
            *why = folder + ": " + ErrnoText(error);
    }
    return fd;
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The path and its terminating NUL must fit in sun_path; a longer path is refused rather than
    // cut short.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

int MsLeft(SteadyClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    // Clamped at zero, so a deadline already passed makes poll return at once instead of blocking.
    return static_cast<int>(std::max<long long>(0, left.count()));
}

// Waits until fd is ready for events, the deadline passes (false) or wake is readable (false).
bool WaitReady(int fd, short events, SteadyClock::time_point deadline, int wake = -1) {
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
        const int left = MsLeft(deadline);
        // The wake descriptor is polled only when one is given. An error or hang-up on fd also
        // counts as ready, and the caller's next send or recv then reports it.
        const int n = poll(fds, wake >= 0 ? 2 : 1, left);
        // The remaining time is recomputed on each retry, so an interrupted wait never extends
        // past the deadline.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        if (wake >= 0 && (fds[1].revents & POLLIN))
            return false;
        return true;
    }
}

// Sends all of data before the deadline (a non-blocking socket); false otherwise.
bool SendAll(int fd, const std::string& data, SteadyClock::time_point deadline, int wake = -1) {
    size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end
        // the process.
        const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitReady(fd, POLLOUT, deadline, wake))
                return false;
            continue;
        }
        // Covers real errors and a send of zero bytes; the caller cannot tell how much arrived.
        return false;
    }
    return true;
}

enum class LineResult { Line, Closed, TooLong, TimedOut };

// One line (without its LF) of at most maxBytes bytes, LF included.
LineResult ReadLine(int fd, size_t maxBytes, SteadyClock::time_point deadline, std::string& line,
                    int wake = -1) {
    line.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            line.append(buffer, static_cast<size_t>(n));
            const size_t lf = line.find('\n');
            if (lf != std::string::npos) {
                // maxBytes counts the LF. With maxBytes 5, "abcd\n" is a Line "abcd" and "abcde\n"
                // is TooLong. Bytes after the LF are dropped, since each connection carries only
                // one line.
                if (lf + 1 > maxBytes)
                    return LineResult::TooLong;
                line.resize(lf);
                return LineResult::Line;
            }
            // Without an LF, a line already at maxBytes could only grow past the limit, so reading
            // stops here.
            if (line.size() >= maxBytes)
                return LineResult::TooLong;
            continue;
        }
        if (n == 0)
            return LineResult::Closed;
        if (errno == EINTR)
            continue;
        // Any other receive error is reported as Closed, like an orderly end.
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return LineResult::Closed;
        if (!WaitReady(fd, POLLIN, deadline, wake))
            return LineResult::TimedOut;
    }
}

bool PeerIsUs(int fd, pid_t* pid = nullptr) {
    ucred cred{};
    socklen_t size = sizeof cred;
    // SO_PEERCRED gives the credentials the peer had when it connected or listened; a short answer
    // is treated as not us.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred)
        return false;
    if (pid)
        *pid = cred.pid;
    // Compared with the effective uid, the same identity that owns the folder in FolderStatSafe.
    return cred.uid == geteuid();
}

}  // namespace

std::string UserRuntimeFolder() {
    // Only an absolute XDG_RUNTIME_DIR is used; an empty or relative one falls back to /tmp.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/')
        return std::string(runtime) + "/" + kFolderName;
    // Without a runtime folder: a folder of our own in /tmp (sticky: nobody else can move or
    // remove ours; one that somebody else made first is refused by the checks).
    return "/tmp/" + std::string(kFolderName) + "-" + std::to_string(geteuid());
}

bool PrivateFolderSafe(const std::string& folder, std::string* why) {
    const int fd = OpenFolder(folder, why);
    if (fd < 0)
        return false;
    struct stat st {};
    // fstat on the opened descriptor checks the very folder that was opened, even if the path is
    // replaced meanwhile.
    const bool safe = fstat(fd, &st) == 0 && FolderStatSafe(st, folder, why);
    close(fd);
    return safe;
}

bool EnsurePrivateFolder(const std::string& folder, std::string* why) {
    bool made = false;
    // EEXIST is not a failure: an existing folder is accepted only if it passes the same checks
    // below.
    if (mkdir(folder.c_str(), 0700) == 0) {
        made = true;
    } else if (errno != EEXIST) {
        if (why)
            *why = "cannot make " + folder + ": " + ErrnoText(errno);
        return false;
    }
    const int fd = OpenFolder(folder, why);
    if (fd < 0)
        return false;
    struct stat st {};
    bool safe = fstat(fd, &st) == 0;
    // Only a folder made here is given its mode (the umask may have taken bits away).
    if (safe && made && S_ISDIR(st.st_mode) && (st.st_mode & 07777) != 0700) {
        safe = fchmod(fd, 0700) == 0 && fstat(fd, &st) == 0;
    }
    safe = safe && FolderStatSafe(st, folder, why);
    close(fd);
    return safe;
}

std::string UserSocketPath(const std::string& folder) {
    return folder + "/" + kSocketName;
}

UserSocketServer::UserSocketServer(Handler handler, UserSocketLimits limits)
    : FHandler(std::move(handler)), FLimits(limits) {}

UserSocketServer::~UserSocketServer() {
    Stop();
}

UserSocketServer::StartResult UserSocketServer::Start(const std::string& folder, std::string* why) {
    // Releases everything from an earlier Start first, so calling Start twice does not leak the
    // thread or descriptors.
    Stop();
    // Each failure after this point calls Stop, which undoes whatever part of the lock, socket and
    // path was already set up.
    auto fail = [&](const std::string& reason) {
        if (why)
            *why = reason;
        Stop();
        return StartResult::Failed;
    };
    if (!EnsurePrivateFolder(folder, why)) {
        Stop();
        return StartResult::Failed;
    }
    const std::string lockPath = folder + "/" + kLockName;
    FLock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (FLock < 0)
        return fail("cannot open " + lockPath + ": " + ErrnoText(errno));
    // LOCK_NB makes a lock held elsewhere fail at once. The lock file itself stays on disk for the
    // next start.
    if (flock(FLock, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(FLock);
        FLock = -1;
        // EWOULDBLOCK means another open file description holds the lock: a live server, reported
        // as Taken and not as a failure.
        if (error == EWOULDBLOCK) {
            if (why)
                *why = "another agent of this user serves " + UserSocketPath(folder);
            return StartResult::Taken;
        }
        return fail("cannot lock " + lockPath + ": " + ErrnoText(error));
    }

    const std::string path = UserSocketPath(folder);
    sockaddr_un address{};
    if (!FillAddress(path, address))
        return fail(path + " is too long for a socket");
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        // We hold the lock, so whoever made this socket has gone: it is replaced.
        if (!S_ISSOCK(st.st_mode))
            return fail(path + " is not a socket; it was left as it is");
        if (unlink(path.c_str()) != 0)
            return fail("cannot remove the stale " + path + ": " + ErrnoText(errno));
    }
    FListen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (FListen < 0)
        return fail(std::string("no socket: ") + ErrnoText(errno));
    if (bind(FListen, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail("cannot bind " + path + ": " + ErrnoText(errno));
    // Set right after bind, so any later failure lets Stop consider removing the socket it made.
    FPath = path;
    // The folder keeps others out already; the socket's own mode says the same.
    if (chmod(path.c_str(), 0600) != 0 || lstat(path.c_str(), &st) != 0)
        return fail("cannot set the mode of " + path + ": " + ErrnoText(errno));
    // Device and inode identify this socket file, so that Stop removes this one and not a later
    // replacement.
    FDev = st.st_dev;
    FIno = st.st_ino;
    if (listen(FListen, 8) != 0)
        return fail("cannot listen on " + path + ": " + ErrnoText(errno));
    // The read end is polled by Run and passed as wake to every wait in Serve, so one byte from
    // Stop ends all of them.
    if (pipe2(FWake, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail(std::string("no pipe: ") + ErrnoText(errno));
    // Started last, because Run uses FListen and FWake, which must be ready before the thread
    // reads them.
    FThread = std::thread([this] { Run(); });
    return StartResult::Listening;
}

void UserSocketServer::Stop() {
    if (FThread.joinable()) {
        const char wake = 1;
        // Retried on EINTR so the byte really arrives; the thread is joined before any descriptor
        // it polls is closed.
        while (write(FWake[1], &wake, 1) < 0 && errno == EINTR) {
        }
        FThread.join();
    }
    if (FListen >= 0) {
        close(FListen);
        FListen = -1;
    }
    if (!FPath.empty()) {
        // Only our own socket goes: never one that another server has put there since.
        struct stat st {};
        if (lstat(FPath.c_str(), &st) == 0 && st.st_dev == FDev && st.st_ino == FIno)
            unlink(FPath.c_str());
        FPath.clear();
    }
    for (int& fd : FWake) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    // The lock is released last, so another server cannot take the folder while this socket is
    // still being removed.
    if (FLock >= 0) {
        close(FLock);  // releases the lock
        FLock = -1;
    }
}

void UserSocketServer::Run() {
    for (;;) {
        pollfd fds[2] = {{FListen, POLLIN, 0}, {FWake[0], POLLIN, 0}};
        // Waits with no timeout. Only the wake pipe or a poll error other than EINTR ends the
        // thread.
        const int n = poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents & POLLIN)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int client = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        // A failed accept is skipped; the loop polls again.
        if (client < 0)
            continue;
        // Another user's process gets nothing, not even a refusal.
        if (PeerIsUs(client))
            Serve(client);
        // Every accepted client is closed after at most one exchange, so each connection carries
        // one request.
        close(client);
    }
}

void UserSocketServer::Serve(int client) {
    // One deadline covers both reading the request and sending the reply.
    const auto deadline = SteadyClock::now() + FLimits.ioTimeout;
    std::string request;
    if (ReadLine(client, FLimits.maxRequest, deadline, request, FWake[0]) != LineResult::Line)
        return;
    // A trailing CR is dropped, so a client ending lines with CRLF sends the same request.
    if (!request.empty() && request.back() == '\r')
        request.pop_back();
    std::string reply = FHandler ? FHandler(request) : std::string();
    // A reply over the limit is not sent at all; the client sees the connection closed without a
    // reply.
    if (reply.size() + 1 > FLimits.maxReply)
        return;
    reply.push_back('\n');
    SendAll(client, reply, deadline, FWake[0]);
}

UserSocketReply AskUserSocket(const std::string& folder, const std::string& request,
                              std::chrono::milliseconds timeout, size_t maxReply) {
    UserSocketReply out;
    // The same capped deadline covers connecting, sending and reading.
    const auto deadline = SteadyClock::now() + std::min(timeout, kMaxClientTimeout);
    struct stat st {};
    // A missing folder or socket leaves status at its constructed value, with only detail set.
    if (lstat(folder.c_str(), &st) != 0) {
        out.detail = folder + " does not exist";
        return out;
    }
    if (!PrivateFolderSafe(folder, &out.detail)) {
        out.status = UserSocketReply::Status::UnsafeFolder;
        return out;
    }
    const std::string path = UserSocketPath(folder);
    if (lstat(path.c_str(), &st) != 0) {
        out.detail = path + " does not exist";
        return out;
    }
    if (!S_ISSOCK(st.st_mode)) {
        out.detail = path + " is not a socket";
        return out;
    }
    if (st.st_uid != geteuid()) {
        out.status = UserSocketReply::Status::NotOurs;
        out.detail = path + " belongs to uid " + std::to_string(st.st_uid);
        return out;
    }
    sockaddr_un address{};
    if (!FillAddress(path, address)) {
        out.detail = path + " is too long for a socket";
        return out;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        out.status = UserSocketReply::Status::NoAnswer;
        out.detail = std::string("no socket: ") + ErrnoText(errno);
        return out;
    }
    struct Closer {
        int fd;
        // Closes the socket on every return below.
        ~Closer() { close(fd); }
    } closer{fd};
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        // ECONNREFUSED or ENOENT means no process listens on the path, so the socket file was left
        // behind.
        if (error == ECONNREFUSED || error == ENOENT) {
            out.detail = path + " is left from an agent that has ended (nobody listens)";
        } else if (error == EACCES || error == EPERM) {
            out.status = UserSocketReply::Status::NotOurs;
            out.detail = path + ": " + ErrnoText(error);
        } else {
            // EAGAIN: the server's queue is full.
            out.status = UserSocketReply::Status::NoAnswer;
            out.detail = path + ": " + ErrnoText(error);
        }
        return out;
    }
    // Also fills serverPid. The socket file's owner was checked above; this checks the process
    // actually listening.
    if (!PeerIsUs(fd, &out.serverPid)) {
        out.status = UserSocketReply::Status::NotOurs;
        out.detail = "the process listening on " + path + " is another user's";
        return out;
    }
    // Every failure from here on is NoAnswer; only a full line changes it to Answered.
    out.status = UserSocketReply::Status::NoAnswer;
    if (!SendAll(fd, request + "\n", deadline)) {
        out.detail = "the request could not be sent to " + path;
        return out;
    }
    std::string line;
    switch (ReadLine(fd, maxReply, deadline, line)) {
        case LineResult::Line:
            out.status = UserSocketReply::Status::Answered;
            out.reply = std::move(line);
            break;
        case LineResult::Closed:
            out.detail = "the agent closed the connection without a reply";
            break;
        case LineResult::TooLong:
            out.detail = "the reply was longer than " + std::to_string(maxReply) + " bytes";
            break;
        case LineResult::TimedOut:
            // Reports the capped timeout that was really used, not the one asked for.
            out.detail = "no reply within " +
                         std::to_string(std::min(timeout, kMaxClientTimeout).count()) + " ms";
            break;
    }
    return out;
}

}  // namespace varolan
