/*
 * Simulates a PC/SC service in memory for tests: readers, cards, contexts and handles live in
 * containers guarded by one mutex, and every call takes that lock. Test-side methods change the
 * world (plug, insert, pull, stop the service) and most of them bump FVersion and notify FChanged,
 * which wakes any GetStatusChange blocked on a context; the wait then recomputes each reader's
 * event state and returns only when something differs from the caller's view. Handles remember the
 * card generation they were opened on, so a later pull or insert makes them stale. Queued failure
 * codes are consumed one per matching call, ahead of that call's normal result.
 */
#include "support/FakePcscApi.h"

#include <PCSC/reader.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

namespace varolan::test {

namespace {

// The next result a test injected for this call, if one is queued.
std::optional<LONG> TakeInjected(std::deque<LONG>& queue) {
    if (queue.empty())
        return std::nullopt;
    LONG rv = queue.front();
    queue.pop_front();
    return rv;
}

}  // namespace

// A context this process established and the service has not lost since.
LONG FakePcscApi::LiveContextLocked(SCARDCONTEXT context) const {
    // An unknown id fails as an invalid handle; a known one fails with FCallGoneCode while the
    // service is stopped or when its epoch predates the last StopService.
    auto it = FContexts.find(context);
    if (it == FContexts.end())
        return SCARD_E_INVALID_HANDLE;
    return ContextDeadLocked(it->second) ? FCallGoneCode : SCARD_S_SUCCESS;
}

FakePcscApi::FakePcscApi() {
    // Seeds one attribute so GetAttrib has a vendor name to return; tests may add or replace
    // attributes with SetAttribute.
    FAttributes[SCARD_ATTR_VENDOR_NAME] = "Virtual PCD";
}

FakePcscApi::~FakePcscApi() = default;

bool FakePcscApi::IsPnpNotification(const char* readerName) {
    return readerName && std::string(readerName) == "\\\\?PnP?\\Notification";
}

size_t FakePcscApi::PluggedCountLocked() const {
    // Counts plugged readers only; unplugged ones keep their slot in FReaders so Plug can bring
    // them back at the same place.
    return static_cast<size_t>(
        std::count_if(FReaders.begin(), FReaders.end(), [](const Reader& r) { return r.plugged; }));
}

void FakePcscApi::SetPnpNotificationSupported(bool supported) {
    std::lock_guard<std::mutex> lock(FLock);
    FPnpNotification = supported;
}

// Exact-name linear search that also finds unplugged readers, so each caller checks plugged
// itself.
FakePcscApi::Reader* FakePcscApi::FindLocked(const std::string& name) {
    for (Reader& reader : FReaders)
        if (reader.name == name)
            return &reader;
    return nullptr;
}

bool FakePcscApi::ContextDeadLocked(const Context& context) const {
    // Example: a context made at epoch 1 is dead after StopService raises the epoch to 2, and
    // stays dead after StartService because its epoch never matches again.
    return !FServiceRunning || context.epoch != FEpoch;
}

int FakePcscApi::HandlesOnLocked(const std::string& reader) const {
    int n = 0;
    for (const auto& [id, handle] : FHandles)
        if (handle.reader == reader)
            ++n;
    return n;
}

bool FakePcscApi::HeldExclusivelyLocked(const std::string& reader) const {
    for (const auto& [id, handle] : FHandles)
        if (handle.reader == reader && handle.shareMode == SCARD_SHARE_EXCLUSIVE)
            return true;
    return false;
}

LONG FakePcscApi::EstablishContext(DWORD, SCARDCONTEXT& context) {
    std::lock_guard<std::mutex> lock(FLock);
    // An injected code wins even over a stopped service, and no id is consumed.
    if (auto injected = TakeInjected(FEstablishErrors))
        return *injected;
    if (!FServiceRunning)
        return SCARD_E_NO_SERVICE;
    // Contexts and handles draw from this one counter, so an id never names both a context and a
    // handle.
    context = FNextId++;
    // Stamped with the current epoch, with no wait in progress and no pending cancel.
    FContexts[context] = Context{FEpoch, 0, false};
    return SCARD_S_SUCCESS;
}

LONG FakePcscApi::ReleaseContext(SCARDCONTEXT context) {
    std::lock_guard<std::mutex> lock(FLock);
    auto it = FContexts.find(context);
    if (it == FContexts.end())
        return SCARD_E_INVALID_HANDLE;
    FContexts.erase(it);
    // Wakes a wait on this context: its predicate sees the entry gone and the wait returns
    // SCARD_E_INVALID_HANDLE.
    FChanged.notify_all();
    return SCARD_S_SUCCESS;
}

LONG FakePcscApi::IsValidContext(SCARDCONTEXT context) {
    std::lock_guard<std::mutex> lock(FLock);
    // pcsc-lite only looks into its local table.
    return FContexts.count(context) ? SCARD_S_SUCCESS : SCARD_E_INVALID_HANDLE;
}

LONG FakePcscApi::ListReaders(SCARDCONTEXT context, char* readers, DWORD& length) {
    std::lock_guard<std::mutex> lock(FLock);
    // An unknown or dead context fails before the reader list is built, for the size query as
    // well.
    if (LONG rv = LiveContextLocked(context); rv != SCARD_S_SUCCESS)
        return rv;
    std::string multi;
    // Builds a multi-string: each plugged name followed by a null, the list closed by one more
    // null. Example: plugged readers A and B give A\0B\0\0, length 5.
    for (const Reader& reader : FReaders)
        if (reader.plugged)
            multi += reader.name + '\0';
    // No plugged reader fails rather than returning a list holding only the final null.
    if (multi.empty())
        return SCARD_E_NO_READERS_AVAILABLE;
    multi += '\0';
    // A null buffer is the size query; injected fill failures apply only to the later call that
    // passes a buffer.
    if (readers == nullptr) {
        length = static_cast<DWORD>(multi.size());
        return SCARD_S_SUCCESS;
    }
    if (auto injected = TakeInjected(FListFillErrors))
        return *injected;
    // Too small: the needed size goes back so the caller can allocate and retry, and nothing is
    // copied.
    if (length < multi.size()) {
        length = static_cast<DWORD>(multi.size());
        return SCARD_E_INSUFFICIENT_BUFFER;
    }
    std::memcpy(readers, multi.data(), multi.size());
    length = static_cast<DWORD>(multi.size());
    return SCARD_S_SUCCESS;
}

DWORD FakePcscApi::EventStateLocked(const char* readerName, DWORD current, unsigned char* atr,
                                    DWORD& atrLength) {
    Reader* reader = FindLocked(readerName);
    // Cleared first so every path that supplies no ATR (no card, mute card, unknown reader)
    // reports a length of 0.
    atrLength = 0;
    // A reader unplugged during a wait lands here: changed unless the caller already held
    // SCARD_STATE_UNKNOWN, so a caller that stored this state is not woken again by it.
    if (reader == nullptr || !reader->plugged) {
        DWORD event = SCARD_STATE_UNKNOWN | SCARD_STATE_UNAVAILABLE;
        if (!(current & SCARD_STATE_UNKNOWN))
            event |= SCARD_STATE_CHANGED;
        return event;
    }
    bool changed = false;
    // The low 16 bits of the reader's card-event counter go in the high half of the returned
    // state.
    DWORD event = static_cast<DWORD>(reader->counter & 0xFFFF) << 16;
    if (current & SCARD_STATE_UNKNOWN)
        changed = true;
    // Counts are compared only when the caller's stored count is nonzero. Example: the caller saw
    // count 1 after one insert, then a pull and another insert raise the counter to 3; 1 != 3
    // marks the state changed although PRESENT matches.
    if ((current & 0xFFFF0000) && ((current >> 16) & 0xFFFF) != (reader->counter & 0xFFFF))
        changed = true;
    if (current & SCARD_STATE_UNAVAILABLE)
        changed = true;
    if (!reader->card) {
        event |= SCARD_STATE_EMPTY;
        if (current & SCARD_STATE_PRESENT)
            changed = true;
    } else {
        event |= SCARD_STATE_PRESENT;
        if (current & SCARD_STATE_EMPTY)
            changed = true;
        // A mute card copies no ATR, so atrLength stays 0.
        if (reader->mute) {
            event |= SCARD_STATE_MUTE;
            if (!(current & SCARD_STATE_MUTE))
                changed = true;
        } else {
            if (current & SCARD_STATE_MUTE)
                changed = true;
            Bytes cardAtr = reader->card->atr();
            // The ATR is cut to MAX_ATR_SIZE bytes so it fits rgbAtr.
            atrLength = static_cast<DWORD>(std::min<size_t>(cardAtr.size(), MAX_ATR_SIZE));
            std::memcpy(atr, cardAtr.data(), atrLength);
        }
        // Exclusive is reported instead of in-use; ConnectLocked refuses both a second handle
        // beside an exclusive one and an exclusive handle beside others, so an exclusive handle is
        // alone on its reader.
        if (HeldExclusivelyLocked(reader->name))
            event |= SCARD_STATE_EXCLUSIVE;
        else if (HandlesOnLocked(reader->name) > 0)
            event |= SCARD_STATE_INUSE;
    }
    // Here only a dropped in-use bit counts as a change; a newly set in-use bit alone does not
    // wake the caller.
    if (!(event & SCARD_STATE_INUSE) && (current & SCARD_STATE_INUSE))
        changed = true;
    // The exclusive bit counts as a change both when it appears and when it goes away.
    if ((event ^ current) & SCARD_STATE_EXCLUSIVE)
        changed = true;
    // SCARD_STATE_UNAWARE is zero and always reports a change, so a first wait returns the current
    // state at once.
    if (current == SCARD_STATE_UNAWARE)
        changed = true;
    if (changed)
        event |= SCARD_STATE_CHANGED;
    return event;
}

LONG FakePcscApi::GetStatusChange(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states,
                                  DWORD count) {
    std::unique_lock<std::mutex> lock(FLock);
    // Counted even when the call fails right away.
    ++FStatusChangeCalls;
    if (LONG rv = LiveContextLocked(context); rv != SCARD_S_SUCCESS)
        return rv;
    if (auto injected = TakeInjected(FStatusErrors))
        return *injected;
    // No entries, or every entry ignored, returns success at once and writes no event state.
    DWORD ignored = 0;
    for (DWORD i = 0; i < count; ++i)
        if (states[i].dwCurrentState & SCARD_STATE_IGNORE)
            ++ignored;
    if (count == 0 || ignored == count)
        return SCARD_S_SUCCESS;
    // Each named reader must exist and be plugged before waiting; the notification reader passes
    // only while FPnpNotification is set, otherwise it fails here as an unknown reader.
    for (DWORD i = 0; i < count; ++i) {
        if (IsPnpNotification(states[i].szReader) && FPnpNotification)
            continue;
        Reader* reader = FindLocked(states[i].szReader);
        if (reader == nullptr || !reader->plugged)
            return SCARD_E_UNKNOWN_READER;
    }
    // pcsc-lite 1.9.9 compares the number of readers with the number at the start of this
    // call, whatever the caller's state says: a reader plugged between two waits goes unseen.
    const size_t readersAtStart = PluggedCountLocked();
    // Fixed once, so a wake that finds no change waits again only for the time left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    for (;;) {
        bool changed = false;
        for (DWORD i = 0; i < count; ++i) {
            if (states[i].dwCurrentState & SCARD_STATE_IGNORE)
                continue;
            DWORD atrLength = 0;
            if (IsPnpNotification(states[i].szReader)) {
                // Example: two readers plugged at the start, one unplugged during the wait: 1 !=
                // 2, so the notification entry reports SCARD_STATE_CHANGED with no ATR.
                const bool listChanged = PluggedCountLocked() != readersAtStart;
                states[i].dwEventState = listChanged ? SCARD_STATE_CHANGED : 0;
                states[i].cbAtr = 0;
                changed = changed || listChanged;
                continue;
            }
            DWORD event = EventStateLocked(states[i].szReader, states[i].dwCurrentState,
                                           states[i].rgbAtr, atrLength);
            states[i].dwEventState = event;
            states[i].cbAtr = atrLength;
            if (event & SCARD_STATE_CHANGED)
                changed = true;
        }
        if (changed)
            return SCARD_S_SUCCESS;
        // A zero timeout is a poll: one look at the states and no wait.
        if (timeout == 0)
            return SCARD_E_TIMEOUT;

        // waiting lets Cancel tell a wait in progress from one not yet begun; a cancel that finds
        // zero is dropped.
        Context& ctx = FContexts[context];
        ctx.waiting++;
        ++FActiveWaits;
        // High-water mark of simultaneous waits across all contexts.
        FMaxConcurrentWaits = std::max(FMaxConcurrentWaits, FActiveWaits);
        // Notifies so WaitForActiveWaits sees the raised count.
        FChanged.notify_all();
        // Any FVersion bump after this point ends the wait, as do a cancel and a released context.
        const unsigned long long version = FVersion;
        auto woken = [&] {
            auto found = FContexts.find(context);
            return found == FContexts.end() || found->second.cancelled || FVersion != version;
        };
        bool timedOut = false;
        if (timeout == INFINITE)
            FChanged.wait(lock, woken);
        else
            timedOut = !FChanged.wait_until(lock, deadline, woken);
        // Notifies again so WaitForActiveWaits sees the count drop.
        --FActiveWaits;
        FChanged.notify_all();
        // The order of checks decides the result: released context, then cancel, then a stopped or
        // restarted service, then an injected code, then the timeout.
        auto found = FContexts.find(context);
        if (found == FContexts.end())
            return SCARD_E_INVALID_HANDLE;
        found->second.waiting--;
        // Cleared so the next wait on this context is not cancelled by the same Cancel.
        if (found->second.cancelled) {
            found->second.cancelled = false;
            return SCARD_E_CANCELLED;
        }
        // A service stopped during the wait returns FWaitGoneCode, which SetServiceGoneCodes can
        // change.
        if (ContextDeadLocked(found->second))
            return FWaitGoneCode;
        // FailStatusChange bumps FVersion, so a code queued during a wait wakes it and is returned
        // here.
        if (auto injected = TakeInjected(FStatusErrors))
            return *injected;
        // Otherwise the loop recomputes every state; a change that touches none of these readers
        // sends it back to wait.
        if (timedOut)
            return SCARD_E_TIMEOUT;
    }
}

LONG FakePcscApi::Cancel(SCARDCONTEXT context) {
    std::lock_guard<std::mutex> lock(FLock);
    auto it = FContexts.find(context);
    if (it == FContexts.end())
        return SCARD_E_INVALID_HANDLE;
    // Like pcsc-lite: only a wait in progress is cancelled.
    if (it->second.waiting > 0) {
        it->second.cancelled = true;
        FChanged.notify_all();
    }
    return SCARD_S_SUCCESS;
}

LONG FakePcscApi::Connect(SCARDCONTEXT context, const char* readerName, DWORD shareMode,
                          DWORD protocols, SCARDHANDLE& card, DWORD& activeProtocol) {
    // ConnectLocked holds the lock only for its own body, so the hook below runs unlocked and may
    // call back into this object, for example Pull, without deadlocking.
    const LONG rv = ConnectLocked(context, readerName, shareMode, protocols, card, activeProtocol);
    std::function<void()> after;
    if (rv == SCARD_S_SUCCESS) {
        std::lock_guard<std::mutex> lock(FLock);
        // Taken out under the lock so the hook runs at most once, and only after a successful
        // connect.
        std::swap(after, FAfterConnect);
    }
    if (after)
        after();
    return rv;
}

LONG FakePcscApi::ConnectLocked(SCARDCONTEXT context, const char* readerName, DWORD shareMode,
                                DWORD, SCARDHANDLE& card, DWORD& activeProtocol) {
    std::lock_guard<std::mutex> lock(FLock);
    // Counted even when the connect fails.
    ++FConnectCalls;
    if (LONG rv = LiveContextLocked(context); rv != SCARD_S_SUCCESS)
        return rv;
    // Checked after the context, so a dead context's code wins over an injected one.
    if (auto injected = TakeInjected(FConnectErrors))
        return *injected;
    Reader* reader = FindLocked(readerName);
    if (reader == nullptr || !reader->plugged)
        return SCARD_E_UNKNOWN_READER;
    if (!reader->card)
        return SCARD_E_NO_SMARTCARD;
    // A mute card cannot be connected to, though waits still show it present.
    if (reader->mute)
        return SCARD_W_UNRESPONSIVE_CARD;
    // Refused when an exclusive handle already exists, or when an exclusive handle is asked for
    // while any handle exists.
    if (HeldExclusivelyLocked(reader->name) ||
        (shareMode == SCARD_SHARE_EXCLUSIVE && HandlesOnLocked(reader->name) > 0))
        return SCARD_E_SHARING_VIOLATION;
    card = FNextId++;
    // Records the card generation, so a later pull, insert or unplug makes this handle report
    // SCARD_W_REMOVED_CARD.
    FHandles[card] = Handle{reader->name, reader->cardGeneration, false, shareMode};
    activeProtocol = FProtocol;
    return SCARD_S_SUCCESS;
}

LONG FakePcscApi::CardForHandleLocked(SCARDHANDLE card, Reader*& reader, FakeCard*& fakeCard) {
    auto it = FHandles.find(card);
    if (it == FHandles.end())
        return SCARD_E_INVALID_HANDLE;
    reader = FindLocked(it->second.reader);
    // A generation mismatch means the card changed since the handle was made. Example: a handle
    // opened at generation 3; Pull makes it 4 and Insert 5, so the handle still reports removed
    // although a card is present.
    if (reader == nullptr || !reader->plugged || !reader->card ||
        reader->cardGeneration != it->second.cardGeneration)
        return SCARD_W_REMOVED_CARD;
    fakeCard = reader->card.get();
    // A valid handle on a card reset by another program reports SCARD_W_RESET_CARD until Reconnect
    // clears the flag.
    return it->second.reset ? SCARD_W_RESET_CARD : SCARD_S_SUCCESS;
}

LONG FakePcscApi::Reconnect(SCARDHANDLE card, DWORD, DWORD, DWORD initialization,
                            DWORD& activeProtocol) {
    std::lock_guard<std::mutex> lock(FLock);
    ++FReconnectCalls;
    Reader* reader = nullptr;
    FakeCard* fakeCard = nullptr;
    const LONG rv = CardForHandleLocked(card, reader, fakeCard);
    // A reset-flagged handle is let through, since reconnecting is how that flag is cleared.
    if (rv != SCARD_S_SUCCESS && rv != SCARD_W_RESET_CARD)
        return rv;
    if (reader->mute)
        return SCARD_W_UNRESPONSIVE_CARD;
    // Cleared before the disposition is applied, so the handle works again even without a reset
    // here.
    FHandles[card].reset = false;
    if (initialization == SCARD_RESET_CARD)
        fakeCard->reset();
    if (initialization == SCARD_UNPOWER_CARD)
        fakeCard->powerOff();
    activeProtocol = FProtocol;
    return SCARD_S_SUCCESS;
}

void FakePcscApi::ResetCard(const std::string& name) {
    std::lock_guard<std::mutex> lock(FLock);
    Reader* reader = FindLocked(name);
    if (!reader || !reader->card)
        return;
    reader->card->reset();
    // Only handles opened on the current card are flagged; handles already stale from an earlier
    // card keep reporting removed.
    for (auto& [handle, h] : FHandles) {
        if (h.reader == name && h.cardGeneration == reader->cardGeneration)
            h.reset = true;
    }
}

void FakePcscApi::SwapUnseen(const std::string& name, std::shared_ptr<FakeCard> card, bool reset) {
    std::lock_guard<std::mutex> lock(FLock);
    Reader* reader = FindLocked(name);
    if (!reader)
        return;
    // The old card is powered off while cardGeneration and counter stay as they are, so existing
    // handles reach the new card and waits see no card event.
    if (reader->card)
        reader->card->powerOff();
    reader->card = std::move(card);
    // Without reset, handles carry on unflagged on the new card.
    if (!reset)
        return;
    for (auto& [handle, h] : FHandles) {
        if (h.reader == name && h.cardGeneration == reader->cardGeneration)
            h.reset = true;
    }
}

int FakePcscApi::ReconnectCalls() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FReconnectCalls;
}

LONG FakePcscApi::Disconnect(SCARDHANDLE card, DWORD disposition) {
    std::lock_guard<std::mutex> lock(FLock);
    Reader* reader = nullptr;
    FakeCard* fakeCard = nullptr;
    LONG rv = CardForHandleLocked(card, reader, fakeCard);
    // A removed or reset card still lets the handle go with success; only an unknown handle fails.
    if (rv == SCARD_E_INVALID_HANDLE)
        return rv;
    FHandles.erase(card);
    // The disposition reaches the card only when it is the handle's own card and not
    // reset-flagged.
    if (rv == SCARD_S_SUCCESS) {
        if (disposition == SCARD_RESET_CARD)
            fakeCard->reset();
        if (disposition == SCARD_UNPOWER_CARD)
            fakeCard->powerOff();
    }
    // Bumps FVersion so waits re-check the in-use and exclusive bits now that a handle is gone.
    ++FVersion;
    FChanged.notify_all();
    return SCARD_S_SUCCESS;
}

LONG FakePcscApi::Status(SCARDHANDLE card, DWORD& state, DWORD& protocol, unsigned char* atr,
                         DWORD& atrLength) {
    std::lock_guard<std::mutex> lock(FLock);
    Reader* reader = nullptr;
    FakeCard* fakeCard = nullptr;
    LONG rv = CardForHandleLocked(card, reader, fakeCard);
    if (rv != SCARD_S_SUCCESS)
        return rv;
    Bytes cardAtr = fakeCard->atr();
    // Buffer too small: the needed size goes back and nothing is copied.
    if (atrLength < cardAtr.size()) {
        atrLength = static_cast<DWORD>(cardAtr.size());
        return SCARD_E_INSUFFICIENT_BUFFER;
    }
    std::memcpy(atr, cardAtr.data(), cardAtr.size());
    atrLength = static_cast<DWORD>(cardAtr.size());
    // A connected card always reports present, powered and specific mode, whatever its history.
    state = SCARD_PRESENT | SCARD_POWERED | SCARD_SPECIFIC;
    protocol = FProtocol;
    return SCARD_S_SUCCESS;
}

LONG FakePcscApi::GetAttrib(SCARDHANDLE card, DWORD attribute, unsigned char* buffer,
                            DWORD& length) {
    std::lock_guard<std::mutex> lock(FLock);
    Reader* reader = nullptr;
    FakeCard* fakeCard = nullptr;
    LONG rv = CardForHandleLocked(card, reader, fakeCard);
    if (rv != SCARD_S_SUCCESS)
        return rv;
    Bytes value;
    // The ATR attribute answers only after SetAtrAttributeSupported(true); otherwise it fails as
    // unsupported.
    if (attribute == SCARD_ATTR_ATR_STRING) {
        if (!FAtrAttributeSupported)
            return SCARD_E_UNSUPPORTED_FEATURE;
        value = fakeCard->atr();
    } else {
        auto it = FAttributes.find(attribute);
        if (it == FAttributes.end())
            return SCARD_E_UNSUPPORTED_FEATURE;
        value = it->second;
    }
    if (length < value.size()) {
        length = static_cast<DWORD>(value.size());
        return SCARD_E_INSUFFICIENT_BUFFER;
    }
    std::memcpy(buffer, value.data(), value.size());
    length = static_cast<DWORD>(value.size());
    return SCARD_S_SUCCESS;
}

LONG FakePcscApi::Transmit(SCARDHANDLE card, const SCARD_IO_REQUEST& sendPci,
                           const unsigned char* sendBuffer, DWORD sendLength,
                           unsigned char* receiveBuffer, DWORD& receiveLength) {
    std::lock_guard<std::mutex> lock(FLock);
    Reader* reader = nullptr;
    FakeCard* fakeCard = nullptr;
    LONG rv = CardForHandleLocked(card, reader, fakeCard);
    if (rv != SCARD_S_SUCCESS)
        return rv;
    Bytes apdu(reinterpret_cast<const char*>(sendBuffer), sendLength);
    // Recorded before an injected failure, so Transmitted also lists APDUs that failed; a removed
    // or reset handle returns earlier and records nothing.
    FTransmitted.push_back(apdu);
    FPcis.push_back(sendPci);
    if (auto injected = TakeInjected(FTransmitErrors))
        return *injected;
    Bytes answer = fakeCard->transmit(apdu);
    if (receiveLength < answer.size())
        return SCARD_E_INSUFFICIENT_BUFFER;
    std::memcpy(receiveBuffer, answer.data(), answer.size());
    receiveLength = static_cast<DWORD>(answer.size());
    return SCARD_S_SUCCESS;
}

void FakePcscApi::AddReader(const std::string& name) {
    std::lock_guard<std::mutex> lock(FLock);
    // A known name is re-plugged at its old position with its card fields as Unplug left them; a
    // new name is appended, plugged and empty.
    if (Reader* reader = FindLocked(name)) {
        reader->plugged = true;
    } else {
        Reader added;
        added.name = name;
        FReaders.push_back(added);
    }
    // Bumps FVersion so waits re-check, and the notification reader compares plugged counts again.
    ++FVersion;
    FChanged.notify_all();
}

void FakePcscApi::Unplug(const std::string& name) {
    std::lock_guard<std::mutex> lock(FLock);
    if (Reader* reader = FindLocked(name)) {
        // The card is dropped without powerOff, unlike Pull; the generation bump makes every
        // handle on it stale, and the counter restarts at 0.
        reader->plugged = false;
        reader->card.reset();
        reader->mute = false;
        reader->cardGeneration++;
        reader->counter = 0;
    }
    ++FVersion;
    FChanged.notify_all();
}

void FakePcscApi::Plug(const std::string& name) {
    AddReader(name);
}

void FakePcscApi::Insert(const std::string& name, std::shared_ptr<FakeCard> card, bool mute) {
    std::lock_guard<std::mutex> lock(FLock);
    // An unknown reader name changes nothing, but FVersion is still bumped and waits wake to
    // re-check.
    if (Reader* reader = FindLocked(name)) {
        reader->card = std::move(card);
        reader->mute = mute;
        reader->cardGeneration++;
        // Counts one card event and starts a new generation; mute decides whether waits show
        // SCARD_STATE_MUTE and whether Connect refuses.
        reader->counter++;
    }
    ++FVersion;
    FChanged.notify_all();
}

void FakePcscApi::Pull(const std::string& name) {
    std::lock_guard<std::mutex> lock(FLock);
    if (Reader* reader = FindLocked(name)) {
        if (reader->card)
            reader->card->powerOff();
        reader->card.reset();
        reader->mute = false;
        reader->cardGeneration++;
        // Like Insert, a pull counts one card event and makes existing handles stale.
        reader->counter++;
    }
    ++FVersion;
    FChanged.notify_all();
}

void FakePcscApi::SetMute(const std::string& name, bool mute) {
    std::lock_guard<std::mutex> lock(FLock);
    if (Reader* reader = FindLocked(name)) {
        // Takes effect only with a card present; counter and generation are untouched, so open
        // handles stay valid.
        if (reader->card)
            reader->mute = mute;
    }
    ++FVersion;
    FChanged.notify_all();
}

void FakePcscApi::ResetEventCounter(const std::string& name) {
    std::lock_guard<std::mutex> lock(FLock);
    // No FVersion bump, so a wait in progress does not wake for this alone.
    if (Reader* reader = FindLocked(name))
        reader->counter = 0;
}

void FakePcscApi::AfterConnect(std::function<void()> once) {
    std::lock_guard<std::mutex> lock(FLock);
    // Replaces any hook not yet run; Connect takes and clears it.
    FAfterConnect = std::move(once);
}

void FakePcscApi::StopService() {
    std::lock_guard<std::mutex> lock(FLock);
    FServiceRunning = false;
    // Every context made before now turns dead for good, even after StartService.
    FEpoch++;
    ++FVersion;
    FChanged.notify_all();
}

void FakePcscApi::StartService() {
    std::lock_guard<std::mutex> lock(FLock);
    // Only contexts established from now on work; older ones keep failing through their epoch.
    FServiceRunning = true;
    ++FVersion;
    FChanged.notify_all();
}

void FakePcscApi::FailEstablishContext(LONG code) {
    std::lock_guard<std::mutex> lock(FLock);
    FEstablishErrors.push_back(code);
}

void FakePcscApi::FailListReadersFill(LONG code) {
    std::lock_guard<std::mutex> lock(FLock);
    FListFillErrors.push_back(code);
}

void FakePcscApi::FailStatusChange(LONG code) {
    std::lock_guard<std::mutex> lock(FLock);
    FStatusErrors.push_back(code);
    // Bumps FVersion so a wait already blocked wakes and returns this code.
    ++FVersion;
    FChanged.notify_all();
}

void FakePcscApi::FailConnect(LONG code, int times) {
    std::lock_guard<std::mutex> lock(FLock);
    // A count of zero or less queues nothing.
    for (int i = 0; i < times; ++i)
        FConnectErrors.push_back(code);
}

void FakePcscApi::FailTransmit(LONG code) {
    std::lock_guard<std::mutex> lock(FLock);
    FTransmitErrors.push_back(code);
}

void FakePcscApi::SetAtrAttributeSupported(bool supported) {
    std::lock_guard<std::mutex> lock(FLock);
    FAtrAttributeSupported = supported;
}

void FakePcscApi::SetProtocol(DWORD protocol) {
    std::lock_guard<std::mutex> lock(FLock);
    FProtocol = protocol;
}

void FakePcscApi::SetServiceGoneCodes(LONG waitCode, LONG callCode) {
    std::lock_guard<std::mutex> lock(FLock);
    FWaitGoneCode = waitCode;
    FCallGoneCode = callCode;
}

void FakePcscApi::SetAttribute(DWORD attribute, const Bytes& value) {
    std::lock_guard<std::mutex> lock(FLock);
    FAttributes[attribute] = value;
}

int FakePcscApi::ActiveWaits() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FActiveWaits;
}

int FakePcscApi::MaxConcurrentWaits() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FMaxConcurrentWaits;
}

bool FakePcscApi::WaitForActiveWaits(int n, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(FLock);
    // Re-checks whenever GetStatusChange notifies on entering or leaving a wait; true only when
    // exactly n waits are in progress before timeoutMs runs out.
    return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return FActiveWaits == n; });
}

int FakePcscApi::OpenContexts() const {
    std::lock_guard<std::mutex> lock(FLock);
    return static_cast<int>(FContexts.size());
}

int FakePcscApi::OpenHandles() const {
    std::lock_guard<std::mutex> lock(FLock);
    return static_cast<int>(FHandles.size());
}

int FakePcscApi::ConnectCalls() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FConnectCalls;
}

int FakePcscApi::StatusChangeCalls() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FStatusChangeCalls;
}

std::vector<Bytes> FakePcscApi::Transmitted() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FTransmitted;
}

std::vector<SCARD_IO_REQUEST> FakePcscApi::TransmitPcis() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FPcis;
}

}  // namespace varolan::test
