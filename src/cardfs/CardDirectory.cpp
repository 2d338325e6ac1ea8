// Loading the card file directory of user zone 0 into cardFat. Mapping (the chain check of
// every file) is in CardFatOps.cpp.
#include "cardfs/FatImage.h"
#include "cardfs/TCardFileSystem.h"
#include "cardfs/TFat.h"
#include "runtime/GuiDispatcher.h"
#include "runtime/MessageQueue.h"

namespace varolan {

TCardFileSystem::TCardFileSystem(CardZoneIO& card, std::recursive_mutex& fatLock)
    : FCard(card), FFatLock(fatLock) {}

bool TCardFileSystem::readFAT(bool mapFreeSpace, const std::string& sessionID) {
    // fatLock from the test of cardFat to the end of the load, so that two threads never load
    // the directory twice; the zone reads inside take zoneLock after it.
    auto lock = LockProcessingEvents(FFatLock, GetGuiDispatcher());
    if (cardFat.get())
        return false;
    const Bytes header = FCard.readUserZone(0, 4, sessionID);
    if (header.size() < 4) {
        PostErrorLog(
            "Failed to read card file directory. Empty bytes returned for card file directory "
            "header.");
        return false;
    }
    auto fat = std::make_shared<TFat>();
    cardFat.set(fat);
    if (!LoadFatHeader(*fat, header))
        return false;
    const Bytes directory = FCard.readUserZone(0, fat->endOfDirectoryZoneOffset + 1, sessionID);
    if (directory.empty()) {
        PostErrorLog(
            "Failed to read card file directory. Empty bytes returned for card file directory.");
        return false;
    }
    LoadFatEntries(*fat, directory);
    return mapFreeSpace ? this->mapFreeSpace(sessionID) : true;
}

}  // namespace varolan
