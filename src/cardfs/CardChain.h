#pragma once
// Following a file's sector chain on the card: shared by the file reader and the chain check of
// the directory mapping, which must tell a broken chain from a read that failed.
#include <string>

#include "common/Bytes.h"

namespace varolan {

class CardZoneIO;
enum class ReadFailure;
class TFat;
class TFatEntry;

enum class ChainResult { crOk, crInvalidZone, crInvalidSector, crReadFailed, crLooped };

// Rebuilds entry.sectorList from the chain starting at the entry's first sector, appending each
// sector's payload to payload (nothing when mapOnly: only link bytes are read). Posts the
// file reader's error for every result but crOk; a loop marks the entry crossLinked.
// For crReadFailed, failure (when given) holds the sector read's reason.
ChainResult ReadFileChain(CardZoneIO& card, const TFat& fat, TFatEntry& entry,
                          const std::string& sessionID, bool mapOnly, Bytes& payload,
                          ReadFailure* failure = nullptr);

}  // namespace varolan
