#pragma once
// The driver of the inserted card: every command the agent sends to the card is built here,
// sent through the reader connector, and its answer tested and decoded here. The agent holds no
// card key: the service's server computes the cryptograms, decrypts what is read and encrypts
// what is written, and the card object relays bytes between card and server.
//
// The operations are split by concern: CardConfigZone.cpp (configuration reads, terminated
// state, encryption reset, card status), CardAuth.cpp (zone authentication and the external
// authentication servers), CardUserZone.cpp (zone selection, reads, writes, dump) and
// CardFiles.cpp (the file operations, handed to the card's file system in src/cardfs).
//
// Threads: any thread may call any operation. A user-zone sequence (authentication, selection,
// card commands and their server requests) runs inside zoneLock, because the card's cipher
// state and the server's copy of it advance with every command; fatLock is taken before
// zoneLock, never after it. On the GUI thread both are taken while events are processed, so a
// worker that holds one while its request waits in the Failed Connection dialog can finish.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "card/TCardDump.h"
#include "cardfs/CardFileSystem.h"
#include "cardfs/CardZoneIO.h"
#include "common/Bytes.h"
#include "common/DateTime.h"
#include "common/Guarded.h"
#include "reader/CardGeneration.h"
#include "reader/ReaderState.h"
#include "runtime/GuiDispatcher.h"
#include "server/TAccessMode.h"
#include "server/TAuthInfo.h"

namespace varolan {

class TPCSCConnector;
class TWebClient;

// What every card object of the process shares with the rest of the program: the locks of the
// card and directory, the web client that relays the cipher, and whether a card is in the
// reader. The top's state object includes this piece.
struct CardSharedState {
    std::shared_mutex cardStatusLock;
    ProcessLock zoneLock;
    ProcessLock fatLock;
    // The one server client (it outlives every card).
    Guarded<std::shared_ptr<TWebClient>> webClient;
    std::atomic<bool> cardInserted{false};
    // Shut-down has begun: no transaction starts, and a running one stops before its next
    // record (its server requests fail at once: the web client is shut down too).
    std::atomic<bool> stopRequested{false};
};

// How a run of Read User Zone commands ended.
enum class ZoneReadResult { zrOk, zrCardError, zrServerEmpty, zrServerInvalid };

class TVarolanCard : public CardZoneIO {
  public:
    // connector: the reader connector that carries every command; the card shares it, so a
    // connector dropped by a console reconnect stays valid (closed) while the card lives. The
    // card object belongs to the card handle the connector holds when it is made (its
    // generation): once that handle is gone, every command is refused without reaching the
    // reader, so a card swapped in meanwhile never gets this card's commands.
    // shared: the locks, web client and insertion flag; reader: the connected reader's name.
    // isCurrentCard: whether this card is still the current card (false once removed); none
    // means always.
    TVarolanCard(std::shared_ptr<TPCSCConnector> connector, CardSharedState& shared,
                 ReaderState& reader, std::function<bool()> isCurrentCard = {});
    // The card object of the card handle of `generation`, the one a card event announced
    // (which may be gone already: then every command is refused).
    TVarolanCard(std::shared_ptr<TPCSCConnector> connector, CardGeneration generation,
                 CardSharedState& shared, ReaderState& reader,
                 std::function<bool()> isCurrentCard = {});
    // Sets the isCurrentCard check after construction (before any other thread uses the card).
    void SetCurrentCardCheck(std::function<bool()> isCurrentCard) {
        FIsCurrentCard = std::move(isCurrentCard);
    }
    TVarolanCard(const TVarolanCard&) = delete;
    TVarolanCard& operator=(const TVarolanCard&) = delete;

    // --- fields used by the transactions and auto-renewal ---
    Guarded<std::string> lastCompletedTransactionID;
    Guarded<std::string> lastFailedTransactionID;
    std::atomic<bool> renewedImmediately{false};
    // The scheduled time of the last unattended renewal whose transaction completed on this
    // card object (a passed specific date equal to it is done); 0 for none.
    Guarded<TDateTime> renewedDate;
    Guarded<TDateTime> nextRenewalDate;
    Guarded<std::string> sharedSecret;
    // Commands the card left unanswered (the reader reported a failure). A step whose reads
    // skip what they cannot read compares it before and after to tell a pulled card from a
    // damaged file.
    std::atomic<uint64_t> unansweredCommands{0};

    // Whether this card object's card has gone: a command was refused for it, or the connector
    // has connected or disconnected since the object was made.
    bool CardGone() const;
    // After a command went unanswered: false when the card has left the reader (see
    // TPCSCConnector::CardStillIn), which then counts as gone. Asks the reader only when a
    // command went unanswered since it last asked.
    bool StillInReader(int settleMs);
    // How long StillInReader asks: longer than the smart-card service's look at the reader
    // (400 ms with vpcd).
    static constexpr int kRemovalSettleMs = 800;
    // After the computer slept: whether the card under this object's handle still answers
    // with the serial number this object read (a card swapped while the reader could not see
    // it answers with another; a card reset meanwhile is connected again and asked once more).
    // A card that is another one, or none, or silent, is dropped as a removed card is, so the
    // reader's next look connects whatever is in as a new insertion. Waits for a zone sequence
    // in progress (its commands belong together).
    bool SameCardStillIn();
    // The generation of the card handle this object was made for.
    CardGeneration Generation() const { return FGeneration; }
    // "Card removed." is said once per card object: true for the one caller that is to say it.
    bool TakeRemovalReport() { return !FRemovalReported.exchange(true); }

    // --- caches of this card's session: they go with the card object ---
    std::atomic<int> selectedUserZone{-1};
    std::atomic<int> authenticatedZone{-1};
    std::atomic<int> cardPageSize{-1};
    std::atomic<TAccessMode> authenticatedMode{TAccessMode::amNull};
    // One authentication with a low attempt counter is allowed after the insertion check.
    std::atomic<bool> lowCounterAuthAllowed{false};

    // The card status shown to the web page (cardStatusLock: read side / write side).
    std::string GetcardStatus() const;
    void SetcardStatus(const std::string& value) override;

    // --- configuration zone (never encrypted) ---
    Bytes getCardATR() const;
    Bytes getCardSN();
    Bytes getCardIssuerCode();
    Bytes getCMCCode();
    // 128, 1024 or 2048, cached in cardPageSize; -1 on failure.
    int getCardPageSize() override;
    // Attempts left of key set 1 (8..0); -1 bad answer, -2 invalid counter byte.
    int getCardAccessAttemptCount();
    // Attempts counter and cryptogram of key set keyIndex (8 bytes), empty on failure.
    Bytes getCi(int keyIndex);
    // True when the read counter of password set 0 is not FF or cannot be read.
    bool isTerminated();
    bool setTerminated(bool value);
    // Ends any authentication and encryption on the card (the caches are left alone).
    bool clearEncryption();

    // --- authentication ---
    bool fullAuth(int zone, TAccessMode accessMode, const std::string& url,
                  const std::string& sessionID, bool thirdParty);
    bool authenticate(TAuthInfo* authInfo, const Bytes& cardSN, const Bytes& cardIssuerCode,
                      const Bytes& cmcCode);
    bool unauthenticate(TAuthInfo* authInfo, const Bytes& cardSN);

    // --- user zones ---
    bool setUserZone(int zone, const std::string& sessionID);
    // The first `bytes` bytes of a zone; empty on failure, never part of the data.
    Bytes readUserZone(int zone, int bytes, const std::string& sessionID) override;
    // One sector of a card zone (1-15), or only its link byte; empty on failure.
    Bytes readUserZone(int zone, int sector, const std::string& sessionID, bool mapOnly,
                       ReadFailure* failure = nullptr) override;
    bool writeUserZone(int zone, int sector, const Bytes& data, const std::string& sessionID,
                       bool antiTearing) override;
    bool writeUserZone(int zone, const Bytes& data, const std::string& sessionID,
                       bool antiTearing) override;
    bool writeUserZoneBytes(int zone, int address, const Bytes& data, const std::string& sessionID,
                            bool antiTearing) override;
    // Never null.
    std::unique_ptr<TCardDump> getCardDump(const std::string& sessionID);
    // A command the server built, sent as it is under zoneLock (CardRawCommand.cpp); the whole
    // answer, empty when nothing came back. Afterwards the card counts as selected nowhere and
    // authenticated for writing (the service's cipher in force) until endRawCommandState, which
    // any other thread's zone access calls first.
    Bytes sendRawCommand(const Bytes& apdu);
    // At the end of a transaction that sent raw commands: one Reset Crypto, mode amNull.
    // Nothing when no raw command is in force.
    void endRawCommandState();

    // --- card file system (CardFileSystem; the operations keep their names here) ---
    // The card's directory, null until loaded.
    Guarded<std::shared_ptr<TFat>>& cardFat() { return FFileSystem.cardFat; }
    bool readFAT(bool mapFreeSpace, const std::string& sessionID);
    bool mapFreeSpace(const std::string& sessionID);
    bool writeFAT(const std::string& sessionID, bool defrag);
    bool initCardFileSystem(const std::string& sessionID, bool clearFat);
    std::unique_ptr<TCardFile> getCryptoFile(int fileType, TFatEntry* fatEntry,
                                             const std::string& sessionID, bool mapOnly,
                                             ReadFailure* failure = nullptr);
    std::unique_ptr<TCardFiles> getCryptoFiles(int fileType, const std::string& sessionID,
                                               bool mapOnly);
    std::unique_ptr<TCardFiles> getCryptoFilesByTypes(const TCardFileTypes& fileTypes,
                                                      const std::string& sessionID, bool mapOnly,
                                                      ReadFailure* failure = nullptr);
    TFatEntry* putCryptoFile(int fileType, TFatEntry* fatEntry, const Bytes& data, bool update,
                             const std::string& sessionID, bool bWriteFAT);
    TFatEntry* putCryptoFile(int fileType, int fatEntryIndex, const Bytes& data,
                             const std::string& sessionID, bool bWriteFAT);
    bool clearFATFile(TFatEntry* fatEntry, const std::string& sessionID, bool bWriteFAT);
    bool deleteFATFile(TFatEntry* fatEntry, const std::string& sessionID, bool bWriteFAT);
    bool deleteFATFile(int fileType, const std::string& sessionID, bool bWriteFAT);
    bool deleteFATFiles(int fileType, const std::string& sessionID, bool bWriteFAT);
    std::unique_ptr<TAutoRenewal2File> getAutoRenewalSettings(const std::string& sessionID);

    // The read loop of both readUserZone forms: count bytes from address of the selected zone,
    // at most 128 bytes (the page size when smaller) per command, each chunk decrypted by the
    // server when decrypt is set. The caller holds zoneLock and has authenticated and selected
    // the zone. out is only set on zrOk.
    ZoneReadResult readZoneLoop(int address, int count, bool decrypt, const std::string& sessionID,
                                Bytes& out);

  private:
    Bytes Transmit(const Bytes& apdu);
    // The card was reset under its handle (another program): the caches go, and a card whose
    // serial number is no longer the one read is dropped as removed.
    void AfterReset();
    // What the card had in force (selection, authentication, cipher, a raw command's state) is
    // gone: a reset, or a power loss while the computer slept.
    void ForgetCardState();
    // The serial number in a Read Configuration answer of 9 bytes (checked by the caller).
    static Bytes SerialNumberOf(const Bytes& answer);
    // The encrypted write of data at a zone address (zoneLock held, checks done). prefix gives
    // the message start for the address of the record being written.
    bool WriteSequence(int zone, int address, const Bytes& data, const std::string& sessionID,
                       bool antiTearing, const std::function<std::string(int)>& prefix);
    std::unique_lock<ProcessLock> LockZones();
    void EndRawCommandStateLocked();
    // Resets the card's cipher and forgets the authentication caches (after a failed step).
    void ForgetCipherState();
    std::shared_ptr<TWebClient> WebClient() const { return FShared.webClient.get(); }
    bool IsCurrentCard() const { return !FIsCurrentCard || FIsCurrentCard(); }

    std::shared_ptr<TPCSCConnector> FConnector;
    const CardGeneration FGeneration;
    std::atomic<bool> FRefused{false};
    std::atomic<bool> FRemovalReported{false};
    // unansweredCommands when StillInReader last found the card still in.
    std::atomic<uint64_t> FUnansweredAtLastLook{0};
    // The serial number this object read from its card (empty before).
    Guarded<Bytes> FSerialRead;
    // A raw command's state is in force for the thread that sent it (owner under zoneLock).
    std::atomic<bool> FRawCommandState{false};
    std::thread::id FRawCommandOwner;
    CardSharedState& FShared;
    ReaderState& FReader;
    std::function<bool()> FIsCurrentCard;
    CardFileSystem FFileSystem;
    std::string FCardStatus;  // guarded by cardStatusLock
};

// A command succeeded: the answer is exactly n bytes long and ends with 90 00.
bool AnswerOk(const Bytes& answer, size_t n);

}  // namespace varolan
