#include "app/diagnosis/RunningAgentCheck.h"

#include "app/AgentChannel.h"
#include "platform/UserSocket.h"

namespace varolan {

namespace {

using SteadyClock = std::chrono::steady_clock;

// At most this long for the agent's reply (the channel's client caps it at 2 s as well).
constexpr std::chrono::milliseconds kAskTimeout{2000};

// The agent's status object read into info; false when it is not one.
bool ReadStatus(const std::string& reply, RunningAgentInfo& info) {
    const nlohmann::json status = nlohmann::json::parse(reply, nullptr, false);
    if (!status.is_object() || !status.contains("pid") || !status["pid"].is_number_integer() ||
        !status.contains("version") || !status["version"].is_string())
        return false;
    info.pid = status["pid"].get<long long>();
    info.version = status["version"].get<std::string>();
    info.port = status.value("port", -1);
    info.cardSession = status.value("card-session", false);
    const nlohmann::json serial = status.value("card-serial", nlohmann::json());
    info.cardSerial = serial.is_string() ? serial.get<std::string>() : "";
    info.statusLog.clear();
    if (status.contains("status-log") && status["status-log"].is_array()) {
        for (const nlohmann::json& line : status["status-log"]) {
            if (line.is_string())
                info.statusLog.push_back(line.get<std::string>());
        }
    }
    // The agent takes its secrets out; what looks like one is taken out here as well, in case
    // an older agent answers.
    info.statusLog = RedactSecrets(std::move(info.statusLog), {});
    if (info.statusLog.size() > AgentChannel::kStatusLines)
        info.statusLog.erase(
            info.statusLog.begin(),
            info.statusLog.end() - static_cast<std::ptrdiff_t>(AgentChannel::kStatusLines));
    info.running = true;
    return true;
}

}  // namespace

DiagnosisCheck CheckRunningAgent(SteadyClock::time_point deadline, RunningAgentInfo* out) {
    return CheckRunningAgentIn(UserRuntimeFolder(), deadline, out);
}

DiagnosisCheck CheckRunningAgentIn(const std::string& folder, SteadyClock::time_point deadline,
                                   RunningAgentInfo* out) {
    RunningAgentInfo info;
    DiagnosisCheck check;
    check.key = "agent";
    check.title = "Running agent";
    check.facts["folder"] = folder;
    struct Publish {
        RunningAgentInfo* out;
        RunningAgentInfo& info;
        ~Publish() {
            if (out)
                *out = info;
        }
    } publish{out, info};

    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) {
        return WithVerdict(check, CheckVerdict::Skip, "no-time",
                           "not checked: the diagnosis ran out of time", "");
    }
    const UserSocketReply reply =
        AskUserSocket(folder, AgentChannel::kStatusRequest, std::min(left, kAskTimeout));
    if (!reply.detail.empty())
        check.facts["detail"] = reply.detail;
    switch (reply.status) {
        case UserSocketReply::Status::NoServer:
            return WithVerdict(check, CheckVerdict::Skip, "no-agent", "no agent runs", "");
        case UserSocketReply::Status::UnsafeFolder:
            return WithVerdict(check, CheckVerdict::Fail, "unsafe-folder",
                               "the agent's private folder is not safe: " + reply.detail,
                               "Run the diagnosis as the user who runs VarolanCard Utility; "
                               "if that is you, end it, remove " +
                                   folder + " and start it again.");
        case UserSocketReply::Status::NotOurs:
            return WithVerdict(check, CheckVerdict::Fail, "not-ours",
                               "the agent's socket is not this user's: " + reply.detail,
                               "Remove " + folder + " and start VarolanCard Utility again.");
        case UserSocketReply::Status::NoAnswer:
            return WithVerdict(check, CheckVerdict::Fail, "no-answer",
                               "an agent runs but does not answer: " + reply.detail,
                               "End VarolanCard Utility (it may hang) and start it again.");
        case UserSocketReply::Status::Answered:
            break;
    }
    if (!ReadStatus(reply.reply, info)) {
        return WithVerdict(check, CheckVerdict::Fail, "bad-answer",
                           "the agent's reply was not understood",
                           "Make sure only one version of VarolanCard Utility is installed.");
    }
    check.facts.erase("detail");
    check.facts["pid"] = info.pid;
    check.facts["version"] = info.version;
    check.facts["port"] = info.port;
    check.facts["card-session"] = info.cardSession ? "yes" : "no";
    check.facts["card-serial"] = info.cardSerial.empty() ? "(none)" : info.cardSerial;
    check.facts["status-log"] = info.statusLog;
    const std::string port =
        info.port > 0 ? "local server on port " + std::to_string(info.port) : "no local server";
    return WithVerdict(check, CheckVerdict::Pass, "ok",
                       "an agent runs (pid " + std::to_string(info.pid) + ", version " +
                           info.version + ", " + port + ")",
                       "");
}

}  // namespace varolan
