#pragma once
// What the card file system needs of the card: reads and writes of user zones (the card driver
// authenticates, selects the zone and relays the cipher), the page size, and the card status
// shown to the web page. The card driver implements it.
#include <string>

#include "common/Bytes.h"

namespace varolan {

// Why a sector read failed: the card refused the read (the file is unreadable there), or
// anything else did (the server's part: selection, authentication or decryption; or the card
// stopped answering). A caller that skips unreadable files must not skip the second kind.
enum class ReadFailure { rfNone, rfCardError, rfServerError };

class CardZoneIO {
  public:
    virtual ~CardZoneIO() = default;

    // The first `bytes` bytes of a zone; empty on failure, never part of the data.
    virtual Bytes readUserZone(int zone, int bytes, const std::string& sessionID) = 0;
    // One sector of a card zone (1-15), or only its link byte; empty on failure, with the
    // reason in failure when given.
    virtual Bytes readUserZone(int zone, int sector, const std::string& sessionID, bool mapOnly,
                               ReadFailure* failure = nullptr) = 0;
    virtual bool writeUserZone(int zone, int sector, const Bytes& data,
                               const std::string& sessionID, bool antiTearing) = 0;
    virtual bool writeUserZone(int zone, const Bytes& data, const std::string& sessionID,
                               bool antiTearing) = 0;
    virtual bool writeUserZoneBytes(int zone, int address, const Bytes& data,
                                    const std::string& sessionID, bool antiTearing) = 0;
    // 128, 1024 or 2048 (cached after the first read); -1 on failure.
    virtual int getCardPageSize() = 0;
    virtual void SetcardStatus(const std::string& value) = 0;
};

}  // namespace varolan
