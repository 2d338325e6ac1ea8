#pragma once
// A channel that only the same user can open: a Unix socket in a private folder of the user's
// runtime folder. The folder must be a real folder (never a link) owned by us with mode 0700;
// the server hands a connection to its handler only when the peer's uid (SO_PEERCRED) is our
// effective uid, and closes any other without a byte. One request line, one reply line, both
// bounded, with a time-out, so a silent or flooding client cannot hold the server. Every
// descriptor is close-on-exec.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

namespace varolan {

// $XDG_RUNTIME_DIR/varolancard-utility, or /tmp/varolancard-utility-<euid> when the runtime
// folder is not set. Only the name: nothing is created or checked.
std::string UserRuntimeFolder();

// The folder is a real folder (not a link), owned by our effective uid, mode 0700. False with
// the reason in *why otherwise (also when it does not exist).
bool PrivateFolderSafe(const std::string& folder, std::string* why);
// Creates the folder (mode 0700, its parents as they are) when it is absent, then checks it as
// above. An existing folder is never changed: a wrong one is refused, not repaired.
bool EnsurePrivateFolder(const std::string& folder, std::string* why);

// The agent's socket in the folder.
std::string UserSocketPath(const std::string& folder);

struct UserSocketLimits {
    size_t maxRequest = 256;                    // one request line, its LF included
    size_t maxReply = 1024 * 1024;              // one reply line
    std::chrono::milliseconds ioTimeout{1000};  // the whole exchange with one client
};

class UserSocketServer {
  public:
    // Runs on the server's thread for each request line of our own user (without its LF); the
    // reply's line ends are the handler's business (one line is expected).
    using Handler = std::function<std::string(const std::string& request)>;

    enum class StartResult {
        Listening,  // serving
        Taken,      // another live server of ours holds the folder's socket: left alone
        Failed,     // the folder is not safe, or the socket could not be made (see why)
    };

    explicit UserSocketServer(Handler handler, UserSocketLimits limits = {});
    // Stops and joins the thread.
    ~UserSocketServer();
    UserSocketServer(const UserSocketServer&) = delete;
    UserSocketServer& operator=(const UserSocketServer&) = delete;

    // Makes the folder when absent, takes the folder's lock (a live server of ours keeps it),
    // replaces a stale socket file and serves on a thread of its own.
    StartResult Start(const std::string& folder, std::string* why);
    // Stops serving, joins the thread and removes the socket file when it is still ours.
    // Safe to call twice and without Start.
    void Stop();
    bool listening() const { return FThread.joinable(); }
    const std::string& path() const { return FPath; }

  private:
    void Run();
    void Serve(int client);

    Handler FHandler;
    UserSocketLimits FLimits;
    std::string FPath;
    int FListen = -1;
    int FLock = -1;
    int FWake[2] = {-1, -1};
    dev_t FDev = 0;
    ino_t FIno = 0;
    std::thread FThread;
};

// The outcome of one request to the channel.
struct UserSocketReply {
    enum class Status {
        Answered,      // reply holds the reply line (without its LF)
        NoServer,      // no folder, no socket file, or a stale one nobody listens on
        UnsafeFolder,  // the folder is not ours, is a link or has the wrong mode
        NotOurs,       // the socket file or the process listening on it is another user's
        NoAnswer,      // connected, but no whole reply came within the time-out
    };
    Status status = Status::NoServer;
    std::string reply;
    std::string detail;   // what was found, for people
    pid_t serverPid = 0;  // the listening process (SO_PEERCRED), when connected
};

// One request line to the socket of the folder, with a whole time-out (at most 2 s).
UserSocketReply AskUserSocket(const std::string& folder, const std::string& request,
                              std::chrono::milliseconds timeout, size_t maxReply = 1024 * 1024);

}  // namespace varolan
