#pragma once
// The PC/SC calls the reader connector makes, behind one interface: pcsc-lite in the product,
// an in-process fake in tests. Types, state bits and result codes are pcsc-lite's own.
#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>

namespace varolan {

class PcscApi {
  public:
    virtual ~PcscApi() = default;

    virtual LONG EstablishContext(DWORD scope, SCARDCONTEXT& context) = 0;
    virtual LONG ReleaseContext(SCARDCONTEXT context) = 0;
    virtual LONG IsValidContext(SCARDCONTEXT context) = 0;
    // The multi-string of reader names; with a null buffer only the needed size is returned.
    virtual LONG ListReaders(SCARDCONTEXT context, char* readers, DWORD& length) = 0;
    virtual LONG GetStatusChange(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states,
                                 DWORD count) = 0;
    virtual LONG Cancel(SCARDCONTEXT context) = 0;
    virtual LONG Connect(SCARDCONTEXT context, const char* reader, DWORD shareMode,
                         DWORD preferredProtocols, SCARDHANDLE& card, DWORD& activeProtocol) = 0;
    virtual LONG Disconnect(SCARDHANDLE card, DWORD disposition) = 0;
    // The same handle again after the card was reset (by another program sharing it).
    virtual LONG Reconnect(SCARDHANDLE card, DWORD shareMode, DWORD preferredProtocols,
                           DWORD initialization, DWORD& activeProtocol) = 0;
    // State, active protocol and ATR of a connected card.
    virtual LONG Status(SCARDHANDLE card, DWORD& state, DWORD& protocol, unsigned char* atr,
                        DWORD& atrLength) = 0;
    virtual LONG GetAttrib(SCARDHANDLE card, DWORD attribute, unsigned char* buffer,
                           DWORD& length) = 0;
    virtual LONG Transmit(SCARDHANDLE card, const SCARD_IO_REQUEST& sendPci,
                          const unsigned char* sendBuffer, DWORD sendLength,
                          unsigned char* receiveBuffer, DWORD& receiveLength) = 0;
};

// The process's pcsc-lite implementation.
PcscApi& SystemPcscApi();

}  // namespace varolan
