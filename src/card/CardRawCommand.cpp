// Raw commands the server has the agent relay. The agent cannot tell what such a command did to
// the card's authentication and cipher; the service drives it, possibly over several records (a
// verification by raw command, then an encrypted read). So within the transaction the agent
// sends nothing of its own and takes the card as selected nowhere and authenticated for writing
// with the service's cipher: the next access selects and authenticates again, and a read of the
// directory zone goes through the service's decryption. When the transaction ends, and before
// any other thread's card access, one Reset Crypto ends whatever is in force, so reads outside
// the transaction are in clear and true.
#include <thread>

#include "card/CardCommands.h"
#include "card/TVarolanCard.h"
#include "runtime/MessageQueue.h"

namespace varolan {

Bytes TVarolanCard::sendRawCommand(const Bytes& apdu) {
    auto lock = LockZones();
    const Bytes answer = Transmit(apdu);
    selectedUserZone.store(-1);
    authenticatedZone.store(-1);
    authenticatedMode.store(TAccessMode::amWrite);
    FRawCommandOwner = std::this_thread::get_id();
    FRawCommandState.store(true);
    return answer;
}

void TVarolanCard::endRawCommandState() {
    auto lock = LockZones();
    EndRawCommandStateLocked();
}

void TVarolanCard::EndRawCommandStateLocked() {
    // Cleared first: the reset below takes zoneLock again.
    if (!FRawCommandState.exchange(false))
        return;
    const Bytes answer = Transmit(CardCommand::ResetCrypto());
    if (answer != CardStatusWord::kOk && answer != CardStatusWord::kWrongLength)
        PostErrorLog("Failed to reset card encryption.");
    selectedUserZone.store(-1);
    authenticatedZone.store(-1);
    authenticatedMode.store(TAccessMode::amNull);
}

}  // namespace varolan
