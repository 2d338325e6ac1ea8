// Card sessions, card information, directory and status-log uploads.
#include <charconv>

#include "common/ByteConv.h"
#include "common/DateTime.h"
#include "sim/service/Endpoints.h"

namespace varolan::sim {

namespace {

// Days since 1899-12-30 with "." as the decimal separator, whatever the locale.
std::string DayCount(double days) {
    // Fixed notation with eight decimals turns 45000.5 into "45000.50000000"; if to_chars reports
    // an error such as a too-small buffer, the text is "0" rather than a partial number.
    char buffer[64];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, days, std::chars_format::fixed, 8);
    return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

// Returns the SID only when a session with that ID exists and is still valid; a missing, unknown
// or invalidated SID gives an empty string, which callers treat as failure.
std::string ValidSession(const RequestRecord& r, ServiceState& state) {
    std::string sid = r.param("SID").value_or("");
    auto session = state.FindSession(sid);
    return session && session->valid ? sid : std::string();
}

std::string StartSession(const RequestRecord& r, ServiceState& state) {
    SessionRecord request;
    request.cardSN = r.param("CardSN").value_or("");
    request.cardIssuerCode = r.param("CardIssuerCode").value_or("");
    request.cardCMCCode = r.param("CardCMCCode").value_or("");
    request.httpPort = r.param("Tambel3HTTPPort").value_or("");
    request.version = r.param("TambelVersion").value_or("");
    request.time = r.param("Time").value_or("");
    std::string error;
    // Missing parameters arrive as empty strings; when no ID comes back, for example on an empty
    // CardSN, the error text becomes the whole reply.
    std::string sid = state.StartSession(request, error);
    if (sid.empty())
        return error;
    double now = SystemNow();
    std::string reply = sid;
    // Both day counts come from one SystemNow reading; with reuse field "1" the reply has six
    // fields, SID first, and with an empty one it has five.
    for (const std::string& field :
         {DayCount(now), DayCount(now), state.ServerName(), std::string("True")}) {
        reply += kFieldSeparator;
        reply += field;
    }
    std::string reuse = state.ReuseSocketField();
    if (!reuse.empty()) {
        reply += kFieldSeparator;
        reply += reuse;
    }
    return reply;
}

std::string CardInfo(const RequestRecord& r, ServiceState& state) {
    std::string sid = ValidSession(r, state);
    if (sid.empty())
        return "ServerError: invalid session";
    // The dereference relies on ValidSession having just found the session; sessions are never
    // erased from ServiceState.
    CardRecord c = state.CardFor(state.FindSession(sid)->cardSN);
    std::string reply;
    const std::string* fields[] = {
        &c.status,   &c.agentID,      &c.userName,         &c.cardType,          &c.clearCard,
        &c.mlsLogin, &c.mlsLoginURL,  &c.forcedUniqueID,   &c.uploadFileTypes,   &c.html,
        &c.auth,     &c.emailAddress, &c.lockboxImageType, &c.terminationMessage};
    // Separators go only between fields, so fourteen fields give thirteen separators and empty
    // fields still keep their place.
    for (size_t i = 0; i < std::size(fields); ++i) {
        if (i)
            reply += kFieldSeparator;
        reply += *fields[i];
    }
    return reply;
}

std::string UploadFat(const RequestRecord& r, ServiceState& state) {
    std::string sid = ValidSession(r, state);
    if (sid.empty())
        return "Error: invalid session";
    int pageSize = 0;
    std::string page = r.param("PageSize").value_or("");
    auto [p, ec] = std::from_chars(page.data(), page.data() + page.size(), pageSize);
    // The whole text must parse as a positive number: "512" passes, while "512x", "", "0" and "-3"
    // are rejected.
    if (ec != std::errc() || p != page.data() + page.size() || pageSize <= 0) {
        return "Error: invalid page size";
    }
    try {
        // A ConvertError from HexToBytes rejects the upload before anything is recorded.
        state.RecordDirectory(sid, pageSize, HexToBytes(r.param("FAT").value_or("")));
    } catch (const ConvertError&) {
        return "Error: invalid directory";
    }
    return "OK";
}

}  // namespace

void AddSessionEndpoints(EndpointTable& table) {
    table.push_back({"POST", "/sc/startsession", StartSession});
    table.push_back({"GET", "/sc/cardinfo", CardInfo});
    table.push_back({"GET", "/sc/checksession", [](const RequestRecord& r, ServiceState& state) {
                         return ValidSession(r, state).empty() ? std::string("Invalid")
                                                               : std::string("Valid");
                     }});
    table.push_back({"POST", "/sc/uploadfat", UploadFat});
    table.push_back({"POST", "/sc/diag/", [](const RequestRecord& r, ServiceState& state) {
                         // A Log parameter that is present but empty is still recorded and
                         // answered with SUCCESS.
                         auto log = r.param("Log");
                         if (!log)
                             return std::string("Error: no log");
                         state.RecordLog(*log);
                         return std::string("SUCCESS");
                     }});
}

}  // namespace varolan::sim
