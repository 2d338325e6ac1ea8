/*
 * Holds the service's per-card bookkeeping behind one mutex: cipher models created on demand per
 * serial from a shared seed, page sizes, selected zones, external server lists, sessions opened
 * for external servers, and auth status reports. Setting a new seed discards every cipher, so each
 * one is rebuilt from the new seed on next use. A request's serial is looked up by its SID, first
 * among the service's own sessions and then among the external ones.
 */
#include "sim/service/CardSideState.h"

#include "sim/service/ServiceState.h"

namespace varolan::sim {

std::shared_ptr<CardSideState> MakeCardSideState() {
    return std::make_shared<CardSideState>();
}

// Cuts the query off the target, then cuts at the last occurrence of the route path:
// "/a/sc/fullauth?x=1" with path "/sc/fullauth" gives "/a", and no match gives an empty string.
std::string BasePathOf(const RequestRecord& r) {
    const std::string target = r.target.substr(0, r.target.find('?'));
    const size_t at = target.rfind(r.path);
    return at == std::string::npos ? std::string() : target.substr(0, at);
}

void CardSideState::SetSeed(const Bytes& seed) {
    std::lock_guard lock(FLock);
    FSeed = seed;
    FCiphers.clear();
}

void CardSideState::SetPageSize(const std::string& cardSN, int pageSize) {
    std::lock_guard lock(FLock);
    FPageSizes[cardSN] = pageSize;
}

void CardSideState::SetExternalServers(const std::string& cardSN,
                                       std::vector<ExternalServerEntry> list) {
    std::lock_guard lock(FLock);
    FExternal[cardSN] = std::move(list);
}

void CardSideState::RefuseSessions(const std::string& basePath, bool refuse) {
    std::lock_guard lock(FLock);
    FRefusing[basePath] = refuse;
}

std::vector<AuthStatusReport> CardSideState::Reports() const {
    std::lock_guard lock(FLock);
    return FReports;
}

// Goes through CipherFor, so asking for the step of an unseen card creates its cipher.
uint64_t CardSideState::CipherStep(const std::string& cardSN) {
    return CipherFor(cardSN)->step();
}

int CardSideState::SelectedZone(const std::string& cardSN) const {
    std::lock_guard lock(FLock);
    auto it = FSelectedZones.find(cardSN);
    return it == FSelectedZones.end() ? -1 : it->second;
}

std::optional<std::string> CardSideState::SerialFor(const RequestRecord& r,
                                                    const ServiceState& state) const {
    const std::string sid = r.param("SID").value_or("");
    // A session that is found but not valid does not end the search; the same SID is still tried
    // among the external sessions.
    if (auto session = state.FindSession(sid); session && session->valid)
        return session->cardSN;
    std::lock_guard lock(FLock);
    auto it = FExternalSessions.find(sid);
    if (it != FExternalSessions.end())
        return it->second;
    return std::nullopt;
}

std::shared_ptr<ServiceCipher> CardSideState::CipherFor(const std::string& cardSN) {
    std::lock_guard lock(FLock);
    // operator[] inserts an empty pointer for an unseen serial, which is then filled in; later
    // calls return the same shared cipher, so its state carries across requests.
    auto& cipher = FCiphers[cardSN];
    if (!cipher)
        cipher = std::make_shared<ServiceCipher>(FSeed, cardSN);
    return cipher;
}

std::optional<int> CardSideState::PageSizeFor(const std::string& cardSN) const {
    std::lock_guard lock(FLock);
    auto it = FPageSizes.find(cardSN);
    if (it == FPageSizes.end())
        return std::nullopt;
    return it->second;
}

void CardSideState::SetSelectedZone(const std::string& cardSN, int zone) {
    std::lock_guard lock(FLock);
    FSelectedZones[cardSN] = zone;
}

std::vector<ExternalServerEntry> CardSideState::ExternalServers(const std::string& cardSN) const {
    std::lock_guard lock(FLock);
    auto it = FExternal.find(cardSN);
    return it == FExternal.end() ? std::vector<ExternalServerEntry>{} : it->second;
}

std::string CardSideState::StartExternalSession(const std::string& basePath,
                                                const std::string& cardSN) {
    std::lock_guard lock(FLock);
    // operator[] also records an unseen base path as not refusing. A refusal or an empty serial
    // returns an empty SID; otherwise the IDs count up from EXT1.
    if (FRefusing[basePath] || cardSN.empty())
        return {};
    const std::string sid = "EXT" + std::to_string(++FExternalCounter);
    FExternalSessions[sid] = cardSN;
    return sid;
}

void CardSideState::Report(const AuthStatusReport& report) {
    std::lock_guard lock(FLock);
    FReports.push_back(report);
}

}  // namespace varolan::sim
