#include "support/HeadlessChromium.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "common/WriteAll.h"
#include "support/ExecArgs.h"
#include "support/Polling.h"

extern char** environ;

namespace varolan::test {

namespace {

constexpr const char kChromium[] = "/usr/bin/chromium";

}  // namespace

HeadlessChromium::HeadlessChromium(std::vector<std::string> extraArgs)
    : FExtraArgs(std::move(extraArgs)) {
    if (!Start())
        Close();
}

HeadlessChromium::~HeadlessChromium() {
    Close();
}

bool HeadlessChromium::Start() {
    // A browser that dies must fail the test, not end it with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> args = {kChromium,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--no-first-run",
                                     "--user-data-dir=" + FProfile.file("profile"),
                                     "--remote-debugging-pipe",
                                     "about:blank"};
    if (::geteuid() == 0)
        args.insert(args.begin() + 1, "--no-sandbox");
    args.insert(args.end() - 1, FExtraArgs.begin(), FExtraArgs.end());
    // The profile folder is HOME too, so nothing of the real user's is read or written.
    std::vector<std::string> env = {"HOME=" + FProfile.path()};
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "HOME=", 5) != 0)
            env.emplace_back(*e);
    }
    // Everything the child needs is made before fork: between fork and exec the child may
    // only make async-signal-safe calls (the test's server threads hold locks).
    std::vector<char*> argv = ExecArray(args), envp = ExecArray(env);

    int toBrowser[2], fromBrowser[2];
    if (::pipe2(toBrowser, O_CLOEXEC) != 0) {
        FError = "pipe failed";
        return false;
    }
    if (::pipe2(fromBrowser, O_CLOEXEC) != 0) {
        ::close(toBrowser[0]);
        ::close(toBrowser[1]);
        FError = "pipe failed";
        return false;
    }
    const std::string logPath = FProfile.file("chromium.log");
    int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    FPid = ::fork();
    if (FPid == 0) {
        // Its own process group, so the renderers it starts end with it; and it ends with the
        // test even when the test dies without closing it.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (devNull >= 0)
            ::dup2(devNull, 0);
        if (log >= 0) {
            ::dup2(log, 1);
            ::dup2(log, 2);
        }
        // The protocol's pipes are fds 3 (commands in) and 4 (answers out); moved above them
        // first, since either end may already be 3 or 4.
        int in = ::fcntl(toBrowser[0], F_DUPFD, 10);
        int out = ::fcntl(fromBrowser[1], F_DUPFD, 10);
        ::dup2(in, 3);
        ::dup2(out, 4);
        ::close(in);
        ::close(out);
        ::execve(kChromium, argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(toBrowser[0]);
    ::close(fromBrowser[1]);
    if (log >= 0)
        ::close(log);
    if (devNull >= 0)
        ::close(devNull);
    FToBrowser = toBrowser[1];
    FFromBrowser = fromBrowser[0];
    if (FPid < 0) {
        FError = std::string("fork failed: ") + std::strerror(errno);
        return false;
    }

    nlohmann::json target = Call("Target.createTarget", {{"url", "about:blank"}}, false);
    if (target.is_null() || !target.contains("targetId"))
        return false;
    nlohmann::json attached =
        Call("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}}, false);
    if (attached.is_null() || !attached.contains("sessionId"))
        return false;
    FSession = attached["sessionId"].get<std::string>();
    return true;
}

nlohmann::json HeadlessChromium::Call(const std::string& method, const nlohmann::json& params,
                                      bool inPage, std::chrono::milliseconds timeout) {
    if (FToBrowser < 0 || FFromBrowser < 0)
        return nullptr;
    const int id = FNextId++;
    nlohmann::json message = {{"id", id}, {"method", method}, {"params", params}};
    if (inPage)
        message["sessionId"] = FSession;
    if (!WriteAll(FToBrowser, message.dump() + '\0')) {
        FError = method + ": the browser closed its pipe";
        return nullptr;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Whole messages end with a NUL; events (no id) and older answers are skipped.
        size_t end;
        while ((end = FReceived.find('\0')) != std::string::npos) {
            nlohmann::json answer = nlohmann::json::parse(FReceived.substr(0, end), nullptr, false);
            FReceived.erase(0, end + 1);
            if (answer.is_discarded() || !answer.contains("id") || answer["id"] != id)
                continue;
            if (answer.contains("result"))
                return answer["result"];
            FError = method + ": " + answer.value("error", nlohmann::json::object()).dump();
            return nullptr;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            FError = method + ": no answer in time";
            return nullptr;
        }
        pollfd p{FFromBrowser, POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            continue;
        char buffer[65536];
        ssize_t got = ::read(FFromBrowser, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            FError = method + ": the browser closed its pipe";
            return nullptr;
        }
        FReceived.append(buffer, static_cast<size_t>(got));
    }
}

bool HeadlessChromium::Open(const std::string& url) {
    nlohmann::json result = Call("Page.navigate", {{"url", url}});
    if (result.is_null())
        return false;
    if (result.contains("errorText")) {
        FError = "Page.navigate: " + result["errorText"].get<std::string>();
        return false;
    }
    return true;
}

nlohmann::json HeadlessChromium::Evaluate(const std::string& expression) {
    nlohmann::json result =
        Call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}});
    if (result.is_null() || result.contains("exceptionDetails") || !result.contains("result"))
        return nullptr;
    return result["result"].value("value", nlohmann::json());
}

std::vector<std::string> HeadlessChromium::SameProcessFrames() {
    return {"--disable-site-isolation-trials",
            "--disable-features=IsolateOrigins,site-per-process"};
}

namespace {

// The id of the first frame in a frame tree whose address begins with prefix.
std::string FindFrame(const nlohmann::json& tree, const std::string& prefix) {
    const nlohmann::json& frame = tree.value("frame", nlohmann::json::object());
    if (frame.value("url", std::string()).rfind(prefix, 0) == 0)
        return frame.value("id", std::string());
    for (const nlohmann::json& child : tree.value("childFrames", nlohmann::json::array())) {
        std::string id = FindFrame(child, prefix);
        if (!id.empty())
            return id;
    }
    return {};
}

}  // namespace

nlohmann::json HeadlessChromium::EvaluateInFrame(const std::string& urlPrefix,
                                                 const std::string& expression) {
    nlohmann::json tree = Call("Page.getFrameTree", nlohmann::json::object());
    if (tree.is_null())
        return nullptr;
    const std::string frameId = FindFrame(tree.value("frameTree", nlohmann::json()), urlPrefix);
    if (frameId.empty())
        return nullptr;
    // One isolated world per frame, made once: a new world on every call would pile up in
    // the renderer for as long as the frame lives.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (frameId != FWorldFrame || FWorldContext < 0) {
            nlohmann::json world = Call("Page.createIsolatedWorld", {{"frameId", frameId}});
            if (world.is_null() || !world.contains("executionContextId"))
                return nullptr;
            FWorldFrame = frameId;
            FWorldContext = world["executionContextId"].get<int>();
        }
        nlohmann::json result = Call(
            "Runtime.evaluate",
            {{"expression", expression}, {"contextId", FWorldContext}, {"returnByValue", true}});
        if (!result.is_null() && !result.contains("exceptionDetails") && result.contains("result"))
            return result["result"].value("value", nlohmann::json());
        if (!result.is_null())
            return nullptr;  // the expression threw
        // The frame was loaded again since: its world went with the old document.
        FWorldContext = -1;
    }
    return nullptr;
}

std::string HeadlessChromium::LogTail() const {
    const std::string all = ReadFile(FProfile.file("chromium.log"));
    return all.size() > 3000 ? all.substr(all.size() - 3000) : all;
}

void HeadlessChromium::Close() {
    if (FPid > 0 && !FSession.empty())
        Call("Browser.close", nlohmann::json::object(), false, std::chrono::seconds(5));
    if (FToBrowser >= 0)
        ::close(FToBrowser);
    if (FFromBrowser >= 0)
        ::close(FFromBrowser);
    FToBrowser = FFromBrowser = -1;
    FSession.clear();
    if (FPid <= 0)
        return;
    // Closed pipes end the browser too; wait for that, without reaping, so that the process
    // group still exists for the helpers that may outlive it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, FPid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == FPid)
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-FPid, SIGKILL);
    int status = 0;
    ::waitpid(FPid, &status, 0);
    FPid = -1;
}

}  // namespace varolan::test
