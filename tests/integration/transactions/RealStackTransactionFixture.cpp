#include "RealStackTransactionFixture.h"

#include "support/sim/ReaderWait.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "sim/card/CardImage.h"
#include "sim/card/CardModel.h"
#include "support/CardImageFiles.h"
#include "support/QueuedRecords.h"
#include "transactions/TCardTransactionThread.h"

namespace varolan::test {

using SteadyClock = std::chrono::steady_clock;

LONG TimedPcscApi::EstablishContext(DWORD scope, SCARDCONTEXT& context) {
    return SystemPcscApi().EstablishContext(scope, context);
}
LONG TimedPcscApi::ReleaseContext(SCARDCONTEXT context) {
    return SystemPcscApi().ReleaseContext(context);
}
LONG TimedPcscApi::IsValidContext(SCARDCONTEXT context) {
    return SystemPcscApi().IsValidContext(context);
}
LONG TimedPcscApi::ListReaders(SCARDCONTEXT context, char* readers, DWORD& length) {
    return SystemPcscApi().ListReaders(context, readers, length);
}
LONG TimedPcscApi::GetStatusChange(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states,
                                   DWORD count) {
    return SystemPcscApi().GetStatusChange(context, timeout, states, count);
}
LONG TimedPcscApi::Cancel(SCARDCONTEXT context) {
    return SystemPcscApi().Cancel(context);
}
LONG TimedPcscApi::Connect(SCARDCONTEXT context, const char* reader, DWORD shareMode,
                           DWORD preferredProtocols, SCARDHANDLE& card, DWORD& activeProtocol) {
    return SystemPcscApi().Connect(context, reader, shareMode, preferredProtocols, card,
                                   activeProtocol);
}
LONG TimedPcscApi::Disconnect(SCARDHANDLE card, DWORD disposition) {
    return SystemPcscApi().Disconnect(card, disposition);
}
LONG TimedPcscApi::Status(SCARDHANDLE card, DWORD& state, DWORD& protocol, unsigned char* atr,
                          DWORD& atrLength) {
    return SystemPcscApi().Status(card, state, protocol, atr, atrLength);
}
LONG TimedPcscApi::GetAttrib(SCARDHANDLE card, DWORD attribute, unsigned char* buffer,
                             DWORD& length) {
    return SystemPcscApi().GetAttrib(card, attribute, buffer, length);
}
LONG TimedPcscApi::Transmit(SCARDHANDLE card, const SCARD_IO_REQUEST& sendPci,
                            const unsigned char* sendBuffer, DWORD sendLength,
                            unsigned char* receiveBuffer, DWORD& receiveLength) {
    const auto t0 = SteadyClock::now();
    const LONG rv = SystemPcscApi().Transmit(card, sendPci, sendBuffer, sendLength, receiveBuffer,
                                             receiveLength);
    transmitNs +=
        std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - t0).count();
    return rv;
}

void RealStackTransactionTest::SetUp() {
    RealStackCardTest::SetUp();
    if (state)
        App().cardSN.set(kSerial);
}

void RealStackTransactionTest::TearDown() {
    // The transaction thread first: it uses the card, the session and the client.
    if (state)
        App().JoinTransactionThread();
    RealStackCardTest::TearDown();
}

TransactionEnvironment RealStackTransactionTest::Env() {
    AppState& app = App();
    return {static_cast<CardSharedState*>(&app), static_cast<ServerState*>(&app),
            static_cast<PerCardState*>(&app), scheduling};
}

void RealStackTransactionTest::Queue(const std::string& id, std::vector<Fields> records,
                                     std::vector<sim::QueuedFile> files) {
    side().Queue(kSerial, BracketedTransaction(id, std::move(records), std::move(files)));
}

void RealStackTransactionTest::RunThread() {
    ASSERT_TRUE(StartCardTransaction(Env(), "", true, sid));
    auto thread = App().cardTransactionThread.get();
    ASSERT_TRUE(thread);
    thread->Join();
    ASSERT_TRUE(thread->Finished());
}

namespace {

int At(const Bytes& b, size_t i) {
    return static_cast<unsigned char>(b[i]);
}

}  // namespace

OnCard RealStackTransactionTest::ReadCard() const {
    OnCard out;
    const sim::CardModel model(sim::loadImage(image));
    const ImageGeometry g = ReadGeometry(model);
    const Bytes header = model.readZone(0, 0, 4);
    if (header.substr(0, 3) != Bytes("\xFE\x40\xFF", 3) || g.lastFileInUse > g.eod + 1) {
        out.valid = false;
        out.why = "directory header";
        return out;
    }
    out.lastFileInUse = g.lastFileInUse;
    std::set<std::pair<int, int>> used;
    for (const ImageEntry& e : ReadEntries(model)) {
        OnCardFile file{e.fileType, {}, e.index, {}};
        int zone = e.zone, sector = e.sector;
        std::set<std::pair<int, int>> chain;
        while (!(zone == 15 && sector == 15)) {
            if (zone > 14 || sector >= g.sectorsPerZone || !chain.insert({zone, sector}).second) {
                out.valid = false;
                out.why = "entry " + std::to_string(e.index) + ": broken chain";
                return out;
            }
            if (!used.insert({zone, sector}).second) {
                out.valid = false;
                out.why = "entry " + std::to_string(e.index) + ": cross-linked";
                return out;
            }
            file.sectors.push_back({zone, sector});
            const Bytes s = model.readZone(zone + 1, sector * g.bytesPerSector, g.bytesPerSector);
            file.data += s.substr(1);
            zone = At(s, 0) >> 4;
            sector = At(s, 0) & 0x0F;
        }
        out.files.push_back(std::move(file));
    }
    return out;
}

std::string OnCard::Layout() const {
    std::string out = "L=" + std::to_string(lastFileInUse);
    for (const OnCardFile& f : files) {
        out += " " + std::to_string(f.index) + ":" + std::to_string(f.fileType) + "@";
        for (size_t i = 0; i < f.sectors.size(); ++i) {
            out += (i ? ">" : "") + std::to_string(f.sectors[i].first) + "." +
                   std::to_string(f.sectors[i].second);
        }
    }
    return out;
}

}  // namespace varolan::test
