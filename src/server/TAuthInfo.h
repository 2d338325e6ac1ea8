#pragma once
// External authentication servers that the card server names for a card.
#include <memory>
#include <string>
#include <vector>

namespace varolan {

class TAuthServer {
  public:
    std::string url;  // base address; the paths are appended to it
    std::string externalID;
    std::string assocID;
    bool removalNotify = false;  // stored, not acted on
    std::string sessionID;       // the session opened with this server for the current card
    bool authenticated = false;
};

// The servers in the order the card server gave them; owns them.
class TAuthInfo {
  public:
    std::vector<std::unique_ptr<TAuthServer>> servers;
    size_t count() const { return servers.size(); }
};

}  // namespace varolan
