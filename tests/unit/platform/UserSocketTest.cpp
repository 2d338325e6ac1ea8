// The same-user channel: the private folder's checks, the peer check against a client of
// another uid, a stale socket replaced and a live one kept, bounded requests and time-outs,
// and close-on-exec descriptors.
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "platform/UserSocket.h"
#include "support/TempDir.h"

namespace varolan::test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Status = UserSocketReply::Status;

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A Unix socket bound at path and connected to nothing.
int RawConnect(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

class UserSocketTest : public ::testing::Test {
  protected:
    std::string Folder() const { return dir.file("channel"); }
    // A server in Folder() that echoes "you said <request>" and counts its requests.
    std::unique_ptr<UserSocketServer> Server(UserSocketLimits limits = {}) {
        return std::make_unique<UserSocketServer>(
            [this](const std::string& request) {
                ++requests;
                return "you said " + request;
            },
            limits);
    }
    UserSocketReply Ask(const std::string& request = "hello") {
        return AskUserSocket(Folder(), request, 1000ms);
    }

    TempDir dir;
    std::atomic<int> requests{0};
};

}  // namespace

TEST(UserRuntimeFolderTest, TheRuntimeFolderOrAPrivateOneInTmp) {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = old ? old : "";
    setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
    EXPECT_EQ(UserRuntimeFolder(), "/run/user/1234/varolancard-utility");
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(UserRuntimeFolder(), "/tmp/varolancard-utility-" + std::to_string(geteuid()));
    setenv("XDG_RUNTIME_DIR", "relative/dir", 1);  // not a usable runtime folder
    EXPECT_EQ(UserRuntimeFolder(), "/tmp/varolancard-utility-" + std::to_string(geteuid()));
    if (old)
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(UserSocketTest, AMissingFolderIsMadePrivate) {
    const mode_t oldMask = umask(0);  // the mode must not depend on the umask
    std::string why;
    EXPECT_TRUE(EnsurePrivateFolder(Folder(), &why)) << why;
    umask(oldMask);
    EXPECT_TRUE(fs::is_directory(Folder()));
    EXPECT_EQ(ModeOf(Folder()), 0700u);
    EXPECT_TRUE(PrivateFolderSafe(Folder(), &why)) << why;
    // Once more: it exists and is kept.
    EXPECT_TRUE(EnsurePrivateFolder(Folder(), &why)) << why;
}

TEST_F(UserSocketTest, AFolderThatIsNotOursAloneIsRefusedAndLeftAsItIs) {
    struct Case {
        const char* name;
        std::function<void(const std::string& folder)> make;
        const char* reason;
    };
    const std::string target = dir.file("elsewhere");
    fs::create_directory(target);
    fs::permissions(target, fs::perms::owner_all, fs::perm_options::replace);
    const std::vector<Case> cases = {
        {"a link to a private folder",
         [&](const std::string& f) { fs::create_directory_symlink(target, f); }, "is a link"},
        {"a folder others can read",
         [](const std::string& f) {
             fs::create_directory(f);
             fs::permissions(f,
                             fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec,
                             fs::perm_options::replace);
         },
         "has mode 0755"},
        {"a file", [](const std::string& f) { std::ofstream(f) << "x"; }, "is not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Folder());
        c.make(Folder());
        std::string why;
        EXPECT_FALSE(PrivateFolderSafe(Folder(), &why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        why.clear();
        EXPECT_FALSE(EnsurePrivateFolder(Folder(), &why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;

        auto server = Server();
        EXPECT_EQ(server->Start(Folder(), &why), UserSocketServer::StartResult::Failed);
        EXPECT_FALSE(server->listening());
        // Nothing was made through the link, and nothing was repaired.
        EXPECT_FALSE(fs::exists(target + "/agent.sock"));
        EXPECT_FALSE(fs::exists(target + "/agent.lock"));
        EXPECT_EQ(Ask().status, Status::UnsafeFolder);
    }
    EXPECT_EQ(ModeOf(target), 0700u);
}

TEST_F(UserSocketTest, AFolderOfAnotherOwnerIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "making a folder of another owner needs root";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    fs::create_directory(Folder());
    fs::permissions(Folder(), fs::perms::owner_all, fs::perm_options::replace);
    ASSERT_EQ(chown(Folder().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    std::string why;
    EXPECT_FALSE(EnsurePrivateFolder(Folder(), &why));
    EXPECT_NE(why.find("belongs to uid " + std::to_string(nobody->pw_uid)), std::string::npos)
        << why;
    auto server = Server();
    EXPECT_EQ(server->Start(Folder(), &why), UserSocketServer::StartResult::Failed);
    EXPECT_EQ(Ask().status, Status::UnsafeFolder);
}

TEST_F(UserSocketTest, OneRequestLineOneReplyAndTheSocketGoesAtStop) {
    EXPECT_EQ(Ask().status, Status::NoServer);  // no folder yet
    auto server = Server();
    std::string why;
    ASSERT_EQ(server->Start(Folder(), &why), UserSocketServer::StartResult::Listening) << why;
    EXPECT_EQ(ModeOf(server->path()), 0600u);
    const UserSocketReply reply = Ask("status");
    ASSERT_EQ(reply.status, Status::Answered) << reply.detail;
    EXPECT_EQ(reply.reply, "you said status");
    EXPECT_EQ(reply.serverPid, getpid());
    EXPECT_EQ(Ask("again").reply, "you said again");

    server->Stop();
    EXPECT_FALSE(fs::exists(Folder() + "/agent.sock"));
    EXPECT_EQ(Ask().status, Status::NoServer);
    server->Stop();  // twice is harmless
}

TEST_F(UserSocketTest, AClientOfAnotherUserGetsNotAByte) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a client of another uid needs root";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    auto server = Server();
    std::string why;
    ASSERT_EQ(server->Start(Folder(), &why), UserSocketServer::StartResult::Listening) << why;
    // The folder's and the socket's modes keep other users out first; opened up here so that
    // the peer check is what stands.
    ASSERT_EQ(chmod(Folder().c_str(), 0711), 0);
    ASSERT_EQ(chmod(server->path().c_str(), 0666), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);  // the test's own folder under /tmp

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        if (setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
            setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0)
            _exit(10);
        const int fd = RawConnect(server->path());
        if (fd < 0)
            _exit(11);
        const char request[] = "status\n";
        // The server may have closed already: no SIGPIPE for that.
        if (send(fd, request, sizeof request - 1, MSG_NOSIGNAL) < 0) {
            // Closed before the request went: nothing was given either.
        }
        char byte;
        const ssize_t n = read(fd, &byte, 1);
        // Closed with our request unread: an end of file or a reset, never a byte.
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            _exit(0);
        _exit(n > 0 ? 12 : 13);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 0: connected, and closed without a byte (10 no uid change, 11 no connection, 12 bytes
    // received, 13 a read error).
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(requests.load(), 0);
    // Our own user is still served (in the private folder again).
    ASSERT_EQ(chmod(Folder().c_str(), 0700), 0);
    EXPECT_EQ(Ask().status, Status::Answered);
    EXPECT_EQ(requests.load(), 1);
}

TEST_F(UserSocketTest, AStaleSocketIsReplacedAndALiveOneKept) {
    // A socket left by a server that ended without removing it.
    fs::create_directory(Folder());
    fs::permissions(Folder(), fs::perms::owner_all, fs::perm_options::replace);
    const std::string path = UserSocketPath(Folder());
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        close(fd);
    }
    UserSocketReply stale = Ask();
    EXPECT_EQ(stale.status, Status::NoServer);
    EXPECT_NE(stale.detail.find("nobody listens"), std::string::npos) << stale.detail;

    auto first = Server();
    std::string why;
    ASSERT_EQ(first->Start(Folder(), &why), UserSocketServer::StartResult::Listening) << why;
    EXPECT_EQ(Ask().status, Status::Answered);

    // A second server of the same user leaves the live one alone, also when it goes.
    auto second = std::make_unique<UserSocketServer>([](const std::string&) { return "second"; });
    EXPECT_EQ(second->Start(Folder(), &why), UserSocketServer::StartResult::Taken);
    EXPECT_NE(why.find("another agent"), std::string::npos) << why;
    EXPECT_EQ(Ask().reply, "you said hello");
    second.reset();
    EXPECT_EQ(Ask().reply, "you said hello");

    // Once the first has gone, the next one serves.
    first.reset();
    second = std::make_unique<UserSocketServer>([](const std::string&) { return "second"; });
    ASSERT_EQ(second->Start(Folder(), &why), UserSocketServer::StartResult::Listening) << why;
    EXPECT_EQ(Ask().reply, "second");
}

TEST_F(UserSocketTest, SomethingElseInThePlaceOfTheSocketIsNotRemoved) {
    fs::create_directory(Folder());
    fs::permissions(Folder(), fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(UserSocketPath(Folder())) << "not a socket";
    auto server = Server();
    std::string why;
    EXPECT_EQ(server->Start(Folder(), &why), UserSocketServer::StartResult::Failed);
    EXPECT_NE(why.find("not a socket"), std::string::npos) << why;
    EXPECT_TRUE(fs::is_regular_file(UserSocketPath(Folder())));
    EXPECT_EQ(Ask().status, Status::NoServer);
}

TEST_F(UserSocketTest, ASilentOrFloodingClientDoesNotHoldTheServer) {
    UserSocketLimits limits;
    limits.ioTimeout = 200ms;
    limits.maxRequest = 64;
    auto server = Server(limits);
    std::string why;
    ASSERT_EQ(server->Start(Folder(), &why), UserSocketServer::StartResult::Listening) << why;

    // A client that connects and says nothing is dropped after the time-out; the next one is
    // answered.
    const int silent = RawConnect(server->path());
    ASSERT_GE(silent, 0);
    const auto started = std::chrono::steady_clock::now();
    const UserSocketReply reply = Ask();
    EXPECT_EQ(reply.status, Status::Answered) << reply.detail;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 900ms);
    char byte;
    EXPECT_EQ(read(silent, &byte, 1), 0);  // closed without a reply
    close(silent);

    // A request line over the limit gets no reply and reaches no handler.
    const int before = requests.load();
    const UserSocketReply flood = Ask(std::string(100, 'x'));
    EXPECT_EQ(flood.status, Status::NoAnswer);
    EXPECT_EQ(requests.load(), before);

    // A server that never replies: the client gives up at its time-out.
    fs::create_directory(dir.file("mute"));
    fs::permissions(dir.file("mute"), fs::perms::owner_all, fs::perm_options::replace);
    const int mute = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string mutePath = UserSocketPath(dir.file("mute"));
    std::strncpy(address.sun_path, mutePath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(mute, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(mute, 4), 0);
    const auto asked = std::chrono::steady_clock::now();
    const UserSocketReply none = AskUserSocket(dir.file("mute"), "status", 300ms);
    const auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_EQ(none.status, Status::NoAnswer);
    EXPECT_NE(none.detail.find("no reply within 300 ms"), std::string::npos) << none.detail;
    EXPECT_GE(took, 290ms);
    EXPECT_LT(took, 1000ms);
    // And never longer than 2 s, whatever it is asked for.
    const auto capped = std::chrono::steady_clock::now();
    EXPECT_EQ(AskUserSocket(dir.file("mute"), "status", 10s).status, Status::NoAnswer);
    EXPECT_LT(std::chrono::steady_clock::now() - capped, 2500ms);
    close(mute);
}

TEST_F(UserSocketTest, EveryDescriptorIsCloseOnExec) {
    // What each descriptor is open on; the server's are sockets, pipes and its lock file.
    const auto openFds = [] {
        std::map<int, std::string> fds;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            const fs::path target = fs::read_symlink(entry.path(), error);
            if (!error)
                fds[std::stoi(entry.path().filename().string())] = target.string();
        }
        return fds;
    };
    const std::map<int, std::string> before = openFds();
    auto server = Server();
    std::string why;
    ASSERT_EQ(server->Start(Folder(), &why), UserSocketServer::StartResult::Listening) << why;
    int checked = 0;
    for (const auto& [fd, target] : openFds()) {
        auto old = before.find(fd);
        if (old != before.end() && old->second == target)
            continue;
        const bool ours = target.rfind("socket:", 0) == 0 || target.rfind("pipe:", 0) == 0 ||
                          target == Folder() + "/agent.lock";
        const int flags = fcntl(fd, F_GETFD);
        if (!ours || flags < 0)
            continue;
        EXPECT_TRUE(flags & FD_CLOEXEC) << "descriptor " << fd << " on " << target;
        ++checked;
    }
    // The listening socket, the lock and the wake-up pipe's two ends.
    EXPECT_EQ(checked, 4);
}

}  // namespace varolan::test
