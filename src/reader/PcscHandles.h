#pragma once
// Owners of PC/SC contexts and card handles: whatever path a connector takes, a context is
// released and a card handle disconnected exactly once.
#include "reader/PcscApi.h"

namespace varolan {

class PcscContext {
  public:
    explicit PcscContext(PcscApi& api) : FApi(&api) {}
    ~PcscContext() { Release(); }
    PcscContext(const PcscContext&) = delete;
    PcscContext& operator=(const PcscContext&) = delete;

    // Establishes a new context (releasing a held one first).
    LONG Establish(DWORD scope) {
        Release();
        SCARDCONTEXT context = 0;
        LONG rv = FApi->EstablishContext(scope, context);
        if (rv == SCARD_S_SUCCESS) {
            FContext = context;
            FHeld = true;
        }
        return rv;
    }
    void Release() noexcept {
        if (FHeld) {
            FApi->ReleaseContext(FContext);
            FHeld = false;
            FContext = 0;
        }
    }
    bool held() const { return FHeld; }
    SCARDCONTEXT get() const { return FContext; }

  private:
    PcscApi* FApi;
    SCARDCONTEXT FContext = 0;
    bool FHeld = false;
};

class PcscCardHandle {
  public:
    explicit PcscCardHandle(PcscApi& api) : FApi(&api) {}
    // Leaves the card as it is: a handle may outlive its card, and resetting through it could
    // reset another card put in meanwhile (or one another program shares).
    ~PcscCardHandle() { Disconnect(SCARD_LEAVE_CARD); }
    PcscCardHandle(const PcscCardHandle&) = delete;
    PcscCardHandle& operator=(const PcscCardHandle&) = delete;

    LONG Connect(SCARDCONTEXT context, const char* reader, DWORD shareMode, DWORD protocols,
                 DWORD& activeProtocol) {
        Disconnect(SCARD_LEAVE_CARD);
        SCARDHANDLE card = 0;
        LONG rv = FApi->Connect(context, reader, shareMode, protocols, card, activeProtocol);
        if (rv == SCARD_S_SUCCESS) {
            FCard = card;
            FHeld = true;
        }
        return rv;
    }
    // Disconnects a held handle; the handle is given up whatever the result.
    LONG Disconnect(DWORD disposition) noexcept {
        if (!FHeld)
            return SCARD_S_SUCCESS;
        FHeld = false;
        SCARDHANDLE card = FCard;
        FCard = 0;
        return FApi->Disconnect(card, disposition);
    }
    bool held() const { return FHeld; }
    SCARDHANDLE get() const { return FCard; }

  private:
    PcscApi* FApi;
    SCARDHANDLE FCard = 0;
    bool FHeld = false;
};

}  // namespace varolan
