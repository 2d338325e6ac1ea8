#pragma once
// What the server knows about the card.
#include <string>
#include <vector>

namespace varolan {

class TCardInfo {
  public:
    std::string status;  // "Terminated" marks a terminated card
    std::string error;   // never filled by the server exchange
    std::string agentID;
    std::string userName;
    std::string cardType;
    bool clearCard = false;
    bool mlsLogin = false;
    std::string mlsLoginURL;
    bool forcedUniqueID = false;
    std::vector<int> uploadFileTypes;  // card file types the server wants uploaded
    std::string html;
    bool auth = false;  // authenticate with the external authentication servers
    std::string emailAddress;
    std::string lockboxImageType;
    std::string terminationMessage;
};

}  // namespace varolan
