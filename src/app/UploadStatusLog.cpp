/*
 * Uploads the whole status log to the server through the shared web client, first running the
 * caller's Connect when the client is not connected. When no card with a serial number is held,
 * the user is asked for one, and the answer goes straight into the log so that it travels with the
 * upload. Each failure is posted as an error record, popped up unless silent, and the menu handler
 * adds a success box only when the upload went through.
 */
#include "app/UploadStatusLog.h"

#include "app/AppState.h"
#include "card/InsertedCard.h"
#include "runtime/MessageQueue.h"
#include "runtime/Ui.h"
#include "server/TWebClient.h"

namespace varolan {

namespace {

bool WebClientConnected() {
    std::shared_ptr<TWebClient> webClient = App().webClient.get();
    return webClient && webClient->connected.load();
}

// The line goes into the log at once (not through the queue): it must be part of the log that
// is sent right after.
void LogNow(Ui& ui, const std::string& text) {
    std::string line = FormatStatusLine(PostingNow(), text);
    ui.SetStatusBarText(text);
    App().statusLog.Add(line);
    if (ui.IsStatusLogVisible())
        ui.AppendStatusLogLine(line);
}

}  // namespace

// Connect's own result is not used: the client is read from App() again after it, so the check
// below sees whatever state Connect left.
bool uploadStatusLog(Ui& ui, const ConnectFunction& Connect, bool silent) {
    if (!WebClientConnected() && Connect)
        Connect();
    std::shared_ptr<TWebClient> webClient = App().webClient.get();
    if (!webClient || !webClient->connected.load()) {
        PostErrorLog(
            "Failed to upload status log. Not connected. Copy and paste the status log into an "
            "email.",
            {.popup = !silent});
        return false;
    }
    std::shared_ptr<InsertedCard> inserted = App().insertedCard.get();
    // The prompt comes only when no card is held or its serial number is empty; Cancel aborts the
    // upload, but an empty answer is still logged and the log is sent.
    if (!inserted || inserted->identity.get().cardSN.empty()) {
        std::string cardSN;
        if (!ui.InputBox("Upload Status Log", "Enter card SN:", cardSN)) {
            PostStatusLog("Status log upload aborted by user.", true, true);
            return false;
        }
        LogNow(ui, "CardSN Entered by user: " + cardSN);
    }
    if (webClient->sendStatusLog(App().statusLog.Lines())) {
        PostStatusLog("Status log uploaded successfully.", true, true);
        return true;
    }
    PostErrorLog("Failed to upload status log.", {.popup = !silent});
    return false;
}

void mmiSendStatusLogClick(Ui& ui, const ConnectFunction& Connect) {
    if (uploadStatusLog(ui, Connect, false)) {
        ui.CustomMessageDlg("Status log uploaded successfully.", TMsgDlgType::mtInformation,
                            {TMsgDlgBtn::mbOK}, TMsgDlgBtn::mbOK, "Status log uploaded");
    }
}

}  // namespace varolan
