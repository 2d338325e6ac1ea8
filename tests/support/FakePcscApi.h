#pragma once
// An in-process PC/SC service with any number of named readers, answering as pcsc-lite does
// (its state bits, event counter and result codes; see pcsc-lite's src/winscard_clnt.c):
// - a reader that is unplugged shows SCARD_STATE_UNKNOWN | SCARD_STATE_UNAVAILABLE |
//   SCARD_STATE_CHANGED (no ignore bit), and a later wait naming it fails with
//   SCARD_E_UNKNOWN_READER;
// - a mute card is SCARD_STATE_PRESENT | SCARD_STATE_MUTE;
// - a card held through an exclusive handle shows SCARD_STATE_EXCLUSIVE instead of
//   SCARD_STATE_INUSE, and every other connection to it meets SCARD_E_SHARING_VIOLATION (so does
//   an exclusive connection to a card already held);
// - SCardCancel interrupts only a wait that is in progress (a cancel before the wait is lost);
// - a context outlives a stopped service locally (SCardIsValidContext still succeeds) but every
//   call on it fails afterwards, also after the service has been started again;
// - the plug-and-play reader \\?PnP?\Notification changes when the number of readers differs
//   from the number at the start of that wait (pcsc-lite 1.9.9: the caller's state is not
//   compared, so a reader plugged between two waits wakes none).
#include <PCSC/winscard.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "reader/PcscApi.h"
#include "support/FakeCard.h"

namespace varolan::test {

// A VarolanCard's answer to reset.
inline const Bytes kCardAtr("\x3B\xB2\x11\x00\x10\x80\x00\x01", 8);

class FakePcscApi : public PcscApi {
  public:
    FakePcscApi();
    ~FakePcscApi() override;

    // PcscApi
    LONG EstablishContext(DWORD scope, SCARDCONTEXT& context) override;
    LONG ReleaseContext(SCARDCONTEXT context) override;
    LONG IsValidContext(SCARDCONTEXT context) override;
    LONG ListReaders(SCARDCONTEXT context, char* readers, DWORD& length) override;
    LONG GetStatusChange(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states,
                         DWORD count) override;
    LONG Cancel(SCARDCONTEXT context) override;
    LONG Connect(SCARDCONTEXT context, const char* reader, DWORD shareMode,
                 DWORD preferredProtocols, SCARDHANDLE& card, DWORD& activeProtocol) override;
    LONG Disconnect(SCARDHANDLE card, DWORD disposition) override;
    LONG Reconnect(SCARDHANDLE card, DWORD shareMode, DWORD preferredProtocols,
                   DWORD initialization, DWORD& activeProtocol) override;
    LONG Status(SCARDHANDLE card, DWORD& state, DWORD& protocol, unsigned char* atr,
                DWORD& atrLength) override;
    LONG GetAttrib(SCARDHANDLE card, DWORD attribute, unsigned char* buffer,
                   DWORD& length) override;
    LONG Transmit(SCARDHANDLE card, const SCARD_IO_REQUEST& sendPci,
                  const unsigned char* sendBuffer, DWORD sendLength, unsigned char* receiveBuffer,
                  DWORD& receiveLength) override;

    // The world.
    void AddReader(const std::string& name);  // plugs a new reader in at the end of the list
    void Unplug(const std::string& name);     // the reader leaves (its card with it)
    void Plug(const std::string& name);       // an unplugged reader comes back at its place
    void Insert(const std::string& reader, std::shared_ptr<FakeCard> card, bool mute = false);
    void Pull(const std::string& reader);
    // The card in the reader stops or starts answering (no card event is counted).
    void SetMute(const std::string& reader, bool mute);
    // The reader's count of card events back to 0, as for a card in since the service started
    // (pcsc-lite compares counts only when the caller's stored count is not 0).
    void ResetEventCounter(const std::string& reader);
    // Another program resets the card in the reader: every handle on it answers
    // SCARD_W_RESET_CARD until it is reconnected (the card itself is reset).
    void ResetCard(const std::string& reader);
    // A card swapped while nothing watched the reader (the computer asleep, the reader
    // unpowered): no card event is counted, and the handles on the old card reach the new one.
    // reset: the reader reports the swap as a reset of the card (handles answer
    // SCARD_W_RESET_CARD until reconnected), as a reader that powered the slot down does.
    void SwapUnseen(const std::string& reader, std::shared_ptr<FakeCard> card, bool reset = false);
    void StopService();
    void StartService();

    // Injected failures (each used once, in order).
    void FailEstablishContext(LONG code);
    void FailListReadersFill(LONG code);  // the second call, the one that fills the buffer
    void FailStatusChange(LONG code);     // also ends a wait in progress
    void FailConnect(LONG code, int times = 1);
    void FailTransmit(LONG code);
    // Runs once, right after the next successful Connect has returned its handle (outside the
    // service's lock): what happens to the reader between a connection and the next wait.
    void AfterConnect(std::function<void()> once);

    // Behaviour switches.
    void SetAtrAttributeSupported(bool supported);  // false: vpcd-like
    void SetProtocol(DWORD protocol);
    // What a wait returns when the service goes away under it, and what a call on a context
    // of a stopped or earlier service returns.
    void SetServiceGoneCodes(LONG waitCode, LONG callCode);
    void SetAttribute(DWORD attribute, const Bytes& value);
    // false: a service without the plug-and-play reader (a wait naming it fails as for an
    // unknown reader).
    void SetPnpNotificationSupported(bool supported);

    // Observations.
    int ActiveWaits() const;
    int MaxConcurrentWaits() const;
    // Blocks until exactly n waits are in progress (false after timeoutMs).
    bool WaitForActiveWaits(int n, int timeoutMs = 5000) const;
    int OpenContexts() const;
    int OpenHandles() const;
    int ConnectCalls() const;
    int ReconnectCalls() const;
    int StatusChangeCalls() const;
    std::vector<Bytes> Transmitted() const;
    std::vector<SCARD_IO_REQUEST> TransmitPcis() const;

  private:
    struct Reader {
        std::string name;
        bool plugged = true;
        std::shared_ptr<FakeCard> card;
        bool mute = false;
        unsigned counter = 0;
        unsigned long long cardGeneration = 0;
    };
    struct Context {
        unsigned long long epoch = 0;
        int waiting = 0;
        bool cancelled = false;
    };
    struct Handle {
        std::string reader;
        unsigned long long cardGeneration = 0;
        bool reset = false;
        DWORD shareMode = SCARD_SHARE_SHARED;
    };

    Reader* FindLocked(const std::string& name);
    static bool IsPnpNotification(const char* readerName);
    size_t PluggedCountLocked() const;
    // Connect without the after-connect hook (taken with the service's lock).
    LONG ConnectLocked(SCARDCONTEXT context, const char* reader, DWORD shareMode,
                       DWORD preferredProtocols, SCARDHANDLE& card, DWORD& activeProtocol);
    bool ContextDeadLocked(const Context& context) const;
    // SCARD_S_SUCCESS, SCARD_E_INVALID_HANDLE or the code of a service that has gone.
    LONG LiveContextLocked(SCARDCONTEXT context) const;
    DWORD EventStateLocked(const char* readerName, DWORD current, unsigned char* atr,
                           DWORD& atrLength);
    int HandlesOnLocked(const std::string& reader) const;
    bool HeldExclusivelyLocked(const std::string& reader) const;
    LONG CardForHandleLocked(SCARDHANDLE card, Reader*& reader, FakeCard*& fakeCard);

    mutable std::mutex FLock;
    mutable std::condition_variable FChanged;
    unsigned long long FVersion = 0;  // moves on with every change a wait may care about
    bool FServiceRunning = true;
    unsigned long long FEpoch = 1;
    std::vector<Reader> FReaders;
    std::map<SCARDCONTEXT, Context> FContexts;
    std::map<SCARDHANDLE, Handle> FHandles;
    long FNextId = 0x100;

    std::deque<LONG> FEstablishErrors, FListFillErrors, FStatusErrors, FConnectErrors,
        FTransmitErrors;
    bool FAtrAttributeSupported = false;
    bool FPnpNotification = true;
    DWORD FProtocol = SCARD_PROTOCOL_T0;
    LONG FWaitGoneCode = SCARD_F_COMM_ERROR;
    LONG FCallGoneCode = SCARD_E_NO_SERVICE;
    std::map<DWORD, Bytes> FAttributes;
    std::function<void()> FAfterConnect;

    int FActiveWaits = 0;
    int FMaxConcurrentWaits = 0;
    int FConnectCalls = 0;
    int FReconnectCalls = 0;
    int FStatusChangeCalls = 0;
    std::vector<Bytes> FTransmitted;
    std::vector<SCARD_IO_REQUEST> FPcis;
};

}  // namespace varolan::test
