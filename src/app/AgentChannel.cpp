#include "app/AgentChannel.h"

#include "browsers/RegexSearch.h"
#include "common/MaskPersonal.h"

#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "browsers/TextEncoding.h"
#include "runtime/MessageQueue.h"
#include "runtime/Version.h"

namespace varolan {

namespace {

// What looks like a session ID or a launch token even when it is not the live one: an older
// session's ID in its "Got card session: " line, any SID parameter (plain or inside an encoded
// address), the token of a launch address.
const char* const kSecretPatterns[] = {
    R"(((?:\b|%3F|%26)SID(?:=|%3D))[^&#\s"'<>]+)",
    R"((card session: )\S+)",
    R"((/launch/)[^\s"'<>?#&]+)",
};

// An e-mail address: its first character and its domain stay.
const char kEmailPattern[] =
    R"(([A-Za-z0-9])[A-Za-z0-9._%+-]*(@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)+))";

void ReplaceAll(std::string& text, const std::string& secret) {
    for (size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + sizeof kRedacted - 1)) {
        text.replace(at, secret.size(), kRedacted);
    }
}

}  // namespace

std::vector<std::string> RedactSecrets(std::vector<std::string> lines,
                                       const std::vector<std::string>& secrets) {
    // Longest first, so a secret that contains another goes whole.
    std::vector<std::string> ordered;
    for (const std::string& secret : secrets) {
        if (!secret.empty())
            ordered.push_back(secret);
    }
    std::sort(ordered.begin(), ordered.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (std::string& line : lines) {
        for (const std::string& secret : ordered)
            ReplaceAll(line, secret);
        for (const char* pattern : kSecretPatterns)
            line = RegexReplaceAll(pattern, line, std::string("$1") + kRedacted, true);
    }
    return lines;
}

std::vector<std::string> MaskPersonalValues(std::vector<std::string> lines,
                                            const std::vector<std::string>& personal) {
    for (std::string& line : lines) {
        line = RegexReplaceAll(kEmailPattern, line, "$1***$2");
        for (const std::string& value : personal) {
            if (value.size() < 2)
                continue;  // a single character would mask every such letter
            const std::string masked = MaskPersonal(value);
            for (size_t at = line.find(value); at != std::string::npos;
                 at = line.find(value, at + masked.size()))
                line.replace(at, value.size(), masked);
        }
    }
    return lines;
}

AgentChannel::AgentChannel(AgentChannelSources sources) : FSources(std::move(sources)) {}

AgentChannel::~AgentChannel() {
    Stop();
}

bool AgentChannel::Start(const std::string& folder) {
    Stop();
    FServer = std::make_unique<UserSocketServer>(
        [this](const std::string& request) { return Answer(request); });
    std::string why;
    const UserSocketServer::StartResult result = FServer->Start(folder, &why);
    if (result == UserSocketServer::StartResult::Listening)
        return true;
    FServer.reset();
    PostStatusLog("Diagnosis channel not available: " + why + ".", false, true);
    return false;
}

void AgentChannel::Stop() {
    if (FServer) {
        FServer->Stop();
        FServer.reset();
    }
}

std::string AgentChannel::Answer(const std::string& request) const {
    const auto dump = [](const nlohmann::json& value) {
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    if (request != kStatusRequest)
        return dump({{"error", "unknown request"}});

    std::vector<std::string> lines =
        FSources.statusLog ? FSources.statusLog() : std::vector<std::string>();
    if (lines.size() > kStatusLines)
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kStatusLines));
    // The log holds Latin-1 text; secrets are ASCII, so they are found the same after the
    // conversion.
    for (std::string& line : lines)
        line = Latin1ToUtf8(line);
    lines = RedactSecrets(std::move(lines),
                          FSources.secrets ? FSources.secrets() : std::vector<std::string>());
    std::vector<std::string> personal =
        FSources.personal ? FSources.personal() : std::vector<std::string>();
    for (std::string& value : personal)
        value = Latin1ToUtf8(value);
    lines = MaskPersonalValues(std::move(lines), personal);
    for (std::string& line : lines) {
        if (line.size() > kMaxLineBytes)
            line.resize(kMaxLineBytes);  // a cut character is replaced when dumped
    }
    const int port = FSources.localServerPort ? FSources.localServerPort() : -1;
    return dump({{"program", "varolancard-utility"},
                 {"version", kProgramVersion},
                 {"pid", static_cast<long long>(getpid())},
                 {"port", port > 0 ? port : -1},
                 {"card-session", FSources.cardSessionOpen && FSources.cardSessionOpen()},
                 {"card-serial", Latin1ToUtf8(FSources.cardSerial ? FSources.cardSerial() : "")},
                 {"status-log", lines}});
}

}  // namespace varolan
