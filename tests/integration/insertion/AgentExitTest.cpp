// The built agent ended in the middle of a card transaction, on the real stack: by the page's
// "ShutDown", by the session's end (SIGTERM, SIGINT, SIGHUP) and by its display going away
// (Xvfb killed). Each row: the process ends within the hang limit (10 s), with exit status 0
// (the display row: the status Qt's exit gives, after the orderly stop has run), and the card's
// directory is readable by the tests' own decoder with every file whole: each holds content
// queued for it, never a torn mix. The time from the request to the process end is printed.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include "common/ByteConv.h"
#include "sim/card/CardModel.h"
#include "support/CardImageFiles.h"
#include "support/Polling.h"
#include "support/QueuedTransactions.h"
#include "support/sim/RealStackAgent.h"

using namespace varolan;
using namespace std::chrono;

using test::ReadFile;
using test::WaitFor;

namespace {

// A private X display: Xvfb on the first free display number, killed to end it.
class XvfbServer {
  public:
    XvfbServer() {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        FPid = ::fork();
        if (FPid == 0) {
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24",
                     "-nolisten", "tcp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (!number.empty())
            FName = ":" + number;
    }
    ~XvfbServer() { Kill(); }
    const std::string& name() const { return FName; }
    void Kill() {
        if (FPid > 0) {
            ::kill(FPid, SIGTERM);
            ::waitpid(FPid, nullptr, 0);
            FPid = -1;
        }
    }

  private:
    pid_t FPid = -1;
    std::string FName;
};

class AgentExit : public test::RealStackAgentTest {
  protected:
    enum class Way { ShutDown, Signal, DisplayGone };
    struct Row {
        const char* name;
        Way way;
        int signal;   // Way::Signal
        int delayMs;  // after the agent fetched its transaction
    };

    // Starts the agent (with the card in: its session opens), queues a transaction of file
    // writes, has the page start it, and ends the agent by the row's way delayMs after the
    // agent fetched the transaction.
    void RunRow(const Row& row) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<XvfbServer> display;
        if (row.way == Way::DisplayGone) {
            display = std::make_unique<XvfbServer>();
            ASSERT_FALSE(display->name().empty()) << "Xvfb did not start";
            StartAgent({"DISPLAY=" + display->name(), "QT_QPA_PLATFORM=xcb"});
        } else {
            StartAgent();
        }
        const size_t launchedBefore = Launches();
        if (card->control("status").find("state=inserted") == std::string::npos) {
            ASSERT_EQ(card->control("push"), "OK");
        }
        ASSERT_TRUE(WaitFor([&] { return Launches() > launchedBefore; }, 60s))
            << ReadFile(trace) << ReadFile(agentLog);
        // The session this agent opened: the one not seen before.
        std::string sid;
        for (const auto& session : service->State().Sessions()) {
            if (FSessions.insert(session.sessionID).second)
                sid = session.sessionID;
        }
        ASSERT_FALSE(sid.empty());

        const std::string id = "EXIT" + std::to_string(++FRows);
        std::vector<sim::QueuedFile> files;
        std::vector<test::Fields> records;
        for (int type = 65; type <= 68; ++type) {
            Bytes data(150 + 20 * (type - 65), static_cast<uint8_t>(FRows * 16 + type));
            FQueued[type].insert(data);
            files.push_back({type, -1, "File " + std::to_string(type), data});
            records.push_back({"PF", "Writing"});
        }
        const size_t fetchedBefore = service->State().Transactions().TransactionRequests().size();
        service->State().Transactions().Queue(
            kSerial, test::BracketedTransaction(id, std::move(records), std::move(files)));
        httplib::Client page("127.0.0.1", 8080);
        auto started =
            page.Get("/?Action=CardTransactionBit&Type=Submit&TransactionID=" + id + "&SID=" + sid);
        ASSERT_TRUE(started);
        ASSERT_EQ(started->status, 200);
        ASSERT_TRUE(WaitFor(
            [&] {
                return service->State().Transactions().TransactionRequests().size() > fetchedBefore;
            },
            20s));
        std::this_thread::sleep_for(milliseconds(row.delayMs));

        const auto asked = steady_clock::now();
        switch (row.way) {
            case Way::ShutDown: {
                auto reply = page.Get("/?Action=ShutDown&Type=Submit&SID=" + sid);
                ASSERT_TRUE(reply) << "the page's ShutDown gets its reply before the end";
                EXPECT_EQ(reply->status, 200);
                break;
            }
            case Way::Signal:
                ASSERT_EQ(::kill(agent.pid(), row.signal), 0);
                break;
            case Way::DisplayGone:
                display->Kill();
                break;
        }
        const int status = agent.WaitExit(10s);
        const long long ms = duration_cast<milliseconds>(steady_clock::now() - asked).count();
        ASSERT_NE(status, -1) << "no end within 10 s\n" << ReadFile(agentLog);
        std::printf("exit %s: %lld ms from the request to the process end, status %d\n", row.name,
                    ms, status);
        const std::string log = ReadFile(agentLog);
        if (row.way == Way::DisplayGone) {
            EXPECT_NE(log.find("stopped in order."), std::string::npos) << log;
            EXPECT_LT(status, 128) << "ended by its own exit, not a signal";
        } else {
            EXPECT_EQ(status, 0) << log;
        }
        ExpectFilesWhole();
    }

    size_t Launches() const {
        const std::string text = ReadFile(launched);
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    // Read with the tests' own decoder: the directory reads, and every file of the queued
    // types holds one content queued for its type, whole (its last sector padded with FF).
    void ExpectFilesWhole() {
        const auto model = sim::CardModel::open(dir.path() + "/card.img", false);
        std::map<int, std::pair<int, Bytes>> files;
        ASSERT_NO_THROW(files = test::ReadAllFiles(*model));
        for (const auto& [index, file] : files) {
            auto queued = FQueued.find(file.first);
            if (queued == FQueued.end())
                continue;
            Bytes content = file.second;
            while (!content.empty() && static_cast<uint8_t>(content.back()) == 0xFF)
                content.pop_back();
            EXPECT_EQ(queued->second.count(content), 1u)
                << "file " << index << " of type " << file.first << " holds "
                << BytesToHex(file.second);
        }
    }

    int FRows = 0;
    std::set<std::string> FSessions;
    std::map<int, std::set<Bytes>> FQueued;
};

TEST_F(AgentExit, ThePagesShutDownMidTransactionEndsInOrder) {
    for (int delay : {0, 400})
        RunRow({"page ShutDown", Way::ShutDown, 0, delay});
}

TEST_F(AgentExit, TheSessionsEndMidTransactionEndsInOrderWithStatusZero) {
    const Row rows[] = {
        {"SIGTERM at once", Way::Signal, SIGTERM, 0},
        {"SIGTERM later", Way::Signal, SIGTERM, 400},
        {"SIGINT", Way::Signal, SIGINT, 150},
        {"SIGHUP", Way::Signal, SIGHUP, 150},
    };
    for (const Row& row : rows)
        RunRow(row);
}

// A moment before any card work: the signal comes while the agent is still starting (its
// window has its first texts; the reader and the local server are being set up); it is taken
// as the same exit once the agent runs, never the signal's default end.
TEST_F(AgentExit, TheSessionsEndDuringTheStartEndsTheAgentWithStatusZero) {
    for (int delayMs : {0, 100}) {
        SCOPED_TRACE(delayMs);
        std::remove(trace.c_str());
        StartAgent();
        ASSERT_TRUE(WaitFor([&] { return !ReadFile(trace).empty(); }, 10s)) << ReadFile(agentLog);
        std::this_thread::sleep_for(milliseconds(delayMs));
        ASSERT_EQ(::kill(agent.pid(), SIGTERM), 0);
        EXPECT_EQ(agent.WaitExit(10s), 0) << ReadFile(agentLog);
    }
}

TEST_F(AgentExit, TheDisplayGoingAwayMidTransactionStopsTheAgentInOrder) {
    for (int delay : {0, 400})
        RunRow({"display gone", Way::DisplayGone, 0, delay});
}

}  // namespace
