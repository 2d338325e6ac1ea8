// The card's file operations: the card file system does the work, the card keeps the names.
#include "card/TVarolanCard.h"
#include "cardfs/TAutoRenewal2File.h"

namespace varolan {

// Every method here forwards to FFileSystem, which was given this card, the shared FAT lock and
// the stop flag when the card was built. The zone reads and writes call this with mapFreeSpace
// false before they take cardFat.
bool TVarolanCard::readFAT(bool mapFreeSpace, const std::string& sessionID) {
    return FFileSystem.readFAT(mapFreeSpace, sessionID);
}

bool TVarolanCard::mapFreeSpace(const std::string& sessionID) {
    return FFileSystem.mapFreeSpace(sessionID);
}

bool TVarolanCard::writeFAT(const std::string& sessionID, bool defrag) {
    return FFileSystem.writeFAT(sessionID, defrag);
}

bool TVarolanCard::initCardFileSystem(const std::string& sessionID, bool clearFat) {
    return FFileSystem.initCardFileSystem(sessionID, clearFat);
}

// fatEntry and the optional failure pointer are passed through unchanged; the caller owns the
// returned file.
std::unique_ptr<TCardFile> TVarolanCard::getCryptoFile(int fileType, TFatEntry* fatEntry,
                                                       const std::string& sessionID, bool mapOnly,
                                                       ReadFailure* failure) {
    return FFileSystem.getCryptoFile(fileType, fatEntry, sessionID, mapOnly, failure);
}

std::unique_ptr<TCardFiles> TVarolanCard::getCryptoFiles(int fileType, const std::string& sessionID,
                                                         bool mapOnly) {
    return FFileSystem.getCryptoFiles(fileType, sessionID, mapOnly);
}

// The same as getCryptoFiles, but for a set of file types, with the optional failure pointer
// passed through unchanged.
std::unique_ptr<TCardFiles> TVarolanCard::getCryptoFilesByTypes(const TCardFileTypes& fileTypes,
                                                                const std::string& sessionID,
                                                                bool mapOnly,
                                                                ReadFailure* failure) {
    return FFileSystem.getCryptoFilesByTypes(fileTypes, sessionID, mapOnly, failure);
}

// Overload by entry with an update flag; bWriteFAT is passed through, and the file system decides
// from it whether the directory is written back.
TFatEntry* TVarolanCard::putCryptoFile(int fileType, TFatEntry* fatEntry, const Bytes& data,
                                       bool update, const std::string& sessionID, bool bWriteFAT) {
    return FFileSystem.putCryptoFile(fileType, fatEntry, data, update, sessionID, bWriteFAT);
}

// Overload by directory index, without the update flag.
TFatEntry* TVarolanCard::putCryptoFile(int fileType, int fatEntryIndex, const Bytes& data,
                                       const std::string& sessionID, bool bWriteFAT) {
    return FFileSystem.putCryptoFile(fileType, fatEntryIndex, data, sessionID, bWriteFAT);
}

bool TVarolanCard::clearFATFile(TFatEntry* fatEntry, const std::string& sessionID, bool bWriteFAT) {
    return FFileSystem.clearFATFile(fatEntry, sessionID, bWriteFAT);
}

// Deletes the one entry given, while the overload below picks it by file type and deleteFATFiles
// acts on the type as a whole.
bool TVarolanCard::deleteFATFile(TFatEntry* fatEntry, const std::string& sessionID,
                                 bool bWriteFAT) {
    return FFileSystem.deleteFATFile(fatEntry, sessionID, bWriteFAT);
}

bool TVarolanCard::deleteFATFile(int fileType, const std::string& sessionID, bool bWriteFAT) {
    return FFileSystem.deleteFATFile(fileType, sessionID, bWriteFAT);
}

bool TVarolanCard::deleteFATFiles(int fileType, const std::string& sessionID, bool bWriteFAT) {
    return FFileSystem.deleteFATFiles(fileType, sessionID, bWriteFAT);
}

// The caller owns the returned settings object.
std::unique_ptr<TAutoRenewal2File> TVarolanCard::getAutoRenewalSettings(
    const std::string& sessionID) {
    return FFileSystem.getAutoRenewalSettings(sessionID);
}

}  // namespace varolan
