#pragma once
// The gateway to the smart-card reader: lists readers, watches the selected one on a thread of
// its own, connects to the inserted card and exchanges APDUs with it.
//
// Threads: operations may be called from the GUI thread and from card workers (transmit); the
// card events run on the watcher thread. At most one watcher runs per connector; Close (and the
// destructor) stop and join it, so no event is raised once Close has returned. Assign the
// events before the first Open.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Bytes.h"
#include "reader/CardGeneration.h"
#include "reader/PcscApi.h"
#include "reader/PcscHandles.h"
#include "reader/ReaderCardState.h"

namespace varolan {

enum TErrSource { esInit, esOpen, esConnect, esDisconnect, esGetStatus, esTransmit };

// What the connector holds, read in one step: the agent compares it with the card it works with
// and starts a removal or an insertion where the two differ.
struct HeldCardState {
    // The generation of the card handle held (or of the last one given up).
    CardGeneration generation = 0;
    // A card handle is held: generation is a card in the reader.
    bool handleHeld = false;
    // The watcher last saw a responsive card in the reader (held or not).
    bool cardPresent = false;
};

class TPCSCConnector {
  public:
    using NotifyEvent = std::function<void(TPCSCConnector& sender)>;
    using TPCSCErrorEvent =
        std::function<void(TPCSCConnector& sender, TErrSource errSource, LONG errCode)>;

    static constexpr DWORD preferredProtocols = SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1;
    static constexpr size_t kMaxApduLength = 260;

    explicit TPCSCConnector(PcscApi& api);
    ~TPCSCConnector();
    TPCSCConnector(const TPCSCConnector&) = delete;
    TPCSCConnector& operator=(const TPCSCConnector&) = delete;

    bool Init();
    // The PC/SC result of the last Init's first failed call (success when it succeeded): why
    // the smart card service could not be reached.
    LONG LastInitResult() const { return FLastInitResult.load(); }
    void SetUseReaderNum(int readerNum);
    bool Open();
    void Close();
    // result: the PC/SC result of the attempt (a card that went meanwhile is no connection).
    bool Connect(DWORD dwShareMode, LONG* result = nullptr);
    void Disconnect();
    // Sends apdu to the card connected now; the answer, empty when none came.
    Bytes GetResponseFromCard(const Bytes& apdu);
    // Sends apdu only when the connected card is still of generation `generation`: the check
    // and the transmit run under one lock, so a swap between them cannot slip through. A
    // refused command never reaches the reader.
    Bytes GetResponseFromCard(const Bytes& apdu, CardGeneration generation,
                              TransmitOutcome& outcome);
    // The generation of the card handle held now (or of the last one given up).
    CardGeneration Generation() const;
    HeldCardState HeldCard() const;
    // The card of generation is not the one it was (another serial number after a reset, say):
    // its handle goes as a removed card's does.
    void DropCard(CardGeneration generation);
    // After a command of generation went unanswered: whether its card is still in the reader,
    // answering. The service may see a pull only at its next look at the reader (pcscd's every
    // 400 ms), and a command can fail before it has: the handle is asked for up to settleMs. A
    // card that has gone is dropped as a command answered "removed" drops it. A card still
    // there may have been pulled and pushed between two looks of the service: its handle is
    // dropped and the card connected anew (another generation: an insertion); only when the
    // card stays silent through a few of those does it count as still in (a card failure).
    bool CardStillIn(CardGeneration generation, int settleMs);
    // Has the watcher look at the reader again (after a command found the card gone): a card
    // that is back in gets a new handle and an insertion. Returns without waiting for it.
    void LookAgain();

    // Unassigns every event (safe while other threads use the connector): for an owner that
    // goes away while card workers may still hold the connector.
    void ClearEvents();

    // For the event handlers on the watcher thread: waits up to ms milliseconds and returns
    // false as soon as the connector is closed (true after a full wait).
    bool WaitWhileOpened(int ms);

    // The PC/SC calls this connector makes (for a watch of the reader list beside it).
    PcscApi& Api() const { return FApi; }

    int UseReaderNum() const;
    std::vector<std::string> ReaderList() const;
    // What each reader of ReaderList holds now, in its order: one look without waiting. The
    // reader whose card refused our last connection as held by another program (a sharing
    // violation) is reported held exclusively while a card is in it, until the next Init or a
    // connection attempt that meets no refusal.
    std::vector<ReaderCardState> ReaderCardStates() const;
    int NumReaders() const;
    bool Connected() const { return FConnected.load(); }
    bool Opened() const { return FWatcherRunning.load(); }
    DWORD AttrProtocol() const;
    std::string AttrICCType() const;
    Bytes AttrCardATR() const;
    Bytes AttrVendorName() const;
    Bytes AttrVendorSerial() const;

    NotifyEvent OnCardInserted;
    NotifyEvent OnCardActive;
    NotifyEvent OnCardRemoved;
    NotifyEvent OnCardInvalid;
    NotifyEvent OnReaderWaiting;
    NotifyEvent OnReaderRemoved;
    NotifyEvent OnReaderListChange;
    TPCSCErrorEvent OnError;

  private:
    void CloseAndDisconnect();
    void StopWatcher();
    bool ConnectSelectedReader(DWORD shareMode, LONG& rv);
    void GetReaderAttributes();
    void ClearReaderAttributes();
    // Applies the state rules to one change; true when the reader itself has gone away.
    bool ProcessReaderState(DWORD oldState, DWORD newState);
    // The insertion event and the attributes of the card it connected.
    void RaiseInserted();
    // After every wake-up of the watcher, before it waits again: the handle held is asked
    // whether its card is still in (a pull and push between two waits is not always reported),
    // and a responsive card without a handle is connected. readerState: the last state seen.
    void RecheckCard(DWORD readerState);
    // Gives up a handle whose card has gone and raises the removal.
    void DropRemovedCard();
    // SCardStatus on the held handle (FLock held): whether its card is still the one in.
    LONG HandleStatusLocked();
    void WatcherThread(std::string readerName, SCARDCONTEXT context);
    void RaiseError(TErrSource source, LONG code);
    // The transmit itself, with FLock held.
    LONG TransmitLocked(const Bytes& apdu, Bytes& response);
    Bytes TransmitResult(const Bytes& apdu, LONG rv, Bytes response);
    void Raise(const NotifyEvent& event);

    PcscApi& FApi;
    std::atomic<LONG> FLastInitResult{SCARD_S_SUCCESS};

    // Guards the events against ClearEvents (they are assigned before the first Open).
    std::mutex FEventLock;

    // Guards the main context, the card handle, the reader list, the selection and the
    // attributes; never held while an event runs or while the watcher is joined.
    mutable std::mutex FLock;
    PcscContext FContext;
    PcscCardHandle FCardHandle;
    std::vector<std::string> FReaderList;
    int FNumReaders = 0;
    int FUseReaderNum = -1;
    std::string FSelectedReaderName;
    // The reader whose card last refused a connection with a sharing violation ("": none).
    std::string FRefusedReaderName;
    DWORD FAttrProtocol = 0;
    std::string FAttrICCType = "UNKNOWN";
    Bytes FAttrCardATR;
    Bytes FAttrVendorName;
    Bytes FAttrVendorSerial;
    std::atomic<bool> FConnected{false};
    DWORD FShareMode = SCARD_SHARE_SHARED;  // of the handle held (under FLock)
    // Moves on with every connection attempt and every disconnection (under FLock). Unique in
    // the process, so a connector made anew never repeats an earlier connector's generation.
    CardGeneration FGeneration = 0;
    // The watcher's view: a responsive card is in the reader.
    std::atomic<bool> FCardPresent{false};
    // The connection attempts for the card now in the reader all failed: it is looked at again
    // after a pause, not at once.
    std::atomic<bool> FConnectGaveUp{false};
    // Silent cards connected anew (CardStillIn) since the last answered command.
    std::atomic<int> FSilentReconnects{0};

    // The watcher. FWatcherContext is used only by the watcher (and SCardCancel) while it runs;
    // it is (re)established before a thread starts and released after it has been joined.
    PcscContext FWatcherContext;
    std::thread FWatcher;
    std::atomic<bool> FWatcherRunning{false};
    std::mutex FStateLock;  // guards the flags below and the watcher context's copy
    std::condition_variable FStateChanged;
    bool FStopRequested = false;
    bool FWatcherDone = true;
    bool FWatcherFailed = false;
    // LookAgain asked; the watcher clears it when it has looked.
    bool FLookAgain = false;
    // The watcher's context, for a cancel from another thread while the watcher runs.
    SCARDCONTEXT FWatcherContextId = 0;
};

}  // namespace varolan
