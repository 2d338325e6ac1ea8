// What web pages can make the local server do, in a real browser: the service's page (HTTPS,
// asking by image loads as the real page does, the status page in a frame) and pages of
// foreign sites trying an image, a no-cors fetch without referrer and forms. Judged by what
// ran in the bridge: the error taken by "ErrorBit", the shut-down asked for.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bridge/LocalWebBridge.h"
#include "card/InsertedCard.h"
#include "card/TVarolanCard.h"
#include "reader/TPCSCConnector.h"
#include "server/TCardSession.h"
#include "support/AppStateScope.h"
#include "support/FakePcscApi.h"
#include "support/HeadlessChromium.h"
#include "support/NullBridgeTop.h"

namespace varolan::test {
namespace {

using namespace std::chrono_literals;

constexpr const char kSID[] = "C0FFEE0123456789C0FF";
const std::string kCerts = std::string(VAROLAN_BINARY_DIR) + "/testca";

// A page server of the test: serves one page body at "/page", changeable per test.
class PageServer {
  public:
    explicit PageServer(bool tls) {
        if (tls)
            FServer = std::make_unique<httplib::SSLServer>((kCerts + "/localhost.pem").c_str(),
                                                           (kCerts + "/localhost.key").c_str());
        else
            FServer = std::make_unique<httplib::Server>();
        FServer->Get("/page", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(FLock);
            res.set_content(FPage, "text/html");
        });
        FPort = FServer->bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServer->listen_after_bind(); });
        while (!FServer->is_running())
            std::this_thread::sleep_for(1ms);
    }
    ~PageServer() {
        FServer->stop();
        FThread.join();
    }
    void Set(const std::string& page) {
        std::lock_guard<std::mutex> lock(FLock);
        FPage = page;
    }
    int port() const { return FPort; }

  private:
    std::unique_ptr<httplib::Server> FServer;
    std::mutex FLock;
    std::string FPage;
    int FPort = 0;
    std::thread FThread;
};

class CrossSiteTest : public ::testing::Test {
  protected:
    // The top the bridge sees: the card with its open session, the error a page may take, the
    // service's addresses and the shut-down, each counted where a test judges by it; every
    // other action is refused.
    class Top : public NullBridgeTop {
      public:
        explicit Top(CrossSiteTest& test) : FTest(test) {}
        std::shared_ptr<InsertedCard> inserted;

        std::shared_ptr<InsertedCard> insertedCard() override {
            ++FTest.cardReads;
            return inserted;
        }
        std::string takeLastRaisedError() override {
            std::lock_guard<std::mutex> lock(FTest.errorLock);
            return std::exchange(FTest.lastError, std::string());
        }
        std::string activeServerURL() override { return FTest.Service(); }
        std::vector<std::string> serviceAddresses() override { return {FTest.Service() + "/app"}; }
        void shutDown() override { ++FTest.shutDowns; }

      private:
        CrossSiteTest& FTest;
    };

    void SetUp() override {
        api.AddReader("Fake Reader 0");
        connector = std::make_shared<TPCSCConnector>(api);
        card = std::make_shared<TVarolanCard>(connector, App(), App());
        card->SetcardStatus("Connected.");
        session = std::make_shared<TCardSession>();
        session->sessionID = kSID;

        auto inserted = std::make_shared<InsertedCard>(card, card->Generation());
        auto service = std::make_shared<CardServiceSession>();
        service->session = session;
        inserted->service.set(service);
        top.inserted = inserted;
        bridge = std::make_unique<LocalWebBridge>(top, BridgeSettings{});
        port = bridge->Start(26100 + static_cast<int>(getpid() % 700) * 10);
        ASSERT_GT(port, 0);
        ASSERT_TRUE(browser.ready()) << browser.error();
    }
    void TearDown() override { bridge->Stop(); }

    std::string Service() const { return "https://127.0.0.1:" + std::to_string(service.port()); }
    std::string Bridge() const { return "http://127.0.0.1:" + std::to_string(port); }

    void SetError() {
        std::lock_guard<std::mutex> lock(errorLock);
        lastError = "E1";
    }
    bool ErrorTaken() {
        std::lock_guard<std::mutex> lock(errorLock);
        return lastError.empty();
    }

    // Opens the page and waits until its script has set window.done; its window.results
    // (null when it set none), or "not done".
    nlohmann::json Run(const std::string& url) {
        if (!browser.Open(url))
            return "not opened";
        for (int i = 0; i < 200; ++i) {
            if (browser.Evaluate("window.done === true") == true)
                return browser.Evaluate("window.results || null");
            std::this_thread::sleep_for(50ms);
        }
        return "not done";
    }

    // A page script that loads an image from the bridge and reports whether it loaded.
    std::string ImageProbe(const std::string& query, const std::string& policy = "") const {
        return "new Promise(r => { const i = new Image();" +
               (policy.empty() ? std::string() : " i.referrerPolicy = '" + policy + "';") +
               " i.onload = () => r(true); i.onerror = () => r(false); i.src = '" + Bridge() +
               "/?" + query + "&n=' + Math.random(); })";
    }

    FakePcscApi api;
    AppStateScope scope;
    std::shared_ptr<TPCSCConnector> connector;
    std::shared_ptr<TVarolanCard> card;
    std::shared_ptr<TCardSession> session;
    std::mutex errorLock;
    std::string lastError;
    std::atomic<int> cardReads{0};
    std::atomic<int> shutDowns{0};
    Top top{*this};
    std::unique_ptr<LocalWebBridge> bridge;
    int port = -1;
    PageServer service{true};
    PageServer foreign{true};
    PageServer plainForeign{false};
    HeadlessChromium browser{[] {
        std::vector<std::string> args = HeadlessChromium::SameProcessFrames();
        args.push_back("--ignore-certificate-errors");
        return args;
    }()};
};

TEST_F(CrossSiteTest, TheServicePageAsksByImagesAndShowsTheStatusPageInAFrame) {
    service.Set("<html><body><iframe id=status src='" + Bridge() + "/cardmanager.html?SID=" + kSID +
                "'></iframe><script>(async () => { window.results = {error: await " +
                ImageProbe("Action=ErrorBit&Type=View") + ", inserted: await " +
                ImageProbe("Action=CardInsertedBit&Type=View") + ", shutDown: await " +
                ImageProbe(std::string("Action=ShutDown&Type=Submit&SID=") + kSID) +
                "}; window.done = true; })();</script></body></html>");
    SetError();
    nlohmann::json results = Run(Service() + "/page");
    ASSERT_TRUE(results.is_object()) << browser.LogTail();
    EXPECT_EQ(results["error"], true);
    EXPECT_EQ(results["inserted"], true);
    EXPECT_TRUE(ErrorTaken());
    // The shut-down's reply is the text "OK", not an image: judged by what ran.
    EXPECT_EQ(shutDowns, 1);
    // The status page in the frame shows the card's status.
    nlohmann::json status;
    for (int i = 0; i < 100 && status != "Connected."; ++i) {
        std::this_thread::sleep_for(50ms);
        status = browser.EvaluateInFrame(Bridge() + "/cardmanager.html",
                                         "document.getElementById('message').textContent");
    }
    EXPECT_EQ(status, "Connected.") << browser.error();
}

TEST_F(CrossSiteTest, AForeignPageGetsNoActionThroughFetchOrFormsAndNoSubmitThroughImages) {
    const std::string page = "https://127.0.0.1:" + std::to_string(foreign.port()) + "/page";
    struct Case {
        const char* name;
        std::string script;  // sets window.done once its request has had time to land
    };
    const std::string settle = "setTimeout(() => { window.done = true; }, 800);";
    const std::vector<Case> cases = {
        {"no-cors fetch without referrer",
         "fetch('" + Bridge() +
             "/?Action=ErrorBit&Type=View', {mode: 'no-cors', referrerPolicy: 'no-referrer'})"
             ".catch(() => {}); " +
             settle},
        {"form GET into a frame, no referrer",
         "const f = document.createElement('iframe'); f.name = 'sink'; "
         "document.body.appendChild(f); const form = document.createElement('form'); "
         "form.method = 'GET'; form.target = 'sink'; form.referrerPolicy = 'no-referrer'; "
         "form.action = '" +
             Bridge() +
             "/'; for (const [k, v] of [['Action', 'ErrorBit'], ['Type', 'View']]) { "
             "const i = document.createElement('input'); i.name = k; i.value = v; "
             "form.appendChild(i); } document.body.appendChild(form); form.submit(); " +
             settle},
        {"form POST",
         "const f = document.createElement('iframe'); f.name = 'sink'; "
         "document.body.appendChild(f); const form = document.createElement('form'); "
         "form.method = 'POST'; form.target = 'sink'; form.action = '" +
             Bridge() +
             "/'; for (const [k, v] of [['Action', 'ErrorBit'], ['Type', 'View']]) { "
             "const i = document.createElement('input'); i.name = k; i.value = v; "
             "form.appendChild(i); } document.body.appendChild(form); form.submit(); " +
             settle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        foreign.Set("<html><body><script>" + c.script + "</script></body></html>");
        SetError();
        ASSERT_EQ(Run(page), nullptr) << browser.LogTail();
        EXPECT_FALSE(ErrorTaken());
    }

    // Images: a Submit action needs the live session's SID, which a foreign page does not know.
    foreign.Set("<html><body><script>(async () => { window.results = {shutDown: await " +
                ImageProbe("Action=ShutDown&Type=Submit&SID=GUESSED", "no-referrer") +
                "}; window.done = true; })();</script></body></html>");
    nlohmann::json results = Run(page);
    ASSERT_TRUE(results.is_object()) << browser.LogTail();
    EXPECT_EQ(results["shutDown"], false);
    EXPECT_EQ(shutDowns, 0);

    // A plain-HTTP foreign page's image names its page (no downgrade, so a Referer is sent):
    // refused, the error is left for the service's page.
    plainForeign.Set("<html><body><script>(async () => { window.results = {error: await " +
                     ImageProbe("Action=ErrorBit&Type=View") +
                     "}; window.done = true; })();</script></body></html>");
    SetError();
    results = Run("http://localhost:" + std::to_string(plainForeign.port()) + "/page");
    ASSERT_TRUE(results.is_object()) << browser.LogTail();
    EXPECT_EQ(results["error"], false);
    EXPECT_FALSE(ErrorTaken());
}

}  // namespace
}  // namespace varolan::test
