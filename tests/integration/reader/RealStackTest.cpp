// The reader logic with pcsc-lite, pcscd and the vpcd reader, the virtual card as the card, and
// the real Qt timers: the configured reader is opened, a card present at start is reported,
// pulling and pushing it are reported, and the figures of the note are measured.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>

#include "app/AppState.h"
#include "app/ReaderSelection.h"
#include "reader/PcscApi.h"
#include "runtime/qt/QtClock.h"
#include "support/FakeReaderPicker.h"
#include "support/FakeUi.h"
#include "support/Figures.h"
#include "support/RecordingCardEvents.h"
#include "support/sim/CardSimProcess.h"
#include "support/sim/ReaderWait.h"

using namespace varolan;
using SteadyClock = std::chrono::steady_clock;

namespace {

// The vpcd reader that holds the virtual card; SetUp saves it as the selected reader, so the
// search opens it without showing the picker.
constexpr const char* kReader = "Virtual PCD 00 00";

// One QCoreApplication, made on the first call and kept for the whole process, because QtClock's
// timers and the QEventLoop in these tests need a running Qt application; argc and argv are static
// since Qt keeps using them for the application's lifetime.
QCoreApplication& Application() {
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Signed, fractional milliseconds from a to b: negative when b comes first.
double MsBetween(SteadyClock::time_point a, SteadyClock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

const test::Figures kFigures("reader");

// CPU time on the processor, in nanoseconds, of every thread of this process (schedstat).
std::map<int, long long> ThreadCpuNs() {
    std::map<int, long long> cpu;
    // Without /proc the map stays empty, so the idle figures below come out as zero instead of
    // failing.
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return cpu;
    while (dirent* entry = readdir(dir)) {
        // atoi gives 0 for the "." and ".." entries, so they are skipped along with anything else
        // that is not a thread id.
        int tid = std::atoi(entry->d_name);
        if (tid <= 0)
            continue;
        // The first field of schedstat is the time spent on the processor, in nanoseconds; a
        // thread that ends between readdir and this read fails the extraction and is left out.
        std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/schedstat");
        long long ns = 0;
        if (stat >> ns)
            cpu[tid] = ns;
    }
    closedir(dir);
    return cpu;
}

// pcsc-lite with every SCardConnect result noted, to explain a slow insertion.
class ConnectLog : public PcscApi {
  public:
    LONG EstablishContext(DWORD scope, SCARDCONTEXT& context) override {
        return FApi.EstablishContext(scope, context);
    }
    LONG ReleaseContext(SCARDCONTEXT context) override { return FApi.ReleaseContext(context); }
    LONG IsValidContext(SCARDCONTEXT context) override { return FApi.IsValidContext(context); }
    LONG ListReaders(SCARDCONTEXT context, char* readers, DWORD& length) override {
        return FApi.ListReaders(context, readers, length);
    }
    LONG GetStatusChange(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states,
                         DWORD count) override {
        return FApi.GetStatusChange(context, timeout, states, count);
    }
    LONG Cancel(SCARDCONTEXT context) override { return FApi.Cancel(context); }
    LONG Connect(SCARDCONTEXT context, const char* reader, DWORD shareMode, DWORD protocols,
                 SCARDHANDLE& card, DWORD& activeProtocol) override {
        // The result is noted after the real call and returned unchanged, so the connector behaves
        // as with the plain system API; the lock lets Take, on the test's thread, run while
        // another thread connects.
        LONG rv = FApi.Connect(context, reader, shareMode, protocols, card, activeProtocol);
        std::lock_guard<std::mutex> lock(FLock);
        FResults.push_back(rv);
        return rv;
    }
    LONG Disconnect(SCARDHANDLE card, DWORD disposition) override {
        return FApi.Disconnect(card, disposition);
    }
    LONG Reconnect(SCARDHANDLE card, DWORD shareMode, DWORD protocols, DWORD initialization,
                   DWORD& activeProtocol) override {
        return FApi.Reconnect(card, shareMode, protocols, initialization, activeProtocol);
    }
    LONG Status(SCARDHANDLE card, DWORD& state, DWORD& protocol, unsigned char* atr,
                DWORD& atrLength) override {
        return FApi.Status(card, state, protocol, atr, atrLength);
    }
    LONG GetAttrib(SCARDHANDLE card, DWORD attribute, unsigned char* buffer,
                   DWORD& length) override {
        return FApi.GetAttrib(card, attribute, buffer, length);
    }
    LONG Transmit(SCARDHANDLE card, const SCARD_IO_REQUEST& pci, const unsigned char* send,
                  DWORD sendLength, unsigned char* receive, DWORD& receiveLength) override {
        return FApi.Transmit(card, pci, send, sendLength, receive, receiveLength);
    }
    // The results since the last call, as hex codes.
    std::string Take() {
        std::lock_guard<std::mutex> lock(FLock);
        std::string text;
        for (LONG rv : FResults) {
            char code[16];
            // Each result is printed as 8 hex digits and a space, e.g. SCARD_S_SUCCESS gives
            // "00000000 "; negative values are cast to unsigned first, so -1 gives "FFFFFFFF ".
            std::snprintf(code, sizeof(code), "%08X ", static_cast<unsigned>(rv));
            text += code;
        }
        FResults.clear();
        return text;
    }

  private:
    // The process-wide system API; every other override forwards to it untouched, so only Connect
    // differs from it.
    PcscApi& FApi = SystemPcscApi();
    std::mutex FLock;
    std::vector<LONG> FResults;
};

class RealStack : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(vpcdLock.held()) << "another test keeps the vpcd reader";
        Application();
        InstallAppState(&state);
        App().selectedReader.set(kReader);
        ASSERT_EQ(sim::test::MakeCardImage(image, {"--size", "16K", "--serial", "A123456789"},
                                           dir.path() + "/new.log"),
                  0);
        // The lambda reads selection only when the timer fires, so selection being made two lines
        // later is in time, provided the timer is first enabled in StartReaderSearch.
        tmrPCSCDelay = clock.CreateTimer(2000, false, [this] { selection->tmrPCSCDelayTimer(); });
        // Every card event is stored with its arrival time; RunUntilCalls and Trace read this
        // list.
        cardEvents.onEvent = [this](int status) { calls.push_back({status, SteadyClock::now()}); };
        // The factory hands the connector the logging API, so each SCardConnect of the test can be
        // read back with api.Take().
        selection = std::make_unique<ReaderSelection>(
            App(), ui, picker, clock, *tmrPCSCDelay, cardEvents, [] {},
            [this] { return std::make_shared<TPCSCConnector>(api); });
    }
    // FormClose runs while selection still exists; selection goes before the timer it holds by
    // reference, and the card is pulled and awaited before the vpcd lock is released with the
    // members.
    void TearDown() override {
        if (selection)
            selection->FormClose();
        selection.reset();
        tmrPCSCDelay.reset();
        if (card)
            sim::test::PullAndWait(*card, kReader);
        card.reset();
        InstallAppState(nullptr);
    }
    void StartCard() {
        card = std::make_unique<sim::test::CardSimProcess>(dir.path(), image);
        ASSERT_TRUE(card->running());
    }
    // Start-up of the agent: the connector, then the reader search.
    void StartReaderSearch() {
        selection->CreateConnector();
        tmrPCSCDelay->setEnabled(true);
    }
    // Runs the Qt event loop until n callbacks have come (or timeoutMs have passed).
    bool RunUntilCalls(size_t n, int timeoutMs) {
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (calls.size() >= n)
                loop.quit();
        });
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        poll.start();
        loop.exec();
        return calls.size() >= n;
    }
    // Each callback as status@milliseconds since the first callback, e.g. "8@0 0@812 8@1630 ",
    // followed by the virtual card's log, to explain a failed round.
    std::string Trace() const {
        std::string text;
        for (const Call& c : calls)
            text += std::to_string(c.status) + "@" +
                    std::to_string(static_cast<long>(MsBetween(calls[0].at, c.at))) + " ";
        if (card) {
            std::ifstream log(card->logFile());
            text +=
                "\nvirtual card's log:\n" + std::string(std::istreambuf_iterator<char>(log), {});
        }
        return text;
    }
    // Keeps the event loop turning, so Qt timers and queued callbacks still run while the test
    // waits.
    void RunFor(int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }

    struct Call {
        int status;
        SteadyClock::time_point at;
    };
    AppState state;
    ConnectLog api;
    // The vpcd readers exist once per machine: held until the card process has stopped.
    sim::test::VpcdMachineLock vpcdLock;
    sim::test::TempDir dir;
    std::string image = dir.path() + "/card.img";
    std::unique_ptr<sim::test::CardSimProcess> card;
    QtClock clock;
    test::FakeUi ui;
    test::FakeReaderPicker picker;
    std::unique_ptr<Timer> tmrPCSCDelay;
    test::RecordingCardEvents cardEvents;
    std::unique_ptr<ReaderSelection> selection;
    std::vector<Call> calls;
};

TEST_F(RealStack, CardPresentAtStartThenPulledThenPushedAgain) {
    StartCard();
    const auto start = SteadyClock::now();
    StartReaderSearch();
    ASSERT_TRUE(RunUntilCalls(1, 15000)) << "no insertion reported";
    // An insertion is reported with status 8, a removal with 0, as the failure messages of these
    // checks name them.
    EXPECT_EQ(calls[0].status, 8);
    const double startToInsert = MsBetween(start, calls[0].at);
    kFigures.Record("start_to_callback8_ms", startToInsert);
    // 2 s timer plus the 2 s wait of the search, plus the reader's own latency.
    EXPECT_GE(startToInsert, 3800);  // Qt's coarse timers may fire a little early
    // Well beyond the expected sum, allowing for a slow reader without letting a third timer round
    // pass.
    EXPECT_LT(startToInsert, 6000);
    EXPECT_EQ(App().connectedReader.get(), kReader);
    EXPECT_TRUE(ui.dialogs.empty());
    EXPECT_TRUE(picker.shown.empty());
    // The ATR comes through although vpcd offers no SCARD_ATTR_ATR_STRING.
    EXPECT_EQ(selection->pcscConnector()->AttrCardATR(),
              Bytes("\x3B\xB2\x11\x00\x10\x80\x00\x01", 8));
    // A round trip through the connector to the card; only the length of the reply is checked.
    EXPECT_EQ(
        selection->pcscConnector()->GetResponseFromCard(Bytes("\x00\xB6\x00\x19\x07", 5)).size(),
        9u);

    ASSERT_EQ(card->control("pull"), "OK");
    ASSERT_TRUE(RunUntilCalls(2, 10000)) << "no removal reported";
    EXPECT_EQ(calls[1].status, 0);
    EXPECT_EQ(App().cardConnectionState.load(), 1);

    ASSERT_EQ(card->control("push"), "OK");
    ASSERT_TRUE(RunUntilCalls(3, 10000)) << "no reinsertion reported";
    EXPECT_EQ(calls[2].status, 8);
    EXPECT_EQ(App().cardConnectionState.load(), 2);
    EXPECT_EQ(selection->pcscConnector()->AttrCardATR().size(), 8u);
}

TEST_F(RealStack, InsertionLatencyAndIdleWatcherCost) {
    StartCard();
    StartReaderSearch();
    ASSERT_TRUE(RunUntilCalls(1, 15000));
    ASSERT_EQ(calls[0].status, 8);

    // Idle: a card in the reader, nothing happening, for 10 s.
    const int self = static_cast<int>(getpid());
    const std::map<int, long long> before = ThreadCpuNs();
    const auto idleStart = SteadyClock::now();
    RunFor(10000);
    const double idleMs = MsBetween(idleStart, SteadyClock::now());
    const std::map<int, long long> after = ThreadCpuNs();
    // Besides the GUI thread, the only thread of this process is the watcher.
    double mainMs = 0, otherMs = 0;
    for (const auto& [tid, ns] : after) {
        auto b = before.find(tid);
        // A thread missing from before counts from zero, so one started during the idle window
        // counts in full; a thread that ended is absent from after and dropped.
        double delta = (ns - (b == before.end() ? 0 : b->second)) / 1e6;
        (tid == self ? mainMs : otherMs) += delta;
    }
    // Scaled to a 10 s window: 5 ms of watcher time over 10020 ms of idling gives about 4.99.
    kFigures.Record("idle_watcher_cpu_ms_per_10s", otherMs * 10000.0 / idleMs);
    kFigures.Record("idle_watcher_cpu_percent", 100.0 * otherMs / idleMs);
    kFigures.Record("idle_gui_thread_cpu_percent", 100.0 * mainMs / idleMs);
    kFigures.Record("threads", static_cast<double>(after.size()));
    // The watcher may use under 1% of the wall time while nothing changes in the reader.
    EXPECT_LT(otherMs, idleMs * 0.01) << "the watcher should sleep in its wait";

    std::vector<double> latencies;
    for (int i = 0; i < 20; ++i) {
        // The count before this round, so exactly one removal and then one insertion are awaited,
        // whatever came before.
        const size_t n = calls.size();
        ASSERT_EQ(card->control("pull"), "OK");
        ASSERT_TRUE(RunUntilCalls(n + 1, 10000)) << "round " << i << ": " << Trace();
        ASSERT_EQ(calls.back().status, 0) << "round " << i << ": " << Trace();
        const auto pushed = SteadyClock::now();
        ASSERT_EQ(card->control("push"), "OK");
        ASSERT_TRUE(RunUntilCalls(n + 2, 10000)) << "round " << i << ": " << Trace();
        ASSERT_EQ(calls.back().status, 8) << "round " << i << ": " << Trace();
        latencies.push_back(MsBetween(pushed, calls.back().at));
        // Taken every round, so the printed line for a slow round holds only that round's connect
        // results.
        const std::string connects = api.Take();
        if (latencies.back() > 1000)
            std::printf("slow insertion %d: %.0f ms, SCardConnect results: %s\n", i,
                        latencies.back(), connects.c_str());
    }
    std::sort(latencies.begin(), latencies.end());
    // With 20 sorted values the median is the mean of the 10th and 11th (indexes 9 and 10); this
    // depends on the loop running exactly 20 rounds.
    const double median = (latencies[9] + latencies[10]) / 2;
    kFigures.Record("insert_to_callback8_median_ms", median);
    kFigures.Record("insert_to_callback8_min_ms", latencies.front());
    kFigures.Record("insert_to_callback8_max_ms", latencies.back());
    EXPECT_LT(median, 2000);
}

}  // namespace
