#pragma once
// What the top hands unattended renewal: the inserted card and the local server's port from the
// state object, and this computer's hardware key.
#include <memory>
#include <string>

#include "autorenew/RenewalEnvironment.h"

namespace varolan {

class AgentRenewalOwner : public RenewalOwner {
  public:
    std::shared_ptr<InsertedCard> insertedCard() override;
    int localPort() override;
    std::string hardwareKey() override;
};

}  // namespace varolan
