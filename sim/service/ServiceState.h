#pragma once
// The service simulator's state: what a real service would remember (sessions, card records,
// the fail-over list, raised errors, uploaded logs and directories), every request seen, and
// the fault switches tests turn on. One mutex guards all of it.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sim/service/UpdateFiles.h"

namespace varolan::sim {

class CardSideState;  // CardSideState.h
std::shared_ptr<CardSideState> MakeCardSideState();
class TransactionSideState;  // TransactionSideState.h
std::shared_ptr<TransactionSideState> MakeTransactionSideState();

// A card as the service knows it; the fields of the card-info reply, in reply order.
struct CardRecord {
    std::string status = "Active";
    std::string agentID = "AG-1001";
    std::string userName = "Test User";
    std::string cardType = "Agent";
    std::string clearCard = "0";
    std::string mlsLogin = "0";
    std::string mlsLoginURL;
    std::string forcedUniqueID = "0";
    std::string uploadFileTypes;  // decimal numbers separated by the record separator
    std::string html;
    std::string auth = "0";
    std::string emailAddress = "test.user@example.invalid";
    std::string lockboxImageType = "standard";
    std::string terminationMessage;
};

struct SessionRecord {
    std::string sessionID;
    std::string cardSN;
    std::string cardIssuerCode;
    std::string cardCMCCode;
    std::string httpPort;
    std::string version;
    std::string time;
    bool valid = true;
};

// One request as it arrived.
struct RequestRecord {
    std::string listener;  // "http" or "https"
    std::string method;
    std::string path;
    std::string target;                                       // path with the raw query
    std::vector<std::pair<std::string, std::string>> params;  // query and form, decoded, in order
    std::string body;
    std::string userAgent;
    std::string connectionHeader;
    std::string contentType;
    std::string remoteAddr;
    int remotePort = -1;

    // The first value of a parameter, or nothing.
    std::optional<std::string> param(const std::string& name) const;
};

enum class FaultKind { None, HttpError, EmptyBody, Stall };

struct Fault {
    FaultKind kind = FaultKind::None;
    int status = 500;    // HttpError
    int stallMs = 0;     // Stall
    int remaining = -1;  // requests still affected; -1 forever
};

class ServiceState {
  public:
    // --- configuration (tests) ---
    void SetFailOverList(const std::vector<std::string>& servers);
    // The raw fail-over reply, e.g. with trailing separators or empty.
    void SetFailOverReply(const std::string& raw);
    void SetCard(const std::string& cardSN, const CardRecord& card);
    void SetServerName(const std::string& name);
    // The inspection API's port, which the web application page queues transactions through.
    void SetControlPort(int port);
    // The session reply's reuse-socket field ("1", "0", or "" to leave the field out).
    void SetReuseSocketField(const std::string& value);
    // The next `count` replies on `path` are `body` instead of the service's own answer.
    void ScriptReply(const std::string& path, const std::string& body, int count = 1);
    void SetFault(const Fault& fault);
    void ClearFault();
    void InvalidateSession(const std::string& sessionID);

    // --- inspection ---
    std::vector<RequestRecord> Requests() const;
    std::vector<RequestRecord> RequestsTo(const std::string& path) const;
    size_t ConnectionCount() const;
    std::vector<SessionRecord> Sessions() const;
    std::vector<std::pair<std::string, std::string>> RaisedErrors() const;  // sessionID, text
    std::vector<std::string> Logs() const;
    std::map<std::string, std::pair<int, std::string>> Directories() const;  // SID -> page, bytes
    void ClearRecords();

    // --- used by the endpoint handlers ---
    // Records the request; returns the fault to apply to it (kind None for none).
    Fault Arrive(const RequestRecord& request);
    std::optional<std::string> TakeScriptedReply(const std::string& path);
    // Waits up to ms; returns early when the simulator stops.
    void StallFor(int ms);
    void WakeStalls();
    void ResetStop();

    std::string FailOverReply() const;
    std::string StartSession(const SessionRecord& request, std::string& error);
    std::optional<SessionRecord> FindSession(const std::string& sessionID) const;
    CardRecord CardFor(const std::string& cardSN) const;
    std::string ServerName() const;
    int ControlPort() const;
    std::string ReuseSocketField() const;
    void RecordError(const std::string& sessionID, const std::string& text);
    void RecordLog(const std::string& text);
    void RecordDirectory(const std::string& sessionID, int pageSize, const std::string& bytes);

    // The card cipher and external-authentication side (CardSideState.h).
    CardSideState& CardSide() { return *FCardSide; }
    // Card transactions, uploads and enrolments (TransactionSideState.h).
    TransactionSideState& Transactions() { return *FTransactions; }
    // The update host's manifest and installers.
    UpdateFiles& Updates() { return *FUpdates; }

    // "/sc/browsercheck": the rule records the service sends, each a list of fields (message,
    // then the expressions).
    void SetBrowserRules(const std::vector<std::vector<std::string>>& rules);
    std::vector<std::vector<std::string>> BrowserRules() const;

  private:
    std::shared_ptr<CardSideState> FCardSide = MakeCardSideState();
    std::shared_ptr<TransactionSideState> FTransactions = MakeTransactionSideState();
    std::shared_ptr<UpdateFiles> FUpdates = std::make_shared<UpdateFiles>();
    mutable std::mutex FLock;
    std::condition_variable FStallCv;
    bool FStopping = false;

    std::vector<std::string> FFailOver{"https://localhost/lbs-a", "https://localhost/lbs-b"};
    std::optional<std::string> FFailOverRaw;
    std::map<std::string, CardRecord> FCards;
    std::string FServerName = "servicesim";
    int FControlPort = -1;
    std::string FReuseSocket = "1";
    std::map<std::string, std::vector<std::string>> FScripted;
    Fault FFault;

    std::map<std::string, SessionRecord> FSessions;
    uint64_t FSessionCounter = 0;
    std::vector<RequestRecord> FRequests;
    std::set<std::pair<std::string, std::pair<std::string, int>>> FConnections;
    std::vector<std::pair<std::string, std::string>> FErrors;
    std::vector<std::string> FLogs;
    std::map<std::string, std::pair<int, std::string>> FDirectories;
    std::vector<std::vector<std::string>> FBrowserRules;
};

}  // namespace varolan::sim
