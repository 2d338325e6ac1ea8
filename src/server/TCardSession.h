#pragma once
// A card session as the server opened it.
#include <string>

#include "common/DateTime.h"

namespace varolan {

class TCardSession {
  public:
    std::string sessionID;     // appended as "SID" to later requests
    TDateTime gmtTime = 0;     // the server's time in GMT
    TDateTime serverTime = 0;  // the server's own time
    std::string serverName;    // the server that answered
    TDateTime baseTime = 0;    // local time when the reply was parsed
    bool newSession = false;   // the server opened a new session
    bool reuseSocket = true;   // requests may reuse the open connection
};

}  // namespace varolan
