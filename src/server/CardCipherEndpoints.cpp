// The service's side of the card cipher: zone selection, decryption of what was read and
// encryption of what is written. Each request moves the service's copy of the cipher one step,
// as the card's own moves with each command.
#include "common/ByteConv.h"
#include "server/TWebClient.h"

namespace varolan {

namespace {
std::string BigPage(int pageSize) {
    return pageSize <= 256 ? "BigPage=False" : "BigPage=True";
}
}  // namespace

std::string TWebClient::requestSetUserZone(int zone, const std::string& sessionID) {
    return postURL({"UserZone=" + std::to_string(zone)},
                   FState.activeServerURL.get() + "/sc/setuserzone", sessionID);
}

std::string TWebClient::requestDecryptString(int address, int pageSize, const Bytes& data,
                                             const std::string& sessionID) {
    return postURL({"LowerAddress=" + std::to_string(address & 0xFF),
                    "UpperAddress=" + std::to_string(address >> 8), BigPage(pageSize),
                    "Data=" + BytesToHex(data)},
                   FState.activeServerURL.get() + "/sc/decryptstring", sessionID);
}

std::string TWebClient::requestEncryptString(int address, int pageSize, const Bytes& data,
                                             bool antiTearing, const std::string& sessionID) {
    return postURL(
        {antiTearing ? "AntiTearing=True" : "AntiTearing=False", "Data=" + BytesToHex(data),
         BigPage(pageSize), "NeedChkSum=True", "PageAddress=" + std::to_string(address)},
        FState.activeServerURL.get() + "/sc/encryptstring", sessionID);
}

}  // namespace varolan
