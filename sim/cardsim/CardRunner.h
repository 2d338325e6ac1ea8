#pragma once
// `varolan-cardsim run`: one virtual card in pcscd's vpcd reader, with its control socket.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/card/CardModel.h"
#include "sim/cardsim/VpcdLink.h"

namespace varolan::sim {

int runRunCommand(const std::vector<std::string>& args);

class CardRunner {
  public:
    CardRunner(std::unique_ptr<CardModel> card, std::string host, uint16_t port, bool inserted);

    // Serves until stop() or a "quit" request; controlPath may be empty.
    int run(const std::string& controlPath);
    // One control request, one reply line.
    std::string control(const std::string& request);

  private:
    void pull(const char* why);
    void serveVpcd();
    void tryConnect();

    std::unique_ptr<CardModel> card_;
    VpcdLink link_;
    std::string where_;
    bool inserted_;
    bool quit_ = false;
    int64_t pullAfter_ = -1;  // APDUs to answer before the card is pulled; -1 none
    uint64_t insertions_ = 0;
    int64_t nextAttemptMs_ = 0;
};

}  // namespace varolan::sim
