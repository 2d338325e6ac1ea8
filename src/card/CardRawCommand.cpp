// Raw commands the server has the agent relay. The agent cannot tell what such a command did to
// the card's authentication and cipher, so afterwards it ends whatever is in force on the card
// and forgets its caches: the next access authenticates again, and a read of the directory zone
// is taken as clear bytes because the card then sends clear bytes.
#include "card/TVarolanCard.h"

namespace varolan {

Bytes TVarolanCard::sendRawCommand(const Bytes& apdu) {
    auto lock = LockZones();
    const Bytes answer = Transmit(apdu);
    clearEncryption();
    selectedUserZone.store(-1);
    authenticatedZone.store(-1);
    authenticatedMode.store(TAccessMode::amNull);
    return answer;
}

}  // namespace varolan
