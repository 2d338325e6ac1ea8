// The status page in a real browser: headless Chromium loads "/cardmanager.html" from the
// bridge serving on 127.0.0.1 and runs its script (the compiled-in script library, its status
// polling), while the test changes the card status the bridge reports, takes the card away and
// stops the bridge.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bridge/LocalWebBridge.h"
#include "card/InsertedCard.h"
#include "card/TVarolanCard.h"
#include "reader/TPCSCConnector.h"
#include "support/AppStateScope.h"
#include "support/FakePcscApi.h"
#include "support/HeadlessChromium.h"
#include "support/NullBridgeTop.h"

namespace varolan::test {
namespace {

using namespace std::chrono_literals;

// The page's status line as the user sees it.
struct View {
    std::string text;          // the message's text
    int elements = 0;          // elements inside the message (markup the status text made)
    std::string cls;           // the status line's class
    bool loader = false;       // the loader image is shown
    bool loaderImage = false;  // the loader image loaded (a real image)
};

std::ostream& operator<<(std::ostream& out, const View& v) {
    return out << "{text \"" << v.text << "\", " << v.elements << " elements, class \"" << v.cls
               << "\", loader " << (v.loader ? "shown" : "hidden")
               << (v.loaderImage ? "" : " (not loaded)") << "}";
}

constexpr const char kReadView[] = R"((() => {
  const m = document.getElementById('message');
  const s = document.getElementById('statusline');
  const l = document.getElementById('loader');
  if (!m || !s || !l) return null;
  const style = getComputedStyle(l);
  return {text: m.textContent, elements: m.getElementsByTagName('*').length, cls: s.className,
          loader: style.display != 'none' && style.visibility == 'visible',
          loaderImage: l.complete && l.naturalWidth == 16};
})())";

// The page polls every 850 ms.
constexpr auto kPollInterval = 850ms;

class StatusPageTest : public ::testing::Test {
  protected:
    // The top the bridge sees: the card the test shows, its reads counted; nothing else.
    class Top : public NullBridgeTop {
      public:
        explicit Top(StatusPageTest& test) : FTest(test) {}

        std::shared_ptr<InsertedCard> insertedCard() override {
            std::lock_guard<std::mutex> lock(FTest.stateLock);
            ++FTest.cardReads;
            return FTest.card;
        }
        // The page's style sheet and icon come from these addresses: our own server, so the
        // browser never leaves the machine.
        std::string activeServerURL() override { return FTest.Own() + "/service"; }

      private:
        StatusPageTest& FTest;
    };

    void SetUp() override {
        api.AddReader("Fake Reader 0");
        connector = std::make_shared<TPCSCConnector>(api);
        ShowCard("Connected.");
        StartBridge(FirstPort());
        ASSERT_GT(port, 0);
        ASSERT_TRUE(browser.ready()) << browser.error() << "\n" << browser.LogTail();
    }

    void TearDown() override {
        if (bridge)
            bridge->Stop();
    }

    static int FirstPort() {
        // Below the ephemeral range; above the other bridge tests' ports.
        return 25100 + static_cast<int>(getpid() % 700) * 10;
    }

    void StartBridge(int first) {
        // The images come from the bridge itself, so their address names the port it binds: when
        // another test process holds `first`, start again from the port that was free.
        for (;;) {
            BridgeSettings settings;
            settings.imagesURL = "http://127.0.0.1:" + std::to_string(first) + "/images";
            bridge = std::make_unique<LocalWebBridge>(top, settings);
            port = bridge->Start(first);
            if (port == first || port < 0)
                return;
            bridge->Stop();
            first = port;
        }
    }

    std::string Own() const { return "http://127.0.0.1:" + std::to_string(port); }

    // The card the bridge reports, with its status text; an empty text: no card.
    void ShowCard(const std::string& status) {
        std::shared_ptr<InsertedCard> next;
        if (!status.empty()) {
            auto object = std::make_shared<TVarolanCard>(connector, App(), App());
            object->SetcardStatus(status);
            next = std::make_shared<InsertedCard>(object, object->Generation());
        }
        std::lock_guard<std::mutex> lock(stateLock);
        card = next;
    }

    int CardReads() {
        std::lock_guard<std::mutex> lock(stateLock);
        return cardReads;
    }

    View Read() {
        nlohmann::json v = browser.Evaluate(kReadView);
        View view;
        if (!v.is_object())
            return view;
        view.text = v.value("text", "");
        view.elements = v.value("elements", 0);
        view.cls = v.value("cls", "");
        view.loader = v.value("loader", false);
        view.loaderImage = v.value("loaderImage", false);
        return view;
    }

    // Reads the page until it shows what want accepts; the last view read.
    View WaitFor(const std::function<bool(const View&)>& want, const std::string& what) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        View view = Read();
        while (!want(view) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
            view = Read();
        }
        EXPECT_TRUE(want(view)) << "the page never showed " << what << "; last: " << view;
        return view;
    }

    // Waits for exactly this text, class and loader state.
    void Expect(const std::string& text, const std::string& cls, bool loader) {
        WaitFor(
            [&](const View& v) {
                return v.text == text && v.cls == cls && v.loader == loader && v.elements == 0;
            },
            "\"" + text + "\" in \"" + cls + "\" with the loader " + (loader ? "shown" : "hidden"));
    }

    void OpenPage(const std::string& query) {
        ASSERT_TRUE(browser.Open(Own() + "/cardmanager.html?" + query)) << browser.error();
    }

    AppStateScope scope;
    FakePcscApi api;
    std::shared_ptr<TPCSCConnector> connector;
    std::mutex stateLock;
    std::shared_ptr<InsertedCard> card;  // guarded by stateLock
    int cardReads = 0;                   // guarded by stateLock
    Top top{*this};
    std::unique_ptr<LocalWebBridge> bridge;
    int port = -1;
    HeadlessChromium browser;
};

}  // namespace

TEST_F(StatusPageTest, StatusTextLoaderAndClassFollowTheCardStatus) {
    OpenPage("SID=5E55105E55105E55105E");
    // The ready text: the green line, no loader.
    View first = WaitFor([](const View& v) { return v.text == "Connected."; }, "the status text");
    EXPECT_EQ(first.cls, "statuslinegreen");
    EXPECT_FALSE(first.loader);
    EXPECT_TRUE(WaitFor([](const View& v) { return v.loaderImage; }, "the loader image loaded")
                    .loaderImage);

    // A trailing "*" shows the loader and is not shown itself; any other text is not green.
    ShowCard("Reading card...*");
    Expect("Reading card...", "statusline", true);

    // Back to the ready text: green again, loader hidden.
    ShowCard("Connected.");
    Expect("Connected.", "statuslinegreen", false);

    // The service's status text is HTML and stays HTML.
    ShowCard("Card <b>A123456789</b> checked.");
    WaitFor(
        [](const View& v) {
            return v.text == "Card A123456789 checked." && v.elements == 1 &&
                   v.cls == "statusline" && !v.loader;
        },
        "the service's markup");

    // The card taken away.
    ShowCard("");
    Expect("Invalid or missing VarolanCard", "statusline", false);
}

TEST_F(StatusPageTest, SidInTheStatusTextStaysText) {
    // A SID that would end the script's string or make markup: the page still polls with it
    // (the bridge sees it intact) and shows it as text.
    const std::string sid = "x'\"</script><img src=y onerror=alert(1)>&amp;";
    ShowCard("Card of %SID%.*");
    OpenPage("SID=x%27%22%3C%2Fscript%3E%3Cimg%20src%3Dy%20onerror%3Dalert(1)%3E%26amp%3B");
    Expect("Card of " + sid + ".", "statusline", true);
}

TEST_F(StatusPageTest, PollingStopsWithNotConnectedWhenTheBridgeGoesAway) {
    OpenPage("SID=5E55105E55105E55105E");
    Expect("Connected.", "statuslinegreen", false);
    // The page polls: two more status reads come.
    const int before = CardReads();
    WaitFor([&](const View&) { return CardReads() >= before + 2; }, "two more status polls");

    ShowCard("Reading card...*");
    Expect("Reading card...", "statusline", true);
    bridge->Stop();
    Expect("Not Connected.", "statusline", false);

    // The bridge back on the same port: a page still polling would reach it within one
    // interval and show the card's status again. Three intervals pass with no request.
    const int stoppedAt = port;
    StartBridge(stoppedAt);
    ASSERT_EQ(port, stoppedAt);
    ShowCard("Connected.");
    const int reads = CardReads();
    std::this_thread::sleep_for(3 * kPollInterval);
    EXPECT_EQ(CardReads(), reads);
    Expect("Not Connected.", "statusline", false);
}

}  // namespace varolan::test
