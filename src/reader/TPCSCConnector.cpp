#include "reader/TPCSCConnector.h"

#include "reader/PcscResult.h"

#include <PCSC/reader.h>

#include <chrono>
#include <cstring>

namespace varolan {

namespace {

constexpr DWORD kAtrBufferSize = 36;
constexpr DWORD kVendorBufferSize = 127;
// A card whose connection attempts all failed (another program holds it exclusively, say) is
// looked at again after this pause.
constexpr DWORD kLookAgainAfterFailureMs = 3000;
// New connections of a card that stays silent, between two answered commands (see CardStillIn).
constexpr int kSilentReconnectsAllowed = 3;

// The connector whose watcher runs on this thread (none elsewhere).
thread_local const TPCSCConnector* tWatcherOf = nullptr;

// Generations are unique in the process: a connector made anew (console reconnect) never hands
// out a generation that a card object of an earlier connector was made for.
CardGeneration NextGeneration() {
    static std::atomic<CardGeneration> last{0};
    return ++last;
}

// The card of a handle has left the reader (it may be back: then it is another insertion).
bool CardLeft(LONG rv) {
    return rv == SCARD_W_REMOVED_CARD || rv == SCARD_E_NO_SMARTCARD;
}

}  // namespace

TPCSCConnector::TPCSCConnector(PcscApi& api)
    : FApi(api), FContext(api), FCardHandle(api), FWatcherContext(api) {}

TPCSCConnector::~TPCSCConnector() {
    CloseAndDisconnect();
    // A watcher that ended on its own is still to be joined before its context goes.
    StopWatcher();
}

void TPCSCConnector::Raise(const NotifyEvent& event) {
    NotifyEvent handler;
    {
        std::lock_guard<std::mutex> lock(FEventLock);
        handler = event;
    }
    if (handler)
        handler(*this);
}

void TPCSCConnector::RaiseError(TErrSource source, LONG code) {
    TPCSCErrorEvent handler;
    {
        std::lock_guard<std::mutex> lock(FEventLock);
        handler = OnError;
    }
    if (handler)
        handler(*this, source, code);
}

void TPCSCConnector::ClearEvents() {
    std::lock_guard<std::mutex> lock(FEventLock);
    OnCardInserted = nullptr;
    OnCardActive = nullptr;
    OnCardRemoved = nullptr;
    OnCardInvalid = nullptr;
    OnReaderWaiting = nullptr;
    OnReaderRemoved = nullptr;
    OnReaderListChange = nullptr;
    OnError = nullptr;
}

bool TPCSCConnector::Init() {
    LONG rv = SCARD_S_SUCCESS;
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (!FContext.held()) {
            rv = FContext.Establish(SCARD_SCOPE_SYSTEM);
        } else if (FApi.IsValidContext(FContext.get()) != SCARD_S_SUCCESS) {
            rv = FContext.Establish(SCARD_SCOPE_SYSTEM);
        }
    }
    FLastInitResult = rv;
    if (rv != SCARD_S_SUCCESS) {
        RaiseError(esInit, rv);
        return false;
    }

    CloseAndDisconnect();
    {
        // A fresh list starts without what earlier connections found out.
        std::lock_guard<std::mutex> lock(FLock);
        FRefusedReaderName.clear();
    }

    enum { listed, sizeFailed, listFailed } outcome = listed;
    {
        std::lock_guard<std::mutex> lock(FLock);
        FNumReaders = 0;
        DWORD size = 0;
        rv = FApi.ListReaders(FContext.get(), nullptr, size);
        if (IsServiceGone(rv) && FContext.Establish(SCARD_SCOPE_SYSTEM) == SCARD_S_SUCCESS) {
            // pcsc-lite still calls a context valid after its daemon went away; only a new
            // context reaches a restarted service.
            size = 0;
            rv = FApi.ListReaders(FContext.get(), nullptr, size);
        }
        if (rv != SCARD_S_SUCCESS) {
            FReaderList.clear();
            outcome = sizeFailed;
        } else {
            std::string buffer(size, '\0');
            rv = FApi.ListReaders(FContext.get(), buffer.data(), size);
            if (rv != SCARD_S_SUCCESS) {
                outcome = listFailed;  // the list keeps its previous names
            } else {
                buffer.resize(std::min<size_t>(size, buffer.size()));
                FReaderList = SplitReaderNames(buffer);
                FNumReaders = static_cast<int>(FReaderList.size());
            }
        }
    }
    FLastInitResult = rv;
    switch (outcome) {
        case sizeFailed:
            RaiseError(esInit, rv);
            Raise(OnReaderListChange);
            return rv == SCARD_E_NO_READERS_AVAILABLE;
        case listFailed:
            RaiseError(esInit, rv);
            return false;
        case listed:
            break;
    }
    Raise(OnReaderListChange);
    return true;
}

void TPCSCConnector::SetUseReaderNum(int readerNum) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (readerNum < 0 || readerNum >= static_cast<int>(FReaderList.size()))
            return;
        if (readerNum == FUseReaderNum && FReaderList[readerNum] == FSelectedReaderName)
            return;
    }
    CloseAndDisconnect();
    std::lock_guard<std::mutex> lock(FLock);
    if (readerNum >= static_cast<int>(FReaderList.size()))
        return;
    FSelectedReaderName = FReaderList[readerNum];
    FUseReaderNum = readerNum;
}

bool TPCSCConnector::Open() {
    CloseAndDisconnect();
    // Join a watcher that ended on its own, so that two never run.
    StopWatcher();

    std::string reader;
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (FUseReaderNum < 0)
            return false;
        reader = FSelectedReaderName;
    }
    LONG rv = SCARD_S_SUCCESS;
    bool failedBefore;
    {
        std::lock_guard<std::mutex> lock(FStateLock);
        failedBefore = FWatcherFailed;
    }
    // A watcher context whose wait failed may belong to a service that has gone: take a new one.
    if (!FWatcherContext.held() || failedBefore)
        rv = FWatcherContext.Establish(SCARD_SCOPE_SYSTEM);
    if (rv != SCARD_S_SUCCESS) {
        RaiseError(esOpen, rv);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(FStateLock);
        FStopRequested = false;
        FWatcherDone = false;
        FWatcherFailed = false;
        FWatcherContextId = FWatcherContext.get();
    }
    FWatcherRunning.store(true);
    FWatcher = std::thread(&TPCSCConnector::WatcherThread, this, reader, FWatcherContext.get());
    return true;
}

void TPCSCConnector::Close() {
    if (FConnected.load())
        Disconnect();
    if (FWatcherRunning.exchange(false))
        StopWatcher();
    // A card connected by an event handler while the watcher was being stopped.
    if (FConnected.load())
        Disconnect();
}

void TPCSCConnector::StopWatcher() {
    if (!FWatcher.joinable())
        return;
    if (FWatcher.get_id() == std::this_thread::get_id()) {
        // Called from an event handler: the loop ends after the handler returns.
        std::lock_guard<std::mutex> lock(FStateLock);
        FStopRequested = true;
        FStateChanged.notify_all();
        return;
    }
    std::unique_lock<std::mutex> lock(FStateLock);
    FStopRequested = true;
    FStateChanged.notify_all();
    // SCardCancel only interrupts a wait that is in progress; one that starts just after it
    // would block for good, so cancel again until the watcher reports that it has ended.
    while (!FWatcherDone) {
        lock.unlock();
        FApi.Cancel(FWatcherContext.get());
        lock.lock();
        FStateChanged.wait_for(lock, std::chrono::milliseconds(20),
                               [this] { return FWatcherDone; });
    }
    lock.unlock();
    FWatcher.join();
}

void TPCSCConnector::CloseAndDisconnect() {
    if (FConnected.load())
        Disconnect();
    if (FWatcherRunning.load())
        Close();
}

bool TPCSCConnector::WaitWhileOpened(int ms) {
    std::unique_lock<std::mutex> lock(FStateLock);
    return !FStateChanged.wait_for(lock, std::chrono::milliseconds(ms),
                                   [this] { return FStopRequested; });
}

bool TPCSCConnector::Connect(DWORD dwShareMode, LONG* result) {
    if (FConnected.load())
        Disconnect();
    bool selected;
    {
        std::lock_guard<std::mutex> lock(FLock);
        selected = FUseReaderNum >= 0;
    }
    LONG rv = SCARD_E_UNKNOWN_READER;
    if (selected)
        FConnected.store(ConnectSelectedReader(dwShareMode, rv));
    if (result)
        *result = rv;
    return FConnected.load();
}

bool TPCSCConnector::ConnectSelectedReader(DWORD shareMode, LONG& rv) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        DWORD protocol = 0;
        // Whatever card answers from now on is not the one of any earlier handle.
        FGeneration = NextGeneration();
        FShareMode = shareMode;
        rv = FCardHandle.Connect(FContext.get(), FSelectedReaderName.c_str(), shareMode,
                                 preferredProtocols, protocol);
        if (rv == SCARD_S_SUCCESS)
            FAttrProtocol = protocol;
        // Another program keeps the card to itself, not always visibly in the reader's state
        // (a transaction it holds refuses us the same way).
        FRefusedReaderName = rv == SCARD_E_SHARING_VIOLATION ? FSelectedReaderName : "";
    }
    if (rv == SCARD_S_SUCCESS) {
        GetReaderAttributes();
        return true;
    }
    // The card went between the insertion and the connection: no handle, no connection (the
    // removal event follows).
    if (!CardLeft(rv))
        RaiseError(esConnect, rv);
    return false;
}

void TPCSCConnector::Disconnect() {
    if (!FConnected.exchange(false))
        return;
    LONG rv;
    {
        std::lock_guard<std::mutex> lock(FLock);
        FGeneration = NextGeneration();
        // Left as it is: the card of this handle may already be another card.
        rv = FCardHandle.Disconnect(SCARD_LEAVE_CARD);
    }
    if (rv != SCARD_S_SUCCESS)
        RaiseError(esDisconnect, rv);
}

void TPCSCConnector::GetReaderAttributes() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        const SCARDHANDLE card = FCardHandle.get();
        unsigned char buffer[kVendorBufferSize];

        DWORD length = kAtrBufferSize;
        LONG rv = FApi.GetAttrib(card, SCARD_ATTR_ATR_STRING, buffer, length);
        if (rv == SCARD_S_SUCCESS) {
            FAttrCardATR.assign(reinterpret_cast<char*>(buffer), length);
        } else {
            // Readers such as vpcd do not offer the attribute; the status has the same ATR.
            DWORD state = 0, protocol = 0;
            length = kAtrBufferSize;
            rv = FApi.Status(card, state, protocol, buffer, length);
            if (rv == SCARD_S_SUCCESS)
                FAttrCardATR.assign(reinterpret_cast<char*>(buffer), length);
            else
                FAttrCardATR.clear();
        }

        length = kVendorBufferSize;
        if (FApi.GetAttrib(card, SCARD_ATTR_VENDOR_NAME, buffer, length) == SCARD_S_SUCCESS)
            FAttrVendorName.assign(reinterpret_cast<char*>(buffer), length);
        else
            FAttrVendorName.clear();

        length = kVendorBufferSize;
        if (FApi.GetAttrib(card, SCARD_ATTR_VENDOR_IFD_SERIAL_NO, buffer, length) ==
            SCARD_S_SUCCESS)
            FAttrVendorSerial.assign(reinterpret_cast<char*>(buffer), length);
        else
            FAttrVendorSerial.clear();

        uint32_t iccType = 0;
        length = sizeof(iccType);
        if (FApi.GetAttrib(card, SCARD_ATTR_ICC_TYPE_PER_ATR, buffer, length) == SCARD_S_SUCCESS &&
            length >= 1) {
            std::memcpy(&iccType, buffer, std::min<DWORD>(length, sizeof(iccType)));
            FAttrICCType = iccType == 1 ? "ISO7816A" : iccType == 2 ? "ISO7816S" : "UNKNOWN";
        } else {
            FAttrICCType.clear();
        }
    }
    Raise(OnCardActive);
}

void TPCSCConnector::ClearReaderAttributes() {
    std::lock_guard<std::mutex> lock(FLock);
    FAttrCardATR.clear();
    FAttrVendorName.clear();
    FAttrVendorSerial.clear();
    FAttrICCType = "UNKNOWN";
}

LONG TPCSCConnector::TransmitLocked(const Bytes& apdu, Bytes& response) {
    SCARD_IO_REQUEST pci;
    pci.dwProtocol = FAttrProtocol == SCARD_PROTOCOL_T1 ? SCARD_PROTOCOL_T1 : SCARD_PROTOCOL_T0;
    pci.cbPciLength = sizeof(SCARD_IO_REQUEST);
    unsigned char buffer[kMaxApduLength];
    DWORD received = sizeof(buffer);
    const LONG rv =
        FApi.Transmit(FCardHandle.get(), pci, reinterpret_cast<const unsigned char*>(apdu.data()),
                      static_cast<DWORD>(apdu.size()), buffer, received);
    if (rv == SCARD_S_SUCCESS)
        response.assign(reinterpret_cast<char*>(buffer), std::min<DWORD>(received, sizeof(buffer)));
    return rv;
}

Bytes TPCSCConnector::TransmitResult(const Bytes& apdu, LONG rv, Bytes response) {
    if (rv == SCARD_S_SUCCESS)
        return response;
    // A header-only command whose answer got lost counts as answered with success.
    if (rv == SCARD_E_COMM_DATA_LOST && apdu.size() == 4)
        return Bytes("\x90\x00", 2);
    RaiseError(esTransmit, rv);
    return Bytes();
}

Bytes TPCSCConnector::GetResponseFromCard(const Bytes& apdu) {
    if (apdu.size() > kMaxApduLength)
        return Bytes();
    LONG rv;
    Bytes response;
    {
        std::lock_guard<std::mutex> lock(FLock);
        rv = TransmitLocked(apdu, response);
    }
    return TransmitResult(apdu, rv, std::move(response));
}

Bytes TPCSCConnector::GetResponseFromCard(const Bytes& apdu, CardGeneration generation,
                                          TransmitOutcome& outcome) {
    outcome = TransmitOutcome::toFailed;
    if (apdu.size() > kMaxApduLength)
        return Bytes();
    LONG rv;
    Bytes response;
    {
        std::lock_guard<std::mutex> lock(FLock);
        // No handle: nothing to send on (a handle of 0 would reach whatever it names).
        if (generation != FGeneration || !FCardHandle.held()) {
            outcome = TransmitOutcome::toRefused;
            return Bytes();
        }
        rv = TransmitLocked(apdu, response);
    }
    if (rv == SCARD_W_RESET_CARD) {
        // Another program reset the card: the same handle again (the card's state is gone; the
        // card object finds out whether it is still the same card).
        LONG reconnected = SCARD_E_INVALID_HANDLE;
        {
            std::lock_guard<std::mutex> lock(FLock);
            if (generation == FGeneration && FCardHandle.held()) {
                DWORD protocol = 0;
                reconnected = FApi.Reconnect(FCardHandle.get(), FShareMode, preferredProtocols,
                                             SCARD_LEAVE_CARD, protocol);
                if (reconnected == SCARD_S_SUCCESS)
                    FAttrProtocol = protocol;
            }
        }
        if (reconnected == SCARD_S_SUCCESS) {
            outcome = TransmitOutcome::toReset;
            return Bytes();
        }
        rv = SCARD_W_REMOVED_CARD;  // no way back to it: as a card that went
    }
    // The card of this handle has gone, whatever the watcher has seen so far: the handle goes
    // now (once), and the watcher looks whether a card is back in.
    if (CardLeft(rv))
        DropCard(generation);
    Bytes answer = TransmitResult(apdu, rv, std::move(response));
    if (!answer.empty()) {
        outcome = TransmitOutcome::toAnswered;
        FSilentReconnects.store(0);
    }
    return answer;
}

CardGeneration TPCSCConnector::Generation() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FGeneration;
}

void TPCSCConnector::DropCard(CardGeneration generation) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (generation != FGeneration || !FCardHandle.held())
            return;
    }
    DropRemovedCard();
    LookAgain();
}

HeldCardState TPCSCConnector::HeldCard() const {
    std::lock_guard<std::mutex> lock(FLock);
    return HeldCardState{FGeneration, FCardHandle.held(), FCardPresent.load()};
}

bool TPCSCConnector::CardStillIn(CardGeneration generation, int settleMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(settleMs);
    for (;;) {
        LONG rv;
        {
            std::lock_guard<std::mutex> lock(FLock);
            if (generation != FGeneration || !FCardHandle.held())
                return false;
            rv = HandleStatusLocked();
        }
        if (CardLeft(rv)) {
            DropCard(generation);
            return false;
        }
        if (std::chrono::steady_clock::now() >= end)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A card that stays silent through a few new connections is silent for good: a failure.
    if (FSilentReconnects.load() >= kSilentReconnectsAllowed)
        return true;
    ++FSilentReconnects;
    DropCard(generation);
    return false;
}

LONG TPCSCConnector::HandleStatusLocked() {
    DWORD state = 0, protocol = 0;
    unsigned char atr[kAtrBufferSize];
    DWORD length = kAtrBufferSize;
    return FApi.Status(FCardHandle.get(), state, protocol, atr, length);
}

void TPCSCConnector::DropRemovedCard() {
    ClearReaderAttributes();
    // The handle goes before the event: whoever handles the event finds it gone.
    Disconnect();
    Raise(OnCardRemoved);
}

void TPCSCConnector::LookAgain() {
    // The watcher itself looks again before its next wait anyway.
    if (tWatcherOf == this)
        return;
    std::unique_lock<std::mutex> lock(FStateLock);
    if (FWatcherDone)
        return;
    FLookAgain = true;
    // A cancel reaches only a wait in progress: it is repeated for a short while, in case the
    // watcher was just about to wait. A watcher busy longer looks before its next wait anyway.
    for (int attempt = 0; attempt < 10 && FLookAgain && !FWatcherDone && !FStopRequested;
         ++attempt) {
        const SCARDCONTEXT context = FWatcherContextId;
        lock.unlock();
        FApi.Cancel(context);
        lock.lock();
        FStateChanged.wait_for(lock, std::chrono::milliseconds(20),
                               [this] { return !FLookAgain || FWatcherDone; });
    }
}

void TPCSCConnector::RaiseInserted() {
    NotifyEvent inserted;
    {
        std::lock_guard<std::mutex> lock(FEventLock);
        inserted = OnCardInserted;
    }
    if (!inserted)
        return;
    inserted(*this);
    if (FConnected.load())
        GetReaderAttributes();
    FConnectGaveUp.store(!FConnected.load());
}

void TPCSCConnector::RecheckCard(DWORD readerState) {
    {
        std::lock_guard<std::mutex> lock(FStateLock);
        FLookAgain = false;
        FStateChanged.notify_all();
    }
    const bool responsive =
        (readerState & SCARD_STATE_PRESENT) && !(readerState & SCARD_STATE_MUTE);
    FCardPresent.store(responsive);
    bool held;
    LONG rv = SCARD_S_SUCCESS;
    {
        std::lock_guard<std::mutex> lock(FLock);
        held = FCardHandle.held();
        if (held)
            rv = HandleStatusLocked();
    }
    if (held && CardLeft(rv)) {
        DropRemovedCard();
        held = false;
    }
    if (!held && responsive && !FConnectGaveUp.load())
        RaiseInserted();
}

bool TPCSCConnector::ProcessReaderState(DWORD oldState, DWORD newState) {
    const bool presentBefore = oldState & SCARD_STATE_PRESENT;
    const bool presentNow = newState & SCARD_STATE_PRESENT;
    const bool emptyBefore = oldState & SCARD_STATE_EMPTY;
    const bool emptyNow = newState & SCARD_STATE_EMPTY;
    const bool muteBefore = oldState & SCARD_STATE_MUTE;
    const bool muteNow = newState & SCARD_STATE_MUTE;
    const bool unavailableBefore = oldState & SCARD_STATE_UNAVAILABLE;
    const bool unavailableNow = newState & SCARD_STATE_UNAVAILABLE;
    const bool unknownBefore = oldState & SCARD_STATE_UNKNOWN;
    const bool unknownNow = newState & SCARD_STATE_UNKNOWN;
    const bool ignoreNow = newState & SCARD_STATE_IGNORE;

    // A card pulled and put back, or swapped, between two waits is present before and after;
    // only pcsc-lite's count of card events (the high 16 bits) shows it went. It is a removal
    // and an insertion: the handle of the card that went must not serve the one now in.
    const DWORD kCardEventCount = 0xFFFF0000u;
    if (presentBefore && presentNow && ((oldState ^ newState) & kCardEventCount) != 0) {
        const DWORD gone = SCARD_STATE_EMPTY | SCARD_STATE_CHANGED;
        if (ProcessReaderState(oldState, gone))
            return true;
        return ProcessReaderState(gone, newState);
    }
    if (muteNow && !muteBefore)
        Raise(OnCardInvalid);
    // A card that answers now, having been absent or mute, is an insertion.
    if (presentNow && (!presentBefore || muteBefore) && !muteNow && !ignoreNow) {
        FConnectGaveUp.store(false);
        RaiseInserted();
    }
    if (presentBefore && !presentNow) {
        FConnectGaveUp.store(false);
        DropRemovedCard();
    }
    if (emptyNow && !emptyBefore)
        Raise(OnReaderWaiting);
    bool readerRemovedRaised = false;
    if (presentBefore && !presentNow && emptyBefore && !emptyNow) {
        Raise(OnReaderRemoved);
        readerRemovedRaised = true;
    }
    // pcsc-lite reports an unplugged reader as UNKNOWN | UNAVAILABLE | CHANGED and never sets
    // the ignore bit, so the ignore bit is not required here.
    if (unavailableNow && !unavailableBefore && !presentBefore && !presentNow && emptyBefore &&
        !emptyNow && !muteBefore && !muteNow && !readerRemovedRaised) {
        Raise(OnReaderRemoved);
        readerRemovedRaised = true;
    }
    // The reader has left the system (also while a card was in it): the reader is lost.
    if (unknownNow && !unknownBefore) {
        if (!readerRemovedRaised)
            Raise(OnReaderRemoved);
        return true;
    }
    return false;
}

void TPCSCConnector::WatcherThread(std::string readerName, SCARDCONTEXT context) {
    tWatcherOf = this;
    SCARD_READERSTATE state;
    std::memset(&state, 0, sizeof(state));
    state.szReader = readerName.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    state.dwEventState = 0;

    auto stopRequested = [this] {
        std::lock_guard<std::mutex> lock(FStateLock);
        return FStopRequested;
    };
    bool failed = false;
    while (!stopRequested()) {
        // Idle, the watcher only waits; only a card it could not connect is looked at again.
        const DWORD timeout = FConnectGaveUp.load() && FCardPresent.load()
                                  ? kLookAgainAfterFailureMs
                                  : static_cast<DWORD>(INFINITE);
        LONG rv = FApi.GetStatusChange(context, timeout, &state, 1);
        if (stopRequested())
            break;
        if (rv == SCARD_S_SUCCESS) {
            DWORD oldState = state.dwCurrentState;
            DWORD newState = state.dwEventState;
            state.dwCurrentState = newState;
            state.dwEventState = 0;
            // The next wait on a reader that has gone can only fail: stop watching it.
            if (ProcessReaderState(oldState, newState))
                break;
            RecheckCard(state.dwCurrentState);
            continue;
        }
        if (rv == SCARD_E_TIMEOUT || rv == SCARD_E_CANCELLED) {
            if (rv == SCARD_E_TIMEOUT)
                FConnectGaveUp.store(false);
            RecheckCard(state.dwCurrentState);
            continue;
        }
        failed = true;
        // The service has gone, and every handle of it with it: whatever card was held counts
        // as removed now (its session ends as a pull ends it), not when the service is back.
        if (IsServiceGone(rv)) {
            bool held;
            {
                std::lock_guard<std::mutex> lock(FLock);
                held = FCardHandle.held();
            }
            if (held)
                DropRemovedCard();
        }
        RaiseError(esGetStatus, rv);
        break;
    }
    FCardPresent.store(false);
    std::lock_guard<std::mutex> lock(FStateLock);
    FWatcherFailed = failed;
    FWatcherDone = true;
    FStateChanged.notify_all();
}

int TPCSCConnector::UseReaderNum() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FUseReaderNum;
}
std::vector<std::string> TPCSCConnector::ReaderList() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FReaderList;
}
std::vector<ReaderCardState> TPCSCConnector::ReaderCardStates() const {
    std::lock_guard<std::mutex> lock(FLock);
    if (!FContext.held())
        return std::vector<ReaderCardState>(FReaderList.size());
    std::vector<ReaderCardState> states = LookAtReaders(FApi, FContext.get(), FReaderList);
    for (size_t i = 0; i < FReaderList.size(); ++i) {
        const ReaderContent content = states[i].content;
        // Only while a card is in: an empty reader holds nothing for anyone.
        if (FReaderList[i] == FRefusedReaderName && content != ReaderContent::Empty &&
            content != ReaderContent::Unknown)
            states[i].heldExclusively = true;
    }
    return states;
}
int TPCSCConnector::NumReaders() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FNumReaders;
}
DWORD TPCSCConnector::AttrProtocol() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FAttrProtocol;
}
std::string TPCSCConnector::AttrICCType() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FAttrICCType;
}
Bytes TPCSCConnector::AttrCardATR() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FAttrCardATR;
}
Bytes TPCSCConnector::AttrVendorName() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FAttrVendorName;
}
Bytes TPCSCConnector::AttrVendorSerial() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FAttrVendorSerial;
}

}  // namespace varolan
