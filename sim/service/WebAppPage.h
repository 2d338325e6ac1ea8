#pragma once
// The service's web application page, as the agent opens it after a card session starts: it
// shows the card's status by polling the agent's local server and has buttons that queue card
// transactions with the service and then ask the agent to run them.
#include <string>

namespace varolan::sim {

struct WebAppPageValues {
    std::string cardSN;
    std::string sessionID;
    std::string bridgeURL;   // the agent's local server, "http://127.0.0.1:<port>"
    std::string controlURL;  // the simulator's inspection API, where transactions are queued
};

// The page with the values filled in; each value is reduced to the characters a serial number,
// a session identifier or an address can hold, so none can break out of its script string.
std::string WebAppPage(const WebAppPageValues& values);

}  // namespace varolan::sim
