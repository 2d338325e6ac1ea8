#include "RealStackTransactionFixture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <thread>

#include "runtime/Deployment.h"
#include "server/TCardSession.h"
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

Bytes Filled(Bytes data) {
    if (data.size() % 63)
        data.append(63 - data.size() % 63, '\xFF');
    return data;
}

Bytes RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes out(n, '\0');
    for (char& c : out)
        c = static_cast<char>(gen() & 0xFF);
    return out;
}

void RealStackTransactionTest::SetUp() {
    ASSERT_TRUE(vpcdLock.held()) << "another test keeps the vpcd reader";
    DeploymentValues deployment = DefaultDeployment();
    deployment.caFile = VAROLAN_BINARY_DIR "/testca/ca.pem";
    SetDeploymentForTest(deployment);
    state = std::make_unique<AppState>();
    InstallAppState(state.get());
    sim::ServiceSimOptions options;
    options.certDir = VAROLAN_BINARY_DIR "/testca";
    service = std::make_unique<sim::ServiceSim>(options);
    ASSERT_TRUE(service->Start());
    client = std::make_shared<TWebClient>(App());
    client->connected.store(true);
    App().webClient.set(client);
    App().activeServerURL.set(service->HttpsURL());
    sim::SessionRecord session;
    session.cardSN = kSerial;
    std::string error;
    sid = service->State().StartSession(session, error);
    ASSERT_FALSE(sid.empty());
    auto cardSession = std::make_shared<TCardSession>();
    cardSession->sessionID = sid;
    App().cardSession.set(cardSession);
    App().cardSN.set(kSerial);

    ASSERT_EQ(sim::test::MakeCardImage(image, {"--size", "16K", "--serial", kSerial},
                                       dir.path() + "/new.log"),
              0);
    cardProcess = std::make_unique<sim::test::CardSimProcess>(dir.path(), image);
    ASSERT_TRUE(cardProcess->running());
    connector = std::make_shared<TPCSCConnector>(pcsc);
    ASSERT_TRUE(connector->Init());
    const auto readers = connector->ReaderList();
    auto it = std::find(readers.begin(), readers.end(), kReader);
    ASSERT_NE(it, readers.end()) << "pcscd without the vpcd reader";
    connector->SetUseReaderNum(static_cast<int>(it - readers.begin()));
    App().connectedReader.set(kReader);
    ASSERT_TRUE(Insert());
}

void RealStackTransactionTest::TearDown() {
    if (state)
        App().JoinTransactionThread();
    if (state) {
        App().currentCard.set(nullptr);
        App().cardSession.set(nullptr);
    }
    card.reset();
    if (connector)
        connector->Close();
    connector.reset();
    if (cardProcess)
        cardProcess->stop();
    if (state)
        App().webClient.set(nullptr);
    client.reset();
    if (service)
        service->Stop();
    InstallAppState(nullptr);
    state.reset();
}

bool RealStackTransactionTest::Insert(int seconds) {
    App().currentCard.set(nullptr);
    card = NewCardObject(connector);
    App().currentCard.set(card);
    App().cardInserted.store(true);
    const auto end = SteadyClock::now() + std::chrono::seconds(seconds);
    while (SteadyClock::now() < end) {
        const long before = Commands();
        if (connector->Connect(SCARD_SHARE_SHARED) && card->getCardSN() == kSerial &&
            Commands() > before) {
            TakeQueuedErrors();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

std::string RealStackTransactionTest::WaitUntilAbsent() {
    PcscApi& api = SystemPcscApi();
    SCARDCONTEXT context = 0;
    if (api.EstablishContext(SCARD_SCOPE_SYSTEM, context) != SCARD_S_SUCCESS)
        return "no context";
    SCARD_READERSTATE readerState{};
    readerState.szReader = kReader;
    readerState.dwCurrentState = SCARD_STATE_UNAWARE;
    bool empty = false;
    LONG rv = SCARD_S_SUCCESS;
    const auto end = SteadyClock::now() + std::chrono::seconds(10);
    while (!empty && SteadyClock::now() < end) {
        rv = api.GetStatusChange(context, 500, &readerState, 1);
        if (rv == SCARD_S_SUCCESS) {
            empty = (readerState.dwEventState & SCARD_STATE_EMPTY) != 0;
            readerState.dwCurrentState = readerState.dwEventState & ~SCARD_STATE_CHANGED;
        } else if (rv != SCARD_E_TIMEOUT) {
            break;
        }
    }
    api.ReleaseContext(context);
    if (empty)
        return "";
    char text[80];
    std::snprintf(text, sizeof text, "reader state %lX, last result %lX",
                  static_cast<unsigned long>(readerState.dwEventState),
                  static_cast<unsigned long>(rv));
    return text;
}

std::string RealStackTransactionTest::PullAndReinsert() {
    std::string why;
    // pcscd with vpcd now and then misses a card that comes back soon after a removal; a
    // second removal and insertion brings it back. The card's bytes are not touched by this.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (cardProcess->control("status").find("state=inserted") != std::string::npos &&
            cardProcess->control("pull") != "OK")
            return "pull refused";
        // As the agent does on a removal: the handle to the card that went is let go.
        connector->Disconnect();
        App().cardInserted.store(false);
        // pcscd sees the removal at its next poll; a card back before that is no removal to it.
        if (const std::string absent = WaitUntilAbsent(); !absent.empty()) {
            why = "pcscd never saw the reader empty (" + absent + ")";
            continue;
        }
        // vpcd lets go of the old connection only at a later presence poll (every 400 ms): a
        // card connecting before that waits unseen.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        if (cardProcess->control("push") != "OK")
            return "push refused";
        if (Insert(3))
            return "";
        ++reinsertRetries;
        why = "no insertion: " + cardProcess->control("status");
    }
    return why;
}

TransactionEnvironment RealStackTransactionTest::Env() {
    AppState& app = App();
    return {static_cast<CardSharedState*>(&app), static_cast<ServerState*>(&app),
            static_cast<PerCardState*>(&app), nullptr};
}

void RealStackTransactionTest::Queue(const std::string& id, std::vector<Fields> records,
                                     std::vector<sim::QueuedFile> files) {
    sim::QueuedTransaction t;
    t.transactionID = id;
    t.records.push_back({"BT", id, "Starting"});
    for (Fields& r : records) {
        r.insert(r.begin() + 1, id);
        t.records.push_back(r);
    }
    t.records.push_back({"ET", id, "Done"});
    t.files = std::move(files);
    side().Queue(kSerial, std::move(t));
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

long RealStackTransactionTest::Commands() const {
    const std::string status = cardProcess->control("status");
    const size_t at = status.find("commands=");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 9));
}

}  // namespace varolan::test
