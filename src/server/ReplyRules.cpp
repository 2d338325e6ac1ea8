/*
 * Reads the server's delimited text replies into card session, card info, key index and external
 * authentication objects, and holds the boolean, day-count and number rules their fields follow.
 * Replies are split with SplitFields on kFieldSeparator, and on kRecordSeparator for lists inside
 * a field or for several records. The session and card info parsers post an error log and return
 * null on an error reply or too few fields; a malformed time field throws instead.
 */
#include "server/ReplyRules.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "common/AsciiCase.h"
#include "common/ByteConv.h"
#include "runtime/MessageQueue.h"
#include "server/TAuthInfo.h"
#include "server/TCardInfo.h"
#include "server/TCardSession.h"

namespace varolan {

namespace {

// A whole-text decimal integer, or -1.
int FileTypeNumber(const std::string& piece) {
    // The whole text must parse. Example: "12" gives 12, "12a" and "" give -1, and "-3" parses as
    // -3, which the caller then drops.
    int value = -1;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    return ec == std::errc() && end == piece.data() + piece.size() ? value : -1;
}

// The external server flag: a whole integer other than zero, or "true" in any case.
bool IntegerBool(const std::string& field) {
    long long number = 0;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), number);
    // Example: "0" is false, "2" and "-1" are true, "TRUE" is true, and "yes" or "" are false.
    if (ec == std::errc() && end == field.data() + field.size() && !field.empty())
        return number != 0;
    return LowerCaseAscii(field) == "true";
}

}  // namespace

bool SessionBool(const std::string& field) {
    // Only exactly "1" counts as a number; "01" and " 1" do not.
    return LowerCaseAscii(field) == "true" || field == "1";
}

bool InfoBool(const std::string& field) {
    std::string lowered = LowerCaseAscii(field);
    if (lowered == "true")
        return true;
    if (lowered == "false" || field.empty())
        return false;
    // Numbers in the locale's own notation (strtod follows LC_NUMERIC).
    char* end = nullptr;
    // strtod skips leading whitespace, so " 2" is true, while trailing text makes the field false.
    // Example: "0,5" is true under a locale with a comma separator and false under the C locale,
    // where parsing stops at the comma.
    double value = std::strtod(field.c_str(), &end);
    if (end != field.c_str() + field.size())
        return false;
    return value != 0;
}

TDateTime ReadDayCount(const std::string& field) {
    double value = 0;
    // from_chars ignores the locale, so "45123.5" reads the same under every locale while
    // "45123,5" throws.
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (field.empty() || ec != std::errc() || end != field.data() + field.size()) {
        throw ConvertError("'" + field + "' is not a valid floating point value");
    }
    return value;
}

std::string FormatDayCount(TDateTime value) {
    char buffer[64];
    // Example: 45123.25 gives "45123.25". With five digits before the point, ten digits remain for
    // the fraction.
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    return buffer;
}

std::shared_ptr<TCardSession> ParseCardSession(const std::string& reply, TDateTime now) {
    // Any reply starting with "error" in any case is a refusal. substr also copes with replies
    // shorter than five characters.
    if (LowerCaseAscii(reply.substr(0, 5)) == "error") {
        PostErrorLog("Server returned: " + reply + " for card session.");
        return nullptr;
    }
    std::vector<std::string> fields = SplitFields(kFieldSeparator, reply);
    if (fields.size() < 4) {
        PostErrorLog("Server returned empty or invalid response for card session.");
        return nullptr;
    }
    auto session = std::make_shared<TCardSession>();
    session->baseTime = now;
    session->sessionID = fields[0];
    // ReadDayCount may throw here without posting anything, and the partly filled session is then
    // discarded.
    session->gmtTime = ReadDayCount(fields[1]);
    session->serverTime = ReadDayCount(fields[2]);
    session->serverName = fields[3];
    // Example: a four-field reply gives newSession false and reuseSocket true.
    session->newSession = fields.size() > 4 && SessionBool(fields[4]);
    session->reuseSocket = fields.size() < 6 || SessionBool(fields[5]);
    return session;
}

std::shared_ptr<TCardInfo> ParseCardInfo(const std::string& reply) {
    // This prefix check is case-sensitive, unlike the session reply's "error" check.
    if (reply.compare(0, 12, "ServerError:") == 0) {
        PostErrorLog("Server returned: " + reply + " for card info.");
        return nullptr;
    }
    std::vector<std::string> f = SplitFields(kFieldSeparator, reply);
    if (f.size() < 14) {
        PostErrorLog("Server returned empty or invalid response for card info.");
        return nullptr;
    }
    auto info = std::make_shared<TCardInfo>();
    info->status = f[0];
    info->agentID = f[1];
    info->userName = f[2];
    info->cardType = f[3];
    info->clearCard = InfoBool(f[4]);
    info->mlsLogin = InfoBool(f[5]);
    info->mlsLoginURL = f[6];
    info->forcedUniqueID = InfoBool(f[7]);
    // Non-numeric and negative entries are skipped. Example: entries 1, x, -2 and 4 give the types
    // 1 and 4.
    for (const std::string& piece : SplitFields(kRecordSeparator, f[8])) {
        int type = FileTypeNumber(piece);
        if (type >= 0)
            info->uploadFileTypes.push_back(type);
    }
    info->html = f[9];
    info->auth = InfoBool(f[10]);
    info->emailAddress = f[11];
    info->lockboxImageType = f[12];
    info->terminationMessage = f[13];
    return info;
}

int ParseKeyIndex(const std::string& reply) {
    int index = -1;
    auto [end, ec] = std::from_chars(reply.data(), reply.data() + reply.size(), index);
    // Example: "7" gives 7, and " 7" gives -1. A reply of "-1" also gives -1, the same as a bad
    // reply.
    if (reply.empty() || ec != std::errc() || end != reply.data() + reply.size())
        return -1;
    return index;
}

std::shared_ptr<TAuthInfo> ParseAuthInfo(const std::string& reply) {
    std::shared_ptr<TAuthInfo> info;
    for (const std::string& record : SplitFields(kRecordSeparator, reply)) {
        const std::vector<std::string> fields = SplitFields(kFieldSeparator, record);
        // A record needs at least four fields: address, external ID, association ID and removal
        // flag.
        if (fields.size() <= 3)
            continue;
        auto server = std::make_unique<TAuthServer>();
        server->url = fields[0];
        server->externalID = fields[1];
        server->assocID = fields[2];
        server->removalNotify = IntegerBool(fields[3]);
        // Created only on the first valid record, so a reply without one yields null.
        if (!info)
            info = std::make_shared<TAuthInfo>();
        info->servers.push_back(std::move(server));
    }
    return info;
}

std::optional<std::string> ParseAuthSessionReply(const std::string& reply) {
    const std::vector<std::string> fields = SplitFields(kFieldSeparator, reply);
    if (fields.size() < 2)
        return std::nullopt;
    // Example: fields OK and abc give "abc", fields FAIL and x give an empty string, and a single
    // field gives nullopt.
    return fields[0] == "OK" ? fields[1] : std::string();
}

}  // namespace varolan
