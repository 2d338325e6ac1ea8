#pragma once
// `varolan-cardsim run`: one virtual card in pcscd's vpcd reader, with its control socket.
#include <cstdint>
#include <fstream>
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

    // Appends one line per command this card answers to the file at path: milliseconds since
    // the epoch, the card's serial, the insertion it arrived in, the command and the answer (hex).
    // Tests read it to see which card a command reached, independently of the program under test.
    void logCommandsTo(const std::string& path);

    // Serves until stop() or a "quit" request; controlPath may be empty.
    int run(const std::string& controlPath);
    // One control request, one reply line.
    std::string control(const std::string& request);

  private:
    void pull(const char* why);
    void serveVpcd();
    void tryConnect();
    void logCommand(const Bytes& command, const Bytes& answer);

    std::unique_ptr<CardModel> card_;
    VpcdLink link_;
    std::string where_;
    bool inserted_;
    bool quit_ = false;
    int64_t pullAfter_ = -1;  // APDUs to answer before the card is pulled; -1 none
    uint64_t insertions_ = 0;
    int64_t nextAttemptMs_ = 0;
    std::ofstream commandLog_;
};

}  // namespace varolan::sim
