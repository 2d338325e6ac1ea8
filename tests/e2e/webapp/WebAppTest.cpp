// The whole system as a user meets it: the built agent offscreen, pcscd with the vpcd reader and
// the virtual card process, the service simulator over HTTPS with the test CA, and the page the
// agent launches opened in headless Chromium (which trusts the simulator's certificate by its
// key). Outcomes are judged where they land: the card's bytes read through the card process's
// control socket, the simulator's records, and what the page shows.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <PCSC/winscard.h>

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include "common/ByteConv.h"
#include "sim/card/CardFactory.h"
#include "sim/card/CardModel.h"
#include "sim/service/ServiceSim.h"
#include "sim/service/TransactionSideState.h"
#include "support/CardImageFiles.h"
#include "support/HeadlessChromium.h"
#include "support/Polling.h"
#include "support/sim/CardSimProcess.h"
#include "support/sim/ReaderWait.h"
#include "support/sim/RealStackAgent.h"
#include "support/sim/TestService.h"

using namespace varolan;
using namespace std::chrono;
namespace fs = std::filesystem;

using test::ReadFile;
using test::WaitFor;

namespace {

// The page's state is read through the browser's debugging connection: polled gently.
constexpr milliseconds kPoll = 50ms;

// Chromium's --ignore-certificate-errors-spki-list value for a certificate: the base64 SHA-256
// of its public key, so the browser trusts exactly the simulator's key and nothing else.
std::string SpkiHash(const std::string& pemFile) {
    FILE* f = std::fopen(pemFile.c_str(), "r");
    if (!f)
        return {};
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!cert)
        return {};
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(X509_get0_pubkey(cert), &der);
    X509_free(cert);
    if (length <= 0)
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    EVP_Digest(der, static_cast<size_t>(length), digest, &digestLength, EVP_sha256(), nullptr);
    OPENSSL_free(der);
    unsigned char text[4 * EVP_MAX_MD_SIZE / 3 + 4];
    const int textLength = EVP_EncodeBlock(text, digest, static_cast<int>(digestLength));
    return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(textLength));
}

class WebApplication : public test::RealStackAgentTest {
  protected:
    sim::ServiceSimOptions ServiceOptions() const override {
        sim::ServiceSimOptions options = RealStackAgentTest::ServiceOptions();
        options.controlPort = 0;  // the page queues its transactions there
        return options;
    }
    void TearDown() override {
        browser.reset();
        RealStackAgentTest::TearDown();
    }

    // The agent started, the card pushed, the launched page open in Chromium and showing
    // "Connected.".
    void InsertAndOpenPage() {
        StartAgent();
        ASSERT_EQ(card->control("push"), "OK");
        ASSERT_TRUE(sim::test::WaitForReader(kReader, SCARD_STATE_PRESENT));
        OpenLaunchedPage();
    }
    // The page the running agent launches (the card already in), open and "Connected.".
    void OpenLaunchedPage() {
        ASSERT_TRUE(WaitFor([&] { return !ReadFile(launched).empty(); }, 60s, kPoll))
            << ReadFile(agentLog);
        std::string url = ReadFile(launched);
        url.erase(url.find('\n'));
        const auto sessions = service->State().Sessions();
        ASSERT_EQ(sessions.size(), 1u);
        sid = sessions[0].sessionID;
        // A single-use address of the agent's local server, not the SID; it leads the browser
        // to the web application.
        EXPECT_EQ(url.find(sid), std::string::npos) << url;
        EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;

        // The status page is a frame of another site: kept in the page's process so that the
        // test can read it.
        std::vector<std::string> args = test::HeadlessChromium::SameProcessFrames();
        args.push_back("--ignore-certificate-errors-spki-list=" +
                       SpkiHash(test::kTestCaFolder + "/localhost.pem"));
        browser = std::make_unique<test::HeadlessChromium>(args);
        ASSERT_TRUE(browser->ready()) << browser->error();
        ASSERT_TRUE(browser->Open(url));
        ASSERT_TRUE(WaitFor([&] { return PageStatus() == "Connected."; }, 20s, kPoll))
            << "page status: " << PageStatus() << "\n"
            << browser->LogTail();
        EXPECT_EQ(browser->Evaluate("location.href"), service->HttpsURL() + "/index/?SID=" + sid);
    }

    std::string PageText(const std::string& id) {
        auto value = browser->Evaluate("(document.getElementById('" + id +
                                       "') || {textContent: null}).textContent");
        return value.is_string() ? value.get<std::string>() : std::string();
    }
    // The agent's status page in the page's frame, as the user reads it.
    std::string PageStatus() {
        auto value = browser->EvaluateInFrame(
            "http://127.0.0.1:", "(document.getElementById('message') || {}).textContent");
        return value.is_string() ? value.get<std::string>() : std::string();
    }
    std::vector<std::string> PageLog() {
        auto value = browser->Evaluate(
            "Array.from(document.querySelectorAll('#log li'), li => li.textContent)");
        return value.is_array() ? value.get<std::vector<std::string>>()
                                : std::vector<std::string>{};
    }
    // Clicks a button and waits until the page's log has one more line; returns it.
    std::string Click(const std::string& button, seconds timeout = 60s) {
        const size_t before = PageLog().size();
        browser->Evaluate("document.getElementById('" + button + "').click()");
        if (!WaitFor([&] { return PageLog().size() > before; }, timeout, kPoll))
            return "(no outcome)";
        return PageLog().back();
    }
    void Fill(const std::string& id, const std::string& value) {
        browser->Evaluate("document.getElementById('" + id +
                          "').value = " + nlohmann::json(value).dump());
    }

    // Card commands answered since the card process started.
    long Commands() {
        const std::string status = card->control("status");
        const size_t at = status.find("commands=");
        return at == std::string::npos ? -1 : std::stol(status.substr(at + 9));
    }

    // The card's files, read from the card process's zones (no agent code involved).
    std::map<int, std::pair<int, Bytes>> CardFiles() {
        auto copy = sim::CardModel::create(sim::CardConfig{});
        for (int zone = 0; zone < 16; ++zone) {
            const std::string reply =
                card->control("read-zone " + std::to_string(zone) + " 0 1024");
            if (reply.rfind("OK ", 0) != 0)
                return {};
            copy->writeZone(zone, 0, HexToBytes(reply.substr(3)));
        }
        return test::ReadAllFiles(*copy);
    }

    std::unique_ptr<test::HeadlessChromium> browser;
    std::string sid;
};

TEST_F(WebApplication, TheLaunchedPageFollowsTheCardAndUploadsTheStatusLog) {
    ASSERT_NO_FATAL_FAILURE(InsertAndOpenPage());
    EXPECT_EQ(PageText("card"), kSerial);
    EXPECT_EQ(PageText("sid"), sid);

    // The status log goes from the agent to the service when the page asks.
    const size_t logsBefore = service->State().Logs().size();
    EXPECT_EQ(Click("sendlog"), "Send status log: sent.");
    ASSERT_EQ(service->State().Logs().size(), logsBefore + 1);
    EXPECT_NE(service->State().Logs().back().find("Platform Build: LINUX"), std::string::npos);

    // The page keeps polling: a pulled card shows, and so does its return.
    ASSERT_EQ(card->control("pull"), "OK");
    ASSERT_TRUE(sim::test::WaitForReader(kReader, SCARD_STATE_EMPTY));
    EXPECT_TRUE(
        WaitFor([&] { return PageStatus() == "Invalid or missing VarolanCard"; }, 10s, kPoll))
        << PageStatus();
    ASSERT_EQ(card->control("push"), "OK");
    ASSERT_TRUE(sim::test::WaitForReader(kReader, SCARD_STATE_PRESENT));
    EXPECT_TRUE(WaitFor([&] { return PageStatus() == "Connected."; }, 60s, kPoll)) << PageStatus();
}

TEST_F(WebApplication, FilesWrittenReadDeletedAndDumpedFromThePageLandWhereTheyShould) {
    ASSERT_NO_FATAL_FAILURE(InsertAndOpenPage());
    struct Written {
        int type;
        std::string text;
    };
    const Written files[] = {{5, "Lockbox 4711: access 08:00-18:00"},
                             {7, std::string(100, 'x') + " spans two sectors"},
                             {5, "Second file of type five"}};
    for (const Written& f : files) {
        Fill("type", std::to_string(f.type));
        Fill("text", f.text);
        const std::string outcome = Click("write");
        EXPECT_NE(outcome.find("done"), std::string::npos) << outcome;
    }
    // The status page in the frame shows it at its next poll (every 850 ms).
    EXPECT_TRUE(WaitFor([&] { return PageStatus() == "Connected."; }, 5s, kPoll)) << PageStatus();
    // A file written without a directory entry replaces the card's file of its type in place.
    const std::vector<std::pair<int, Bytes>> expected = {{5, test::Filled(files[2].text)},
                                                         {7, test::Filled(files[1].text)}};

    // On the card, in directory order.
    std::vector<std::pair<int, Bytes>> onCard;
    for (const auto& [index, file] : CardFiles())
        onCard.push_back(file);
    EXPECT_EQ(onCard, expected);
    // The service's own copy agrees.
    const sim::CardFilesCopy copy = service->State().Transactions().CardFiles(kSerial);
    EXPECT_TRUE(copy.certain);
    std::vector<std::pair<int, Bytes>> serviceCopy;
    for (const auto& f : copy.files)
        serviceCopy.push_back({f.fileType, f.data});
    EXPECT_EQ(serviceCopy, expected);
    EXPECT_NE(PageText("files").find("type 7 (126 bytes)"), std::string::npos) << PageText("files");

    // Reading type 5 back: the agent reads that file alone from the card and uploads it.
    const size_t uploadsBefore = service->State().Transactions().Uploads().size();
    Fill("type", "5");
    const std::string outcome = Click("read");
    EXPECT_NE(outcome.find("done"), std::string::npos) << outcome;
    std::vector<std::pair<int, std::string>> uploaded;
    const auto uploads = service->State().Transactions().Uploads();
    for (size_t i = uploadsBefore; i < uploads.size(); ++i) {
        for (const auto& f : uploads[i].files)
            uploaded.push_back({f.fileType, f.hexText});
    }
    EXPECT_EQ(uploaded,
              (std::vector<std::pair<int, std::string>>{{5, BytesToHex(expected[0].second)}}));

    // Deleting type 5 leaves the type 7 file alone.
    const std::string deleted = Click("delete");
    EXPECT_NE(deleted.find("done"), std::string::npos) << deleted;
    onCard.clear();
    for (const auto& [index, file] : CardFiles())
        onCard.push_back(file);
    EXPECT_EQ(onCard, (std::vector<std::pair<int, Bytes>>{expected[1]}));

    // The dump the service gets is the card's: its identity and its directory zone as they are.
    const std::string dumped = Click("dump");
    EXPECT_NE(dumped.find("done"), std::string::npos) << dumped;
    const auto dumps = service->State().Transactions().Dumps();
    ASSERT_FALSE(dumps.empty());
    const std::string zone0 = card->control("read-zone 0 0 1024");
    ASSERT_EQ(zone0.rfind("OK ", 0), 0u);
    const Bytes directory = HexToBytes(zone0.substr(3));
    ASSERT_FALSE(dumps.back().fat.empty());
    EXPECT_EQ(directory.substr(0, dumps.back().fat.size()), dumps.back().fat);
    ASSERT_GE(dumps.back().config.size(), 0x19u + 7);
    EXPECT_EQ(dumps.back().config.substr(0x19, 7), sim::encodeSerial(kSerial));
}

TEST_F(WebApplication, EnrolmentFromThePageWritesTheRenewalSettingsAndRenewsAtOnce) {
    ASSERT_NO_FATAL_FAILURE(InsertAndOpenPage());
    const std::string outcome = Click("enrol");
    EXPECT_NE(outcome.find("Enrol: done"), std::string::npos) << outcome;

    // The keys the service got, and the settings file it had written with them.
    const auto enrolment = service->State().Transactions().EnrolmentOf(kSerial);
    ASSERT_TRUE(enrolment.has_value());
    const Bytes settings = sim::EncodeRenewalSettings(enrolment->secretKey, enrolment->hardwareKey,
                                                      sim::EnrolmentSchedule{});
    std::vector<std::pair<int, Bytes>> onCard;
    for (const auto& [index, file] : CardFiles())
        onCard.push_back(file);
    EXPECT_EQ(onCard, (std::vector<std::pair<int, Bytes>>{{73, test::Filled(settings)}}));

    // The settings ask for a renewal at once: the agent asks for it unattended, proves the key
    // and runs the renewal transaction.
    ASSERT_TRUE(WaitFor([&] { return !service->State().Transactions().RenewalsServed().empty(); },
                        30s, kPoll));
    const std::string renewal = service->State().Transactions().RenewalsServed().front();
    EXPECT_TRUE(WaitFor(
        [&] {
            for (const auto& r : service->State().Transactions().TransactionRequests()) {
                auto it = r.fields.find("CompletedTransactionID");
                if (it != r.fields.end() && it->second == renewal)
                    return true;
            }
            return false;
        },
        30s, kPoll))
        << "the renewal " << renewal << " was not reported completed";
}

TEST_F(WebApplication, ACardPulledDuringAWriteIsWrittenWholeAfterItComesBack) {
    ASSERT_NO_FATAL_FAILURE(InsertAndOpenPage());
    const std::string text(300, 'w');  // five sectors: many card commands
    Fill("type", "9");
    Fill("text", text);
    // The cut must land in the write: the agent's own work after the insertion ends first.
    long last = -1;
    ASSERT_TRUE(WaitFor(
        [&] {
            const long now = Commands();
            const bool still = now == last;
            last = now;
            return still;
        },
        20s, 1000ms));
    ASSERT_EQ(card->control("pull-after 12"), "OK");
    Click("write");
    ASSERT_TRUE(sim::test::WaitForReader(kReader, SCARD_STATE_EMPTY));
    EXPECT_TRUE(WaitFor([&] { return PageStatus() != "Connected."; }, 10s, kPoll));

    // Back in: a new card session, a new page; the same write again.
    ASSERT_EQ(card->control("push"), "OK");
    ASSERT_TRUE(sim::test::WaitForReader(kReader, SCARD_STATE_PRESENT));
    std::string url;
    ASSERT_TRUE(WaitFor(
        [&] {
            std::stringstream lines(ReadFile(launched));
            std::vector<std::string> all;
            for (std::string line; std::getline(lines, line);)
                all.push_back(line);
            if (all.size() < 2)
                return false;
            url = all.back();
            return true;
        },
        60s, kPoll))
        << ReadFile(trace);
    ASSERT_TRUE(browser->Open(url));
    ASSERT_TRUE(WaitFor([&] { return PageStatus() == "Connected."; }, 20s, kPoll)) << PageStatus();
    Fill("type", "9");
    Fill("text", text);
    const std::string outcome = Click("write");
    EXPECT_NE(outcome.find("done"), std::string::npos) << outcome;

    // One whole file of type 9, whatever the cut left behind.
    std::vector<std::pair<int, Bytes>> onCard;
    for (const auto& [index, file] : CardFiles())
        onCard.push_back(file);
    EXPECT_EQ(onCard, (std::vector<std::pair<int, Bytes>>{{9, test::Filled(text)}}))
        << "page: " << nlohmann::json(PageLog()).dump() << "\nagent: " << ReadFile(agentLog);
    std::vector<std::pair<int, Bytes>> serviceCopy;
    for (const auto& f : service->State().Transactions().CardFiles(kSerial).files)
        serviceCopy.push_back({f.fileType, f.data});
    EXPECT_EQ(serviceCopy, onCard);
}

TEST_F(WebApplication, AServiceDownAtInsertionIsReachedWhenItComesBack) {
    ASSERT_TRUE(service->SetRefusing(true));
    StartAgent();
    ASSERT_EQ(card->control("push"), "OK");
    ASSERT_TRUE(sim::test::WaitForReader(kReader, SCARD_STATE_PRESENT));
    // The agent reads the card, finds no server and keeps trying; no page opens meanwhile.
    ASSERT_TRUE(WaitFor([&] { return Commands() > 0; }, 30s, kPoll));
    EXPECT_FALSE(WaitFor([&] { return !ReadFile(launched).empty(); }, 6s, kPoll));
    EXPECT_TRUE(service->State().Sessions().empty());

    ASSERT_TRUE(service->SetRefusing(false));
    ASSERT_NO_FATAL_FAILURE(OpenLaunchedPage());
    EXPECT_EQ(PageText("card"), kSerial);
}

}  // namespace

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// A page that never reaches the agent (the browser's local-network check, or another browser)
// is noted once after 20 s; a page that loads and polls is not. The browser's use of the launch
// address is a top-level navigation and does not count as contact.
TEST_F(WebApplication, APageThatNeverReachesTheAgentIsNotedAfterTwentySeconds) {
    // The note's box, one trace line each.
    const auto notes = [&] {
        int count = 0;
        for (const std::string& line : Lines(ReadFile(trace))) {
            if (line.rfind("popup|", 0) == 0 &&
                line.find("The web application has not contacted VarolanCard Utility.") !=
                    std::string::npos)
                ++count;
        }
        return count;
    };
    const auto noted = [&] { return notes() > 0; };

    // The page loads and polls the agent: no note past the 20 s.
    ASSERT_NO_FATAL_FAILURE(InsertAndOpenPage());
    const auto opened = steady_clock::now();
    EXPECT_FALSE(WaitFor(noted, 24s, 200ms)) << ReadFile(trace);
    EXPECT_GE(steady_clock::now() - opened, 24s);
    browser.reset();

    // A new session whose launch address is followed and nothing more: the note, once.
    ASSERT_TRUE(sim::test::PullAndWait(*card, kReader));
    ASSERT_EQ(card->control("push"), "OK");
    ASSERT_TRUE(WaitFor([&] { return Lines(ReadFile(launched)).size() == 2; }, 60s, kPoll))
        << ReadFile(agentLog);
    const std::string launch = Lines(ReadFile(launched))[1];
    const auto launchedAt = steady_clock::now();
    const std::string origin = launch.substr(0, launch.find('/', 7));
    httplib::Client agentServer(origin);
    const httplib::Result redirect = agentServer.Get(launch.substr(origin.size()));
    ASSERT_TRUE(redirect);
    EXPECT_EQ(redirect->status / 100, 3) << redirect->status;  // to the web application
    ASSERT_TRUE(WaitFor(noted, 30s, 200ms)) << ReadFile(trace);
    const double after = duration<double>(steady_clock::now() - launchedAt).count();
    EXPECT_GE(after, 19.0);
    std::printf("note after %.1f s\n", after);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(notes(), 1) << ReadFile(trace);
}

}  // namespace
