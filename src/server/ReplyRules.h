#pragma once
// How the card session, card info and external authentication replies are read.
#include <memory>
#include <optional>
#include <string>

#include "common/DateTime.h"

namespace varolan {

class TCardSession;
class TCardInfo;
class TAuthInfo;

// Session rule: "true" in any case, or exactly "1".
bool SessionBool(const std::string& field);
// Info rule: a number other than zero, or "True" in any case; anything else is false.
bool InfoBool(const std::string& field);
// A day count with "." as the decimal separator; throws ConvertError for anything else.
TDateTime ReadDayCount(const std::string& field);
// The local date-time as a day count: up to 15 significant digits, the locale's separator.
std::string FormatDayCount(TDateTime value);

// The session reply, or null after posting why. Throws ConvertError for a bad time field.
std::shared_ptr<TCardSession> ParseCardSession(const std::string& reply, TDateTime now);
// The card info reply, or null after posting why.
std::shared_ptr<TCardInfo> ParseCardInfo(const std::string& reply);

// The key index reply: a decimal number and nothing else, or -1.
int ParseKeyIndex(const std::string& reply);
// The external servers, one record each (address, external ID, association ID, removal
// notification); records with fewer fields are skipped. Null when no record names a server.
std::shared_ptr<TAuthInfo> ParseAuthInfo(const std::string& reply);
// An external session reply: the session ID after "OK", empty after anything else; nullopt when
// the reply has fewer than two fields.
std::optional<std::string> ParseAuthSessionReply(const std::string& reply);

}  // namespace varolan
