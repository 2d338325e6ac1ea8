// The four steps of the card insertion flow. Each step works with the card object its flow
// made and with its own copies of the server objects; before it uses the card, and before it
// stores anything it obtained into the process state, it checks that its card is still the
// current card (a removal may have run while it waited in a dialog).
#include <memory>

#include "app/AppState.h"
#include "app/CardInsertionFlow.h"
#include "browsers/BrowserPluginCheck.h"
#include "browsers/OpenInWebBrowser.h"
#include "card/HealthChecks.h"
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

}  // namespace

bool CardInsertionFlow::ReadCard(const CardPtr& card) {
    AppState& app = App();
    if (!Present(card))
        return CardRemoved();
    const Bytes atr = card->getCardATR();
    if (!atr.empty() && BytesToHex(atr.substr(0, 3)) != kValidAtrPrefix) {
        PostStatusLog("Card ATR: " + BytesToHex(atr), false, true);
        return FailStep(card, {}, "Non-valid VarolanCard inserted.");
    }
    PostStatusLog("VarolanCard inserted.", false, true);

    if (!Present(card))
        return CardRemoved();
    const Bytes cardSN = card->getCardSN();
    if (!Present(card))
        return CardRemoved();
    if (cardSN.empty()) {
        return FailStep(card, {.popup = true},
                        "Failed to read VarolanCard SN. Reinsert the VarolanCard to try again.");
    }
    app.cardSN.set(cardSN);
    PostStatusLog("VarolanCard SN: " + cardSN + ".", false, true);
    if (!FormatMatchesCardSN(cardSN)) {
        return FailStep(card, {.popup = true}, "Invalid VarolanCard SN: " + cardSN + ".");
    }

    const Bytes issuer = card->getCardIssuerCode();
    if (!Present(card))
        return CardRemoved();
    if (issuer.empty()) {
        return FailStep(card, {.popup = true},
                        "Failed to read card issuer code. Reinsert the VarolanCard to try again.");
    }
    app.cardIssuerCode.set(issuer);

    const Bytes cmc = card->getCMCCode();
    if (!Present(card))
        return CardRemoved();
    if (cmc.empty()) {
        return FailStep(card, {.popup = true},
                        "Failed to read card CMC code. Reinsert the VarolanCard to try again.");
    }
    app.cmcCode.set(cmc);

    if (card->getCardPageSize() > 0)
        return true;
    if (!Present(card))
        return CardRemoved();
    return FailStep(card, {.popup = true},
                    "Failed to get card page size. Reinsert the VarolanCard to try again.");
}

bool CardInsertionFlow::Connect(const CardPtr& card) {
    AppState& app = App();
    PostShortStatusText("Connecting...");
    PostStatusLog("Connecting...", false, true);
    std::shared_ptr<TWebClient> client = app.webClient.get();
    if (!client || !client->connect()) {
        ShortStatusError(card);
        return FailWith(
            "Failed to connect to web server. Check your Internet connection and reinsert "
            "VarolanCard to try again.",
            {.popup = true});
    }
    BrowserCheckContext context{
        *client,   app.activeServerURL.get(), app.manualBrowserOverride.get(),
        FPlatform, FHooks.browserLocations,   FHooks.profileFolders};
    if (!browserPluginCheck(context))
        return false;
    // The status-log upload has no card of its own: the current card, if any.
    CardPtr current = card ? card : app.currentCard.get();
    if (Present(current))
        current->SetcardStatus("Connected.");
    return true;
}

bool CardInsertionFlow::CheckCardConfig(const CardPtr& card) {
    if (!Present(card))
        return CardRemoved();
    const int counter = card->getCardAccessAttemptCount();
    if (!Present(card))
        return CardRemoved();
    const InsertionCounterVerdict verdict = CheckInsertionCounter(counter);
    if (!verdict.popup.empty())
        PostErrorLog(verdict.popup, {.popup = true});
    if (verdict.allowLowCounterAuth)
        card->lowCounterAuthAllowed = true;
    return verdict.passes;
}

bool CardInsertionFlow::Launch(const CardPtr& card) {
    AppState& app = App();
    if (!Present(card))
        return CardRemoved();
    std::shared_ptr<TWebClient> client = app.webClient.get();
    if (!client)
        return FailStep(card, {},
                        "Failed to get card session. Reinsert the VarolanCard to try again.");
    const Bytes cardSN = app.cardSN.get();
    const Bytes issuer = app.cardIssuerCode.get();
    const Bytes cmc = app.cmcCode.get();

    PostShortStatusText("Starting session...");
    PostStatusLog("Getting card session...", true, true);
    std::shared_ptr<TCardSession> session =
        client->getCardSession(cardSN, issuer, cmc, app.localServerPort());
    if (!session || session->sessionID.empty()) {
        return FailStep(card, {},
                        "Failed to get card session. Reinsert the VarolanCard to try again.");
    }
    if (!Present(card))
        return CardRemoved();
    const std::string sid = session->sessionID;
    PostStatusLog("Got card session: " + sid, true, true);
    app.cardSession.set(session);

    PostStatusLog("Getting card info...", true, true);
    std::shared_ptr<TCardInfo> info = client->getCardInfo(sid);
    if (!info) {
        return FailStep(
            card, {},
            "Failed to get card info. Failed to get card info. Reinsert the VarolanCard to try "
            "again.");
    }
    if (!Present(card)) {
        return FailStep(
            card, {},
            "Failed to upload card file directory. Card removed. Reinsert the VarolanCard to try "
            "again.");
    }
    app.cardInfo.set(info);

    PostStatusLog("Reading card file directory...", true, true);
    const bool read = card->readFAT(false, sid);
    std::shared_ptr<TFat> fat = card->cardFat().get();
    if (!read || !fat) {
        return FailStep(
            card, {},
            "Failed to upload card file directory. Unable to read FAT. Reinsert the VarolanCard "
            "to try again.");
    }
    PostStatusLog("Uploading card file directory...", true, true);
    if (!client->uploadFAT(fat->toString(), card->cardPageSize.load(), sid)) {
        return FailStep(
            card, {},
            "Failed to upload card file directory. Upload failed. Reinsert the VarolanCard to "
            "try again.");
    }

    // Termination: the card is marked, the flow goes on.
    if (!Present(card))
        return CardRemoved();
    const bool terminated = info->status == "Terminated";
    card->setTerminated(terminated);
    if (terminated) {
        PostErrorLog("VarolanCard " + cardSN + " is terminated.");
        PostShortStatusText("VarolanCard Terminated");
    }

    // External authentication servers.
    if (!Present(card))
        return CardRemoved();
    card->clearEncryption();
    app.authInfo.set(nullptr);
    if (info->auth) {
        std::shared_ptr<TAuthInfo> authInfo = client->getAuthInfo(cardSN, sid);
        if (!Present(card))
            return CardRemoved();
        app.authInfo.set(authInfo);
        if (authInfo && authInfo->count() > 0) {
            if (!card->authenticate(authInfo.get(), cardSN, issuer, cmc))
                PostErrorLog("Failed to authenticate VarolanCard.");
            if (!Present(card))
                return CardRemoved();
            card->clearEncryption();
        }
    }

    const std::string activeServerURL = app.activeServerURL.get();
    PostStatusLog("Launching " + activeServerURL + " in web browser...", true, true);
    PostShortStatusText("Launching...");
    const std::string url = WebApplicationURL(activeServerURL, sid);
    const std::string launch = FHooks.launchAddress ? FHooks.launchAddress(url) : std::string();
    OpenInWebBrowser(FPlatform, app.manualBrowserOverride.get(), launch.empty() ? url : launch);
    return true;
}

}  // namespace varolan
