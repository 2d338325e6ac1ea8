/*
 * Implements the PcscApi interface on pcsc-lite by forwarding each call to the SCard function of
 * the same name. The interface's reference out-parameters become the pointers that library takes,
 * and the arguments the interface leaves out are filled with null. The single instance lives in
 * SystemPcscApi, so every caller shares one object.
 */
#include <PCSC/winscard.h>

#include "reader/PcscApi.h"

namespace varolan {

namespace {

class PcscLiteApi final : public PcscApi {
  public:
    LONG EstablishContext(DWORD scope, SCARDCONTEXT& context) override {
        // Both reserved arguments of SCardEstablishContext are passed null.
        return SCardEstablishContext(scope, nullptr, nullptr, &context);
    }
    LONG ReleaseContext(SCARDCONTEXT context) override { return SCardReleaseContext(context); }
    LONG IsValidContext(SCARDCONTEXT context) override { return SCardIsValidContext(context); }
    LONG ListReaders(SCARDCONTEXT context, char* readers, DWORD& length) override {
        // A null group list asks for the readers of all groups; length is both the buffer size in
        // and the needed size out, so the interface's two-call sizing passes straight through.
        return SCardListReaders(context, nullptr, readers, &length);
    }
    LONG GetStatusChange(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states,
                         DWORD count) override {
        return SCardGetStatusChange(context, timeout, states, count);
    }
    LONG Cancel(SCARDCONTEXT context) override { return SCardCancel(context); }
    LONG Connect(SCARDCONTEXT context, const char* reader, DWORD shareMode,
                 DWORD preferredProtocols, SCARDHANDLE& card, DWORD& activeProtocol) override {
        return SCardConnect(context, reader, shareMode, preferredProtocols, &card, &activeProtocol);
    }
    LONG Disconnect(SCARDHANDLE card, DWORD disposition) override {
        return SCardDisconnect(card, disposition);
    }
    LONG Reconnect(SCARDHANDLE card, DWORD shareMode, DWORD preferredProtocols,
                   DWORD initialization, DWORD& activeProtocol) override {
        return SCardReconnect(card, shareMode, preferredProtocols, initialization, &activeProtocol);
    }
    LONG Status(SCARDHANDLE card, DWORD& state, DWORD& protocol, unsigned char* atr,
                DWORD& atrLength) override {
        // The reader name is not wanted, so a null buffer goes with a zero length; atrLength
        // carries the ATR buffer's size in and the ATR's length out.
        DWORD nameLength = 0;
        return SCardStatus(card, nullptr, &nameLength, &state, &protocol, atr, &atrLength);
    }
    LONG GetAttrib(SCARDHANDLE card, DWORD attribute, unsigned char* buffer,
                   DWORD& length) override {
        return SCardGetAttrib(card, attribute, buffer, &length);
    }
    LONG Transmit(SCARDHANDLE card, const SCARD_IO_REQUEST& sendPci,
                  const unsigned char* sendBuffer, DWORD sendLength, unsigned char* receiveBuffer,
                  DWORD& receiveLength) override {
        // The null receive PCI means the protocol information of the answer is not asked for.
        return SCardTransmit(card, &sendPci, sendBuffer, sendLength, nullptr, receiveBuffer,
                             &receiveLength);
    }
};

}  // namespace

PcscApi& SystemPcscApi() {
    // A function-local static, built once on first use (thread-safely since C++11) and returned as
    // the same object on every later call.
    static PcscLiteApi api;
    return api;
}

}  // namespace varolan
