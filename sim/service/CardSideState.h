#pragma once
// The service simulator's card side: its copy of each card's cipher state (one ServiceCipher per
// serial number, keyed like the real service by the card behind a session), the external
// authentication servers it names for a card, the sessions those servers open, and what they
// were told. Thread-safe.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/Bytes.h"
#include "sim/card/CipherModel.h"
#include "sim/card/ServiceCipher.h"
#include "sim/service/Endpoints.h"

namespace varolan::sim {

struct RequestRecord;
class ServiceState;

// One external authentication server as "/sc/authinfo" names it.
struct ExternalServerEntry {
    std::string url;
    std::string externalID;
    std::string assocID;
    std::string removalNotify = "1";
};

// One status report an external server received on "/cauCardAuth".
struct AuthStatusReport {
    std::string basePath;  // which external server (the path before "/cauCardAuth")
    std::string sessionID;
    std::string cardSN;
    std::string authStatus;
};

class CardSideState {
  public:
    // --- configuration (tests) ---
    void SetSeed(const Bytes& seed);
    // The card's page size, when the test wants "BigPage" checked before any directory upload.
    void SetPageSize(const std::string& cardSN, int pageSize);
    void SetExternalServers(const std::string& cardSN, std::vector<ExternalServerEntry> list);
    // An external server (by base path) that answers "/scStartSession" without a session.
    void RefuseSessions(const std::string& basePath, bool refuse = true);

    // --- inspection ---
    std::vector<AuthStatusReport> Reports() const;
    // Cipher steps the service has answered for the card since its last authentication.
    uint64_t CipherStep(const std::string& cardSN);
    int SelectedZone(const std::string& cardSN) const;  // -1 when none

    // --- used by the handlers ---
    // The card behind a session of the service or of an external server.
    std::optional<std::string> SerialFor(const RequestRecord& r, const ServiceState& state) const;
    std::shared_ptr<ServiceCipher> CipherFor(const std::string& cardSN);
    std::optional<int> PageSizeFor(const std::string& cardSN) const;
    void SetSelectedZone(const std::string& cardSN, int zone);
    std::vector<ExternalServerEntry> ExternalServers(const std::string& cardSN) const;
    // A new external session for the card, or empty when the server refuses.
    std::string StartExternalSession(const std::string& basePath, const std::string& cardSN);
    void Report(const AuthStatusReport& report);

  private:
    mutable std::mutex FLock;
    Bytes FSeed = cipher::kDefaultSeed;
    std::map<std::string, std::shared_ptr<ServiceCipher>> FCiphers;
    std::map<std::string, int> FPageSizes;
    std::map<std::string, int> FSelectedZones;
    std::map<std::string, std::vector<ExternalServerEntry>> FExternal;
    std::map<std::string, bool> FRefusing;
    std::map<std::string, std::string> FExternalSessions;  // session ID -> serial
    uint64_t FExternalCounter = 0;
    std::vector<AuthStatusReport> FReports;
};

std::shared_ptr<CardSideState> MakeCardSideState();

// The base path of a request: its target up to the endpoint path ("/ext1" for
// "/ext1/scStartSession").
std::string BasePathOf(const RequestRecord& r);

}  // namespace varolan::sim

namespace varolan::sim {
// "/sc/authinfo", "/scStartSession", "/cauCardAuth" (ExternalAuthEndpoints.cpp); added by
// AddCardEndpoints.
void AddExternalAuthEndpoints(EndpointTable& table);
}  // namespace varolan::sim
