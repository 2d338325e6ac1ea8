// The four steps of the card insertion flow. Each step works with the inserted card its flow
// made and with its own copies of the server objects; before it uses the card, and before it
// stores anything it obtained into the card object, it requires that its card is still the
// inserted card (a removal may have run while it waited in a dialog). A card found gone ends
// the flow through one exception (CardGone), caught once by the flow.
#include <algorithm>
#include <memory>

#include "app/AppState.h"
#include "app/CardInsertionFlow.h"
#include "bridge/LocalWebBridge.h"
#include "browsers/BrowserPluginCheck.h"
#include "browsers/OpenInWebBrowser.h"
#include "card/HealthChecks.h"
#include "card/InsertedCard.h"
#include "card/TVarolanCard.h"
#include "cardfs/TFat.h"
#include "common/ByteConv.h"
#include "runtime/MessageQueue.h"
#include "server/TAuthInfo.h"
#include "server/TCardInfo.h"
#include "server/TCardSession.h"
#include "server/TWebClient.h"

namespace varolan {

namespace {

constexpr const char* kValidAtrPrefix = "3BB211";

std::string NotListeningText(int firstPort) {
    const int last = std::min(firstPort + LocalWebBridge::kPortSearchSpan - 1, 65535);
    return "The web application was opened without your VarolanCard: VarolanCard Utility cannot "
           "offer it to the browser, since other programs hold every port from 127.0.0.1:" +
           std::to_string(firstPort) + " to " + std::to_string(last) +
           ".\r\nClose the program that holds port " + std::to_string(firstPort) +
           " (or choose another ServerPort in the settings), then restart VarolanCard Utility.";
}

}  // namespace

bool CardInsertionFlow::ReadCard(const CardPtr& inserted) {
    RequirePresent(inserted);
    TVarolanCard& card = *inserted->card;
    const Bytes atr = card.getCardATR();
    // A removal clears the answer to reset: an empty one counts only while the card is in (a
    // reader that reports none).
    RequirePresent(inserted);
    if (!atr.empty() && BytesToHex(atr.substr(0, 3)) != kValidAtrPrefix) {
        PostStatusLog("Card ATR: " + BytesToHex(atr), false, true);
        return FailStep(inserted, {}, "Non-valid VarolanCard inserted.");
    }
    PostStatusLog("VarolanCard inserted.", false, true);

    CardIdentity identity;
    identity.cardSN = card.getCardSN();
    if (identity.cardSN.empty()) {
        return FailStep(inserted, {.popup = true},
                        "Failed to read VarolanCard SN. Reinsert the VarolanCard to try again.");
    }
    RequirePresent(inserted);
    PostStatusLog("VarolanCard SN: " + identity.cardSN + ".", false, true);
    if (!FormatMatchesCardSN(identity.cardSN)) {
        return FailStep(inserted, {.popup = true},
                        "Invalid VarolanCard SN: " + identity.cardSN + ".");
    }

    identity.cardIssuerCode = card.getCardIssuerCode();
    if (identity.cardIssuerCode.empty()) {
        return FailStep(inserted, {.popup = true},
                        "Failed to read card issuer code. Reinsert the VarolanCard to try again.");
    }
    identity.cmcCode = card.getCMCCode();
    if (identity.cmcCode.empty()) {
        return FailStep(inserted, {.popup = true},
                        "Failed to read card CMC code. Reinsert the VarolanCard to try again.");
    }
    inserted->identity.set(identity);

    if (card.getCardPageSize() > 0)
        return true;
    return FailStep(inserted, {.popup = true},
                    "Failed to get card page size. Reinsert the VarolanCard to try again.");
}

bool CardInsertionFlow::Connect(const CardPtr& inserted) {
    AppState& app = App();
    PostShortStatusText("Connecting...");
    PostStatusLog("Connecting...", false, true);
    std::shared_ptr<TWebClient> client = app.webClient.get();
    if (!client || !client->connect()) {
        // The requests of a card that went are abandoned: no advice to reinsert it.
        if (inserted)
            RequirePresent(inserted);
        ShortStatusError(inserted);
        return FailWith(
            "Failed to connect to web server. Check your Internet connection and reinsert "
            "VarolanCard to try again.",
            {.popup = true});
    }
    BrowserCheckContext context{
        *client,   app.activeServerURL.get(), app.manualBrowserOverride.get(),
        FPlatform, FPlaces.browserLocations,  FPlaces.profileFolders};
    if (!browserPluginCheck(context))
        return false;
    // The status-log upload has no card of its own: the inserted card, if any.
    CardPtr current = inserted ? inserted : app.insertedCard.get();
    if (current && !current->card->CardGone())
        current->card->SetcardStatus("Connected.");
    return true;
}

bool CardInsertionFlow::CheckCardConfig(const CardPtr& inserted) {
    RequirePresent(inserted);
    const int counter = inserted->card->getCardAccessAttemptCount();
    if (counter < 0)
        RequireStillThere(inserted);
    else
        RequirePresent(inserted);
    const InsertionCounterVerdict verdict = CheckInsertionCounter(counter);
    if (!verdict.popup.empty())
        PostErrorLog(verdict.popup, {.popup = true});
    if (verdict.allowLowCounterAuth)
        inserted->card->lowCounterAuthAllowed = true;
    return verdict.passes;
}

bool CardInsertionFlow::Launch(const CardPtr& inserted) {
    AppState& app = App();
    RequirePresent(inserted);
    TVarolanCard& card = *inserted->card;
    std::shared_ptr<TWebClient> client = app.webClient.get();
    if (!client)
        return FailStep(inserted, {},
                        "Failed to get card session. Reinsert the VarolanCard to try again.");
    const CardIdentity identity = inserted->identity.get();

    PostShortStatusText("Starting session...");
    PostStatusLog("Getting card session...", true, true);
    std::shared_ptr<TCardSession> session = client->getCardSession(
        identity.cardSN, identity.cardIssuerCode, identity.cmcCode, app.localServerPort());
    if (!session || session->sessionID.empty()) {
        return FailStep(inserted, {},
                        "Failed to get card session. Reinsert the VarolanCard to try again.");
    }
    RequirePresent(inserted);
    const std::string sid = session->sessionID;
    PostStatusLog("Got card session: " + sid, true, true);

    PostStatusLog("Getting card info...", true, true);
    std::shared_ptr<TCardInfo> info = client->getCardInfo(sid);
    if (!info) {
        return FailStep(
            inserted, {},
            "Failed to get card info. Failed to get card info. Reinsert the VarolanCard to try "
            "again.");
    }
    RequirePresent(inserted);
    // The session is published whole: its ID, the address it was opened at, the card info.
    auto service = std::make_shared<CardServiceSession>();
    service->session = session;
    service->serverURL = client->activeServerURL();
    service->cardInfo = info;
    inserted->service.set(service);
    app.sessionReusesConnection = session->reuseSocket;

    PostStatusLog("Reading card file directory...", true, true);
    const bool read = card.readFAT(false, sid);
    std::shared_ptr<TFat> fat = card.cardFat().get();
    if (!read || !fat) {
        return FailStep(
            inserted, {},
            "Failed to upload card file directory. Unable to read FAT. Reinsert the VarolanCard "
            "to try again.");
    }
    PostStatusLog("Uploading card file directory...", true, true);
    if (!client->uploadFAT(fat->toString(), card.cardPageSize.load(), sid)) {
        return FailStep(
            inserted, {},
            "Failed to upload card file directory. Upload failed. Reinsert the VarolanCard to "
            "try again.");
    }

    // Termination: the card is marked, the flow goes on.
    RequirePresent(inserted);
    const bool terminated = info->status == "Terminated";
    card.setTerminated(terminated);
    if (terminated) {
        PostErrorLog("VarolanCard " + identity.cardSN + " is terminated.");
        PostShortStatusText("VarolanCard Terminated");
    }

    // External authentication servers.
    RequirePresent(inserted);
    card.clearEncryption();
    inserted->authInfo.set(nullptr);
    if (info->auth) {
        std::shared_ptr<TAuthInfo> authInfo = client->getAuthInfo(identity.cardSN, sid);
        RequirePresent(inserted);
        inserted->authInfo.set(authInfo);
        if (authInfo && authInfo->count() > 0) {
            if (!card.authenticate(authInfo.get(), identity.cardSN, identity.cardIssuerCode,
                                   identity.cmcCode))
                PostErrorLog("Failed to authenticate VarolanCard.");
            RequirePresent(inserted);
            card.clearEncryption();
        }
    }

    const std::string activeServerURL = service->serverURL;
    PostStatusLog("Launching " + activeServerURL + " in web browser...", true, true);
    PostShortStatusText("Launching...");
    const std::string launch = FEnvironment.LaunchAddress(WebApplicationURL(activeServerURL, sid));
    if (launch.empty()) {
        // Not listening: no single-use address to give. The SID never goes on a command line,
        // where every user of this computer could read it; the page opens without the card.
        PostErrorLog(NotListeningText(app.serverPort.load()), {.popup = true});
        OpenInWebBrowser(FPlatform, app.manualBrowserOverride.get(),
                         WebApplicationURL(activeServerURL));
        return true;
    }
    OpenInWebBrowser(FPlatform, app.manualBrowserOverride.get(), launch);
    FPageWatch.Begin(sid);
    return true;
}

}  // namespace varolan
