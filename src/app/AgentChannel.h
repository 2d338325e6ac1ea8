#pragma once
// The running agent's private channel for `--diagnose`: a Unix socket in the user's runtime
// folder (UserSocketServer) that answers "status" with one JSON object: the program's version,
// its pid, the local server's port (-1 when it does not listen), whether a card session is open
// (yes or no only) and the newest status-log lines with every secret taken out. Nothing else
// of the agent is reachable through it, and it changes nothing.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/UserSocket.h"

namespace varolan {

// What the channel reads, at the moment of each request, on the channel's thread: each must be
// safe to call from any thread.
struct AgentChannelSources {
    std::function<int()> localServerPort;  // -1 when the local server does not listen
    std::function<bool()> cardSessionOpen;
    // The serial number of the card in the reader (support needs it), empty when none is read.
    std::function<std::string()> cardSerial;
    std::function<std::vector<std::string>()> statusLog;  // every line, oldest first
    // The secrets of the moment: the live session ID, the launch tokens issued. Replaced
    // wherever they occur.
    std::function<std::vector<std::string>()> secrets;
    // Personal values of the moment (the card holder's name): masked wherever they occur, as
    // every e-mail address is.
    std::function<std::vector<std::string>()> personal;
};

class AgentChannel {
  public:
    static constexpr const char kStatusRequest[] = "status";
    static constexpr size_t kStatusLines = 50;
    // A longer status-log line is cut (after its secrets have gone).
    static constexpr size_t kMaxLineBytes = 2000;

    explicit AgentChannel(AgentChannelSources sources);
    ~AgentChannel();
    AgentChannel(const AgentChannel&) = delete;
    AgentChannel& operator=(const AgentChannel&) = delete;

    // Serves in folder (the user's runtime folder unless a test says). Another live agent of
    // the same user keeps its socket. Says in the status log when it does not serve.
    bool Start(const std::string& folder = UserRuntimeFolder());
    // Joins the channel's thread. Safe to call twice and without Start.
    void Stop();

    // The reply to one request line (any thread): the status object, or {"error": ...}.
    std::string Answer(const std::string& request) const;

  private:
    AgentChannelSources FSources;
    std::unique_ptr<UserSocketServer> FServer;
};

// The replacement of a secret.
inline constexpr const char kRedacted[] = "\xE2\x80\xA6";  // "…"

// Lines (UTF-8) with every secret replaced, and anything that looks like a session ID: the
// value of a SID parameter, the session named by "card session: ", the token of a launch
// address.
std::vector<std::string> RedactSecrets(std::vector<std::string> lines,
                                       const std::vector<std::string>& secrets);

// Lines with each personal value and every e-mail address masked (MaskPersonal).
std::vector<std::string> MaskPersonalValues(std::vector<std::string> lines,
                                            const std::vector<std::string>& personal);

}  // namespace varolan
