#pragma once
// The file system of one card: its directory (cardFat) and the file operations on it. Reads and
// writes go through the card driver (CardZoneIO). Entries handed in and out point into cardFat;
// files returned are the caller's.
//
// Threads: every operation holds fatLock from start to end (a read rebuilds an entry's sector
// list, a write reorders entries); fatLock is taken before the card's zoneLock, never after it,
// and on the GUI thread while events are processed. Entries handed out stay valid while the
// directory is loaded, but are read and changed only through these operations.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cardfs/CardZoneIO.h"
#include "cardfs/TCardFile.h"
#include "common/Bytes.h"
#include "common/Guarded.h"
#include "runtime/GuiDispatcher.h"

namespace varolan {

class TFat;
class TFatEntry;
class TAutoRenewal2File;
using TCardFileTypes = std::vector<int>;

class CardFileSystem {
  public:
    // card: the driver of the card this file system lives on (it owns this object);
    // fatLock: the process's directory lock; stop: set at shut-down, when a wait for fatLock
    // gives up (the operation throws LockWaitAbandoned).
    CardFileSystem(CardZoneIO& card, ProcessLock& fatLock, const std::atomic<bool>* stop = nullptr);
    CardFileSystem(const CardFileSystem&) = delete;
    CardFileSystem& operator=(const CardFileSystem&) = delete;

    // The directory of the card, null until loaded (and after a failed load or a reset).
    Guarded<std::shared_ptr<TFat>> cardFat;

    // Loads and validates the directory into cardFat when none is loaded; true only when this
    // call loaded it. mapFreeSpace: also map every file's sectors.
    bool readFAT(bool mapFreeSpace, const std::string& sessionID);
    bool mapFreeSpace(const std::string& sessionID);
    bool writeFAT(const std::string& sessionID, bool defrag);
    bool initCardFileSystem(const std::string& sessionID, bool clearFat);
    // Null when the file was not read; failure (when given) then says why: rfCardError for a
    // file the card holds unreadably (or a broken chain), rfServerError for any other failure.
    std::unique_ptr<TCardFile> getCryptoFile(int fileType, TFatEntry* fatEntry,
                                             const std::string& sessionID, bool mapOnly,
                                             ReadFailure* failure = nullptr);
    // Null when no file was read.
    std::unique_ptr<TCardFiles> getCryptoFiles(int fileType, const std::string& sessionID,
                                               bool mapOnly);
    // The files of the types in directory order; a file the card holds unreadably is skipped
    // (the status log names it). With failure given, any other failure stops the reading at
    // once and is reported there as rfServerError (the files read so far are returned).
    std::unique_ptr<TCardFiles> getCryptoFilesByTypes(const TCardFileTypes& fileTypes,
                                                      const std::string& sessionID, bool mapOnly,
                                                      ReadFailure* failure = nullptr);
    TFatEntry* putCryptoFile(int fileType, TFatEntry* fatEntry, const Bytes& data, bool update,
                             const std::string& sessionID, bool bWriteFAT);
    // fatEntryIndex: -1 the first entry of the type, -2 a new entry, 0 or more that entry.
    TFatEntry* putCryptoFile(int fileType, int fatEntryIndex, const Bytes& data,
                             const std::string& sessionID, bool bWriteFAT);
    bool clearFATFile(TFatEntry* fatEntry, const std::string& sessionID, bool bWriteFAT);
    bool deleteFATFile(TFatEntry* fatEntry, const std::string& sessionID, bool bWriteFAT);
    bool deleteFATFile(int fileType, const std::string& sessionID, bool bWriteFAT);
    bool deleteFATFiles(int fileType, const std::string& sessionID, bool bWriteFAT);
    std::unique_ptr<TAutoRenewal2File> getAutoRenewalSettings(const std::string& sessionID);

  private:
    // One change of a directory entry: its name in messages ("clear", "delete"), the message
    // when the directory cannot be written, whether the write defragments, and the change.
    struct EntryChange {
        const char* what;
        const char* failed;
        bool defrag;
        std::function<void(TFatEntry&)> apply;
    };
    bool ChangeFATEntry(TFatEntry* fatEntry, const std::string& sessionID, bool bWriteFAT,
                        const EntryChange& change);
    std::unique_lock<ProcessLock> LockFat();
    // Writes the corrections made at load time, when there are any, before a change.
    bool WriteLoadCorrections(TFat& fat, const std::string& sessionID);

    CardZoneIO& FCard;
    ProcessLock& FFatLock;
    const std::atomic<bool>* FStop;
};

}  // namespace varolan
