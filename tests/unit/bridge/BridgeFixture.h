#pragma once
// The bridge serving on 127.0.0.1 against the recording double of the top, a card object in a
// fake reader (no card in it: card commands fail), and a fresh process state.
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeBridgeTop.h"
#include "bridge/LocalWebBridge.h"
#include "card/TVarolanCard.h"
#include "reader/TPCSCConnector.h"
#include "support/AppStateScope.h"
#include "support/FakePcscApi.h"

namespace varolan::test {

inline constexpr const char kSessionSID[] = "5E55105E55105E55105E";
inline constexpr const char kServiceOrigin[] = "https://service.example";

class BridgeTest : public ::testing::Test {
  public:
    void SetUp() override;
    void TearDown() override;

    // A first port for this process's searches (tests run in parallel processes).
    static int BasePort();

    // The scripted state back to "no card, no session, nothing pending".
    void ResetTop();
    // A card object whose status text is status (the fake reader holds no card).
    std::shared_ptr<TVarolanCard> NewCard(const std::string& status = "Connected.");
    // Scripts a card, a card session with kSessionSID and card information.
    void OpenSession();

    httplib::Client Client() const;
    std::string Own() const { return "http://127.0.0.1:" + std::to_string(port); }

    std::unique_ptr<AppStateScope> scope;
    FakePcscApi api;
    std::shared_ptr<TPCSCConnector> connector;
    FakeBridgeTop top;
    std::unique_ptr<LocalWebBridge> bridge;
    int port = -1;
};

}  // namespace varolan::test
