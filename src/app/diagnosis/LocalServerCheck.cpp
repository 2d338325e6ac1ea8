/*
 * Decides the local-server check from whether an agent runs and which port it reports. With an
 * agent, a port of zero or less fails; otherwise its server gets one GET of the status page, and
 * the answer decides PASS or FAIL. The configured port is probed only when the agent is not on it.
 * Without an agent, the configured port is bind-tested and, if taken, the following ports are
 * tried as the agent would try them. A taken port's holder is looked up in /proc: socket inodes
 * from the TCP tables, then each process's descriptors, all bounded by the shared deadline.
 */
#include "app/diagnosis/LocalServerCheck.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "bridge/LocalWebBridge.h"

namespace varolan {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The longest the request to the agent's status page may take.
constexpr std::chrono::milliseconds kRequestTimeout{3000};

// /proc/net/tcp writes each 32-bit word of an address in host order, as hex.
bool CollidesWithLoopback(const std::string& address) {
    // Listeners on any address not in this set are not counted as holding the port.
    static const std::set<std::string> kColliding = {
        "0100007F",                          // 127.0.0.1
        "00000000",                          // 0.0.0.0
        "00000000000000000000000000000000",  // [::], dual stack
        "0000000000000000FFFF00000100007F",  // [::ffff:127.0.0.1]
    };
    return kColliding.count(address) > 0;
}

// The inodes (and owners) of listening sockets on port that 127.0.0.1 would collide with.
std::vector<std::pair<std::string, long long>> ListeningSockets(int port) {
    std::vector<std::pair<std::string, long long>> found;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            // The ten fields are read by position, and a line with fewer is skipped. The second
            // field holds the local address as hex address, colon, hex port.
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >>
                  uid >> timeout >> inode))
                continue;
            const size_t colon = local.find(':');
            if (state != "0A" || colon == std::string::npos)  // 0A: LISTEN
                continue;
            // The port is hex: port 8080 appears as 1F90.
            if (std::stoi(local.substr(colon + 1), nullptr, 16) != port)
                continue;
            if (!CollidesWithLoopback(local.substr(0, colon)))
                continue;
            found.emplace_back(inode, std::stoll(uid));
        }
    }
    return found;
}

std::string ProgramName(const std::string& pidDir) {
    std::error_code error;
    // Only the file name of the binary's path is kept. When the exe link cannot be read, comm
    // gives the name instead, and the result is empty if both fail.
    const std::filesystem::path exe = std::filesystem::read_symlink(pidDir + "/exe", error);
    if (!error)
        return exe.filename().string();
    std::ifstream comm(pidDir + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

std::string Loopback(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

// The configured port probed; the facts say what was found, the text names the holder.
struct Probe {
    bool taken = false;
    std::string holder;  // "nginx (pid 123)", or "another program"
};

// Records configured-port-taken in every case, and holder facts only when the port is taken. The
// holder stays "another program" unless a process is found. It becomes a uid text only when the
// socket belongs to a different user and no process was found.
Probe ProbeConfigured(int port, SteadyClock::time_point deadline, DiagnosisCheck& check) {
    Probe probe;
    probe.taken = LoopbackPortTaken(port);
    check.facts["configured-port-taken"] = probe.taken;
    if (!probe.taken)
        return probe;
    probe.holder = "another program";
    if (std::optional<PortHolder> holder = FindPortHolder(port, deadline)) {
        check.facts["holder-uid"] = holder->uid;
        if (holder->pid > 0) {
            check.facts["holder-pid"] = holder->pid;
            check.facts["holder-name"] = holder->name;
            probe.holder = holder->name + " (pid " + std::to_string(holder->pid) + ")";
        } else if (holder->uid >= 0 && holder->uid != static_cast<long long>(geteuid())) {
            probe.holder = "a program of uid " + std::to_string(holder->uid);
        }
    }
    return probe;
}

// One GET of the status page of the agent's server: its status, or the error.
DiagnosisCheck AskAgentServer(DiagnosisCheck check, int port, SteadyClock::time_point deadline,
                              const std::string& passCode, const std::string& passCause,
                              const std::string& passNext) {
    // The request gets at most kRequestTimeout, less if the deadline is closer, and never below 1
    // ms. With 1200 ms left, all three time-outs are 1200 ms.
    const auto left =
        std::min(kRequestTimeout, std::max(std::chrono::milliseconds(1),
                                           std::chrono::duration_cast<std::chrono::milliseconds>(
                                               deadline - SteadyClock::now())));
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(left);
    client.set_read_timeout(left);
    client.set_write_timeout(left);
    client.set_keep_alive(false);
    // A connection error or time-out and a non-200 status both fail; only a 200 takes the caller's
    // passing code, cause and next step.
    httplib::Result result = client.Get("/cardmanager.html");
    if (!result) {
        check.facts["error"] = httplib::to_string(result.error());
        return WithVerdict(check, CheckVerdict::Fail, "no-answer",
                           "the agent's local server on " + Loopback(port) + " does not answer (" +
                               httplib::to_string(result.error()) + ")",
                           "End VarolanCard Utility and start it again.");
    }
    check.facts["http-status"] = result->status;
    if (result->status != 200) {
        return WithVerdict(check, CheckVerdict::Fail, "bad-status",
                           "the agent's local server on " + Loopback(port) + " answered " +
                               std::to_string(result->status) + " for its status page",
                           "End VarolanCard Utility and start it again.");
    }
    return WithVerdict(check, CheckVerdict::Pass, passCode, passCause, passNext);
}

}  // namespace

bool LoopbackPortTaken(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int on = 1;
    // SO_REUSEADDR matches the agent's bind, so a port left only in TIME_WAIT counts as free.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Only EADDRINUSE means taken; any other bind failure, like a failed socket call above,
    // reports the port as free.
    const bool taken = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
                       errno == EADDRINUSE;
    close(fd);
    return taken;
}

std::optional<PortHolder> FindPortHolder(int port, SteadyClock::time_point deadline) {
    const auto sockets = ListeningSockets(port);
    if (sockets.empty())
        return std::nullopt;
    PortHolder holder;
    // The first matching socket's uid is kept even when no process is found, so the caller can
    // still compare it with its own.
    holder.uid = sockets.front().second;
    std::set<std::string> links;
    for (const auto& [inode, uid] : sockets)
        links.insert("socket:[" + inode + "]");
    DIR* proc = opendir("/proc");
    if (!proc)
        return holder;
    while (dirent* entry = readdir(proc)) {
        // Checked once per /proc entry; a scan cut short returns the holder with pid 0.
        if (SteadyClock::now() >= deadline)
            break;
        const std::string pid = entry->d_name;
        // Only all-digit names are process directories; this skips ".", ".." and "self".
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(),
                                        [](unsigned char c) { return c >= '0' && c <= '9'; }))
            continue;
        const std::string pidDir = "/proc/" + pid;
        DIR* fds = opendir((pidDir + "/fd").c_str());
        if (!fds)
            continue;  // another user's process
        bool found = false;
        while (dirent* fd = readdir(fds)) {
            char target[64];
            const std::string link = pidDir + "/fd/" + fd->d_name;
            // readlink adds no terminating zero, so the target is built from the returned length.
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            if (links.count(std::string(target, static_cast<size_t>(n)))) {
                found = true;
                break;
            }
        }
        closedir(fds);
        // The first process holding any matching socket is named; others sharing it are not looked
        // for.
        if (found) {
            holder.pid = std::stoll(pid);
            holder.name = ProgramName(pidDir);
            break;
        }
    }
    closedir(proc);
    return holder;
}

DiagnosisCheck CheckLocalServer(int configuredPort, const RunningAgentInfo& agent,
                                SteadyClock::time_point deadline) {
    DiagnosisCheck check;
    check.key = "local-server";
    check.title = "Local server";
    check.facts["configured-port"] = configuredPort;
    // A late check reports SKIP "no-time" before touching any socket.
    if (SteadyClock::now() >= deadline) {
        return WithVerdict(check, CheckVerdict::Skip, "no-time",
                           "not checked: the diagnosis ran out of time", "");
    }
    const std::string freeIt =
        "Nothing needs doing while the web application works; "
        "otherwise end that program or set ServerPort to a free port.";

    if (agent.running) {
        // The configured port is still probed so the cause can name its holder.
        if (agent.port <= 0) {
            const Probe probe = ProbeConfigured(configuredPort, deadline, check);
            return WithVerdict(
                check, CheckVerdict::Fail, "not-listening",
                "the running agent has no local server" +
                    (probe.taken ? "; " + Loopback(configuredPort) + " is taken by " + probe.holder
                                 : std::string()),
                "End the program that holds the port (or set ServerPort to a free "
                "port) and start VarolanCard Utility again.");
        }
        check.facts["agent-port"] = agent.port;
        if (agent.port == configuredPort) {
            return AskAgentServer(check, agent.port, deadline, "ok",
                                  "the agent's local server answers on " + Loopback(agent.port),
                                  "");
        }
        // Whether the configured port is taken now picks "port-taken" or "ok", but both still need
        // the agent's server to answer.
        const Probe probe = ProbeConfigured(configuredPort, deadline, check);
        if (probe.taken) {
            return AskAgentServer(check, agent.port, deadline, "port-taken",
                                  Loopback(configuredPort) + " is taken by " + probe.holder +
                                      "; the agent's local server answers on " +
                                      Loopback(agent.port),
                                  freeIt);
        }
        return AskAgentServer(check, agent.port, deadline, "ok",
                              "the agent's local server answers on " + Loopback(agent.port) + " (" +
                                  Loopback(configuredPort) +
                                  " was taken when it started and is free now)",
                              "");
    }

    const Probe probe = ProbeConfigured(configuredPort, deadline, check);
    if (!probe.taken) {
        check.facts["would-take-port"] = configuredPort;
        return WithVerdict(check, CheckVerdict::Pass, "ok",
                           Loopback(configuredPort) + " is free: the agent will listen there", "");
    }
    // The agent's own search: upwards from the configured port.
    const int last = std::min(configuredPort + LocalWebBridge::kPortSearchSpan - 1, 65535);
    for (int port = configuredPort + 1; port <= last; ++port) {
        if (!LoopbackPortTaken(port)) {
            check.facts["would-take-port"] = port;
            // A taken configured port is still a PASS when a later port is free, since the agent
            // would move there.
            return WithVerdict(check, CheckVerdict::Pass, "port-taken",
                               Loopback(configuredPort) + " is taken by " + probe.holder +
                                   "; the agent will listen on " + Loopback(port),
                               freeIt);
        }
    }
    // Reached only when every port of the search, the configured one included, refused the bind.
    return WithVerdict(check, CheckVerdict::Fail, "no-free-port",
                       "no port from " + Loopback(configuredPort) + " to " + std::to_string(last) +
                           " is free (" + Loopback(configuredPort) + " is taken by " +
                           probe.holder + ")",
                       "End the program that holds the port or set ServerPort to a free port.");
}

}  // namespace varolan
