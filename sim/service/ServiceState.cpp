/*
 * Holds the simulator's shared state behind the single mutex FLock, which every ServiceState
 * method here takes, so test code and endpoint handlers may call it from several threads. Test
 * setters store values the handlers read back later, and inspection methods return copies rather
 * than references into guarded containers. Arrive runs for each request, logging it and consuming
 * one use of the current fault. Sessions are created by StartSession and only ever marked invalid,
 * never removed. StallFor and WakeStalls cooperate through FStopping and FStallCv, and after a
 * stop ResetStop must run before stalls last their full time again.
 */
#include "sim/service/ServiceState.h"

#include <openssl/rand.h>

#include <chrono>

#include "common/ByteConv.h"

namespace varolan::sim {

// Scans in insertion order, so for a query like a=1&a=2 the result is "1"; a parameter sent with
// an empty value yields an empty string, not nullopt.
std::optional<std::string> RequestRecord::param(const std::string& name) const {
    for (const auto& [key, value] : params) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

void ServiceState::SetFailOverList(const std::vector<std::string>& servers) {
    std::lock_guard lock(FLock);
    FFailOver = servers;
    // Dropping the raw override is needed because FailOverReply returns it whenever one is set,
    // which would hide this list.
    FFailOverRaw.reset();
}

void ServiceState::SetFailOverReply(const std::string& raw) {
    std::lock_guard lock(FLock);
    FFailOverRaw = raw;
}

void ServiceState::SetCard(const std::string& cardSN, const CardRecord& card) {
    std::lock_guard lock(FLock);
    FCards[cardSN] = card;
}

void ServiceState::SetServerName(const std::string& name) {
    std::lock_guard lock(FLock);
    FServerName = name;
}

void ServiceState::SetControlPort(int port) {
    std::lock_guard lock(FLock);
    FControlPort = port;
}

int ServiceState::ControlPort() const {
    std::lock_guard lock(FLock);
    return FControlPort;
}

void ServiceState::SetReuseSocketField(const std::string& value) {
    std::lock_guard lock(FLock);
    FReuseSocket = value;
}

// Bodies queue behind any already waiting for the path and TakeScriptedReply hands them out front
// first; a count of zero or less adds nothing.
void ServiceState::ScriptReply(const std::string& path, const std::string& body, int count) {
    std::lock_guard lock(FLock);
    for (int i = 0; i < count; ++i)
        FScripted[path].push_back(body);
}

void ServiceState::SetFault(const Fault& fault) {
    std::lock_guard lock(FLock);
    FFault = fault;
}

void ServiceState::ClearFault() {
    SetFault(Fault{});
}

void ServiceState::InvalidateSession(const std::string& sessionID) {
    std::lock_guard lock(FLock);
    auto it = FSessions.find(sessionID);
    // Unknown IDs are ignored; the record stays in FSessions, so Sessions() still lists it, but
    // lookups see valid false.
    if (it != FSessions.end())
        it->second.valid = false;
}

std::vector<RequestRecord> ServiceState::Requests() const {
    std::lock_guard lock(FLock);
    return FRequests;
}

std::vector<RequestRecord> ServiceState::RequestsTo(const std::string& path) const {
    std::lock_guard lock(FLock);
    std::vector<RequestRecord> out;
    for (const auto& r : FRequests) {
        if (r.path == path)
            out.push_back(r);
    }
    return out;
}

size_t ServiceState::ConnectionCount() const {
    std::lock_guard lock(FLock);
    // Counts distinct listener, remote address and port triples logged by Arrive, so repeated
    // requests from one address and port on one listener count once.
    return FConnections.size();
}

std::vector<SessionRecord> ServiceState::Sessions() const {
    std::lock_guard lock(FLock);
    std::vector<SessionRecord> out;
    for (const auto& [id, s] : FSessions)
        out.push_back(s);
    return out;
}

std::vector<std::pair<std::string, std::string>> ServiceState::RaisedErrors() const {
    std::lock_guard lock(FLock);
    return FErrors;
}

std::vector<std::string> ServiceState::Logs() const {
    std::lock_guard lock(FLock);
    return FLogs;
}

std::map<std::string, std::pair<int, std::string>> ServiceState::Directories() const {
    std::lock_guard lock(FLock);
    return FDirectories;
}

void ServiceState::ClearRecords() {
    // Configuration, sessions, the session counter, scripted replies and the current fault are
    // left in place.
    std::lock_guard lock(FLock);
    FRequests.clear();
    FConnections.clear();
    FErrors.clear();
    FLogs.clear();
    FDirectories.clear();
}

Fault ServiceState::Arrive(const RequestRecord& request) {
    std::lock_guard lock(FLock);
    FRequests.push_back(request);
    FConnections.insert({request.listener, {request.remoteAddr, request.remotePort}});
    // The request is logged before the fault is read, and the copy is taken before the count
    // drops: with remaining 2 the first two calls return the fault and the second resets FFault to
    // None. A remaining of -1, or any value not above zero, never counts down, so the fault lasts
    // until ClearFault or SetFault.
    Fault applied = FFault;
    if (FFault.kind != FaultKind::None && FFault.remaining > 0) {
        if (--FFault.remaining == 0)
            FFault = Fault{};
    }
    return applied;
}

std::optional<std::string> ServiceState::TakeScriptedReply(const std::string& path) {
    std::lock_guard lock(FLock);
    auto it = FScripted.find(path);
    if (it == FScripted.end() || it->second.empty())
        return std::nullopt;
    std::string body = it->second.front();
    it->second.erase(it->second.begin());
    return body;
}

void ServiceState::StallFor(int ms) {
    std::unique_lock lock(FLock);
    // The predicate ends the wait at once if a stop is already flagged and ignores spurious
    // wakeups; the lock is released while waiting.
    FStallCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return FStopping; });
}

void ServiceState::WakeStalls() {
    {
        std::lock_guard lock(FLock);
        // Set under the lock so a thread between checking the predicate and blocking cannot miss
        // the notify that follows.
        FStopping = true;
    }
    FStallCv.notify_all();
}

void ServiceState::ResetStop() {
    std::lock_guard lock(FLock);
    FStopping = false;
}

std::string ServiceState::FailOverReply() const {
    std::lock_guard lock(FLock);
    // A raw reply, even an empty one, is returned verbatim; otherwise {"a","b"} gives "a",
    // kRecordSeparator, "b", and an empty list gives an empty string.
    if (FFailOverRaw)
        return *FFailOverRaw;
    std::string reply;
    for (size_t i = 0; i < FFailOver.size(); ++i) {
        if (i)
            reply += kRecordSeparator;
        reply += FFailOver[i];
    }
    return reply;
}

std::string ServiceState::StartSession(const SessionRecord& request, std::string& error) {
    // Both checks run before locking; failure is an empty return with error set, while on success
    // error is left untouched.
    if (request.cardSN.empty()) {
        error = "Error: missing card serial number";
        return {};
    }
    unsigned char random[12];
    if (RAND_bytes(random, sizeof random) != 1) {
        error = "Error: no session available";
        return {};
    }
    std::lock_guard lock(FLock);
    SessionRecord session = request;
    // The twelve random bytes in BytesToHex form are followed by the incremented counter, so IDs
    // stay distinct even if random bytes repeat; the copy keeps valid, which defaults to true.
    session.sessionID = BytesToHex(std::string(reinterpret_cast<char*>(random), sizeof random)) +
                        std::to_string(++FSessionCounter);
    FSessions[session.sessionID] = session;
    return session.sessionID;
}

std::optional<SessionRecord> ServiceState::FindSession(const std::string& sessionID) const {
    std::lock_guard lock(FLock);
    auto it = FSessions.find(sessionID);
    if (it == FSessions.end())
        return std::nullopt;
    return it->second;
}

CardRecord ServiceState::CardFor(const std::string& cardSN) const {
    std::lock_guard lock(FLock);
    auto it = FCards.find(cardSN);
    return it == FCards.end() ? CardRecord{} : it->second;
}

std::string ServiceState::ServerName() const {
    std::lock_guard lock(FLock);
    return FServerName;
}

std::string ServiceState::ReuseSocketField() const {
    std::lock_guard lock(FLock);
    return FReuseSocket;
}

void ServiceState::RecordError(const std::string& sessionID, const std::string& text) {
    std::lock_guard lock(FLock);
    FErrors.emplace_back(sessionID, text);
}

void ServiceState::RecordLog(const std::string& text) {
    std::lock_guard lock(FLock);
    FLogs.push_back(text);
}

void ServiceState::RecordDirectory(const std::string& sessionID, int pageSize,
                                   const std::string& bytes) {
    std::lock_guard lock(FLock);
    FDirectories[sessionID] = {pageSize, bytes};
}

}  // namespace varolan::sim
