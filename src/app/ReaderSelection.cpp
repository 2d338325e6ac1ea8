/*
 * Finds and opens a card reader, runs the reader dialog, and relays the connector's watcher-thread
 * events to the GUI thread. tmrPCSCDelay ticks call ConnectToReader, which initialises the
 * connector and opens one reader. It takes the saved reader, else the only reader, else asks
 * through the dialog and then falls back to the automatic two-pass choice. Each kind of failure
 * shows its error box once, through a flag in AppState, and ClearOnceFlags resets those flags
 * after a success. While no reader is open, a ReaderListWatch brings the next search forward when
 * the reader list changes. Watcher-thread handlers touch only atomics, posted records and the card
 * events timer. FConnector is swapped whole with exchange, so a reader of it gets either the old
 * connector or the new one.
 */
#include "app/ReaderSelection.h"

#include "app/AppState.h"
#include "app/ReaderChoice.h"
#include "common/AsciiCase.h"
#include "reader/PcscResult.h"
#include "reader/ReaderNameMatch.h"

#include <algorithm>
#include <cctype>
#include <exception>

namespace varolan {

namespace {

// Joins the lines of a multi-line error box.
const char kCRLF[] = "\r\n";
const char kNoReadersAvailable[] =
    "No smartcard readers available.\r\n"
    "Close any other programs that may be using the smart card reader\r\n"
    "and restart VarolanCard Utility.";

// The watcher-thread handlers reach the retry timer only through this posted record, never by
// setting FTimer themselves.
void PostPCSCTimer(bool enabled) {
    PostRecord(TPCSCTimerInfo{enabled});
}

// The search runs soon instead of at its next tick (when it is on at all).
void PostSearchSoon() {
    // The 10 ms interval lasts for one tick only, because tmrPCSCDelayTimer sets the interval back
    // to kSearchIntervalMs at its start.
    PostRecord(TPCSCTimerInfo{true, ReaderSelection::kSearchSoonMs});
}

}  // namespace

ReaderSelection::ReaderSelection(AppState& state, Ui& ui, ReaderPicker& picker, Clock& clock,
                                 Timer& tmrPCSCDelay, CardEventSink& cardEvents,
                                 std::function<void()> saveSettings, ConnectorFactory factory)
    : FState(state),
      FUi(ui),
      FPicker(picker),
      FClock(clock),
      FTimer(tmrPCSCDelay),
      FCardEvents(cardEvents),
      FSaveSettings(std::move(saveSettings)),
      FFactory(std::move(factory)) {
    // It waits for an event instead of polling: the watcher arms it when it leaves one.
    FCardEventsTimer = FClock.CreateTimer(100, false, [this] { tmrCardEventsTimer(); });
}

// The list watch is stopped first. The connector is then taken out of FConnector, so
// pcscConnector() returns null from here on.
ReaderSelection::~ReaderSelection() {
    StopReaderListWatch();
    std::shared_ptr<TPCSCConnector> connector = FConnector.exchange(nullptr);
    if (connector) {
        connector->Close();
        // A card worker may hold the connector a little longer: it must not call back here.
        connector->ClearEvents();
    }
    // By the time the card events timer is disarmed, FConnector is already null, so a tick that
    // still runs reconciles nothing.
    FCardEventsTimer->setEnabled(false);
}

// True while AppState holds a non-null insertedCard.
bool ReaderSelection::CardObjectExists() const {
    return FState.insertedCard.get() != nullptr;
}

// The check ignores ASCII case and needs all three substrings anywhere in the name. For example,
// "Reader SCR / SCM / USB" matches, while "Reader SCR USB" fails because it has no "scm".
bool ReaderSelection::IsPreferredReader(const std::string& name) {
    const std::string lower = LowerCaseAscii(name);
    return lower.find("scr") != std::string::npos && lower.find("scm") != std::string::npos &&
           lower.find("usb") != std::string::npos;
}

// Every handler captures this. That is why the destructor clears the events of a connector that
// card code may still hold.
void ReaderSelection::AssignEvents(TPCSCConnector& connector) {
    connector.OnCardInserted = [this](TPCSCConnector& s) { pcscCardInserted(s); };
    connector.OnCardRemoved = [this](TPCSCConnector& s) { pcscCardRemoved(s); };
    connector.OnError = [this](TPCSCConnector& s, TErrSource src, LONG code) {
        pcscError(s, src, code);
    };
    connector.OnCardInvalid = [this](TPCSCConnector& s) { pcscCardInvalid(s); };
    connector.OnReaderRemoved = [this](TPCSCConnector& s) { pcscCardReaderRemoved(s); };
}

// Events are assigned before the connector is published. The old connector is closed after the
// swap but may live on in copies that callers of pcscConnector() still hold.
void ReaderSelection::CreateConnector() {
    std::shared_ptr<TPCSCConnector> connector = FFactory();
    AssignEvents(*connector);
    std::shared_ptr<TPCSCConnector> old = FConnector.exchange(connector);
    if (old)
        old->Close();
}

void ReaderSelection::FreeConnector() {
    StopReaderListWatch();
    std::shared_ptr<TPCSCConnector> old = FConnector.exchange(nullptr);
    // Any exception from Close is swallowed, so FreeConnector never throws.
    try {
        // Stops the watcher; the contexts go with the last holder of the object.
        if (old)
            old->Close();
        old.reset();
    } catch (...) {
    }
}

// Unlike FreeConnector, the connector stays in FConnector, closed.
void ReaderSelection::FormClose() {
    StopReaderListWatch();
    std::shared_ptr<TPCSCConnector> connector = FConnector.get();
    if (connector)
        connector->Close();
}

void ReaderSelection::ShowError(const std::string& msg, const std::string& caption) {
    FUi.CustomMessageDlg(msg, TMsgDlgType::mtError, {TMsgDlgBtn::mbOK}, TMsgDlgBtn::mbOK, caption);
}

// Once a search succeeds, the next failure of any kind shows its error box again.
void ReaderSelection::ClearOnceFlags() {
    FState.subsystemErrorShown.store(false);
    FState.readerMissingShown.store(false);
    FState.readerOpenErrorShown.store(false);
}

// The list is read fresh from the connector, and i must be a valid index into it. Any
// std::exception from the list, the selection or Open counts as a failed open.
bool ReaderSelection::OpenReader(TPCSCConnector& connector, int i, OpenLines lines) {
    std::string name;
    try {
        std::vector<std::string> readers = connector.ReaderList();
        if (i < 0 || i >= static_cast<int>(readers.size()))
            return false;
        name = readers[i];
        connector.SetUseReaderNum(i);
        // A watcher that could not start watches nothing: count it as a failed open.
        if (!connector.Open())
            return false;
    } catch (const std::exception&) {
        return false;
    }
    // A reader is watched now: its own watcher sees it go.
    StopReaderListWatch();
    PostStatusLog("Connected to: " + name, true, true);
    FState.connectedReader.set(name);
    // The two kinds of OpenLines differ only in the last argument of the log line and in the full
    // stop of the short status.
    if (lines == OpenLines::AutoPass2) {
        PostStatusLog("Insert VarolanCard.", true, true);
        PostShortStatusText("Insert VarolanCard.");
    } else {
        PostStatusLog("Insert VarolanCard.", true, false);
        PostShortStatusText("Insert VarolanCard");
    }
    PostAutoRenewText("...");
    return true;
}

// Pass one tries only the preferred readers, with Standard lines. Pass two tries every reader in
// list order, so a preferred reader that failed is tried again. For example, with readers {X, "P
// scr scm usb"}, the order is 1, then 0, then 1.
bool ReaderSelection::ChooseAutomatically(TPCSCConnector& connector, OpenLines pass2Lines) {
    std::vector<std::string> readers = connector.ReaderList();
    for (int i = 0; i < static_cast<int>(readers.size()); ++i) {
        if (!IsPreferredReader(readers[i]))
            continue;
        if (OpenReader(connector, i, OpenLines::Standard))
            return true;
        PostErrorLog("Failed to connect to " + readers[i]);
    }
    for (int i = 0; i < static_cast<int>(readers.size()); ++i) {
        if (OpenReader(connector, i, pass2Lines))
            return true;
        PostErrorLog("Failed to connect to " + readers[i]);
    }
    return false;
}

struct ReaderSelection::SearchFailure {
    // The once-only flag of this kind of failure: the error line goes to the status log, the
    // waiting line is logged and the error box shown only the first time.
    std::atomic<bool>& shownOnce;
    std::string error;
    // The error line is logged every time, not only the first.
    bool alwaysLogError;
    std::string waiting;
    std::string shortStatus;
    std::string dialog;
    // A line for the status log only, written whenever the error line is (the code and cause).
    std::string detail = {};
};

void ReaderSelection::ReportSearchFailure(const SearchFailure& failure) {
    // exchange returns the previous value, so first is true only for the report that turns the
    // flag from false to true.
    const bool first = !failure.shownOnce.exchange(true);
    PostErrorLog(failure.error, {.log = first || failure.alwaysLogError});
    if (!failure.detail.empty() && (first || failure.alwaysLogError))
        PostStatusLog(failure.detail, false, true);
    PostShortStatusText(failure.shortStatus);
    // The waiting line is always posted, but its last argument is true only for the first report.
    PostStatusLog(failure.waiting, true, first);
    if (first)
        ShowError(failure.dialog, "Error");
}

bool ReaderSelection::ConnectToReader() {
    std::shared_ptr<TPCSCConnector> connector = FConnector.get();
    if (!connector)
        return false;
    // connectedReader is cleared up front, so every failed path below leaves it empty.
    FState.connectedReader.set("");
    FServiceMissing = false;

    bool initialised = false;
    try {
        initialised = connector->Init();
    } catch (const std::exception&) {
        initialised = false;
    }
    // FServiceMissing is read by tmrPCSCDelayTimer to choose the short retry interval instead of
    // watching the reader list.
    if (!initialised) {
        FServiceMissing = true;
        const LONG rv = connector->LastInitResult();
        ReportSearchFailure(
            {FState.subsystemErrorShown, "Unable to connect to smart card subsystem.", false,
             "Waiting for smart card subsystem...", "No smart card services",
             std::string("Unable to connect to smart card subsystem.") + kCRLF +
                 "Ensure that your computer's Smart Card service is running and " + kCRLF +
                 "restart VarolanCard Utility." + kCRLF + ServiceFailureCause(rv),
             ServiceFailureLogLine(rv)});
        return false;
    }

    // Waits 2000 ms through FClock, on the GUI thread, between Init and reading the reader list.
    FClock.Sleep(2000);

    const std::vector<std::string> readers = connector->ReaderList();
    const std::string selected = FState.selectedReader.get();
    if (readers.empty()) {
        ReportSearchFailure(
            {FState.readerMissingShown,
             "Unable to connect to card reader. No card readers detected.", false,
             "Waiting for card reader...", "No card reader",
             std::string("No smartcard readers detected.") + kCRLF +
                 "Ensure that the card reader drivers are installed and the card reader is "
                 "attached." +
                 kCRLF +
                 "You may need to unplug and re-plugin the card reader or restart your computer."});
        return false;
    }

    // A saved reader is never replaced by the dialog or by the automatic choice. It either opens
    // (exactly, or as OnlyReaderButIndex's match) or the search fails. The message for a missing
    // reader uses the same text for the log and the box, and it is logged on every search.
    if (!selected.empty()) {
        auto it = std::find(readers.begin(), readers.end(), selected);
        // The same reader plugged in another order: taken for this run, the setting is kept.
        const std::optional<size_t> same =
            it == readers.end() ? OnlyReaderButIndex(selected, readers) : std::nullopt;
        if (it == readers.end() && !same) {
            const std::string text = "Selected card reader not available: " + selected + kCRLF +
                                     "Ensure the selected card reader is connected or select a "
                                     "different card reader.";
            ReportSearchFailure({FState.readerMissingShown, text, true,
                                 "Waiting for selected card reader availability...",
                                 "No card reader", text});
            return false;
        }
        // The reader at the matching index is used, but selectedReader keeps the saved name.
        if (same) {
            it = readers.begin() + static_cast<std::ptrdiff_t>(*same);
            PostStatusLog("Selected card reader " + selected + " not found; using " + *it +
                              ", the same reader model.",
                          true, true);
        }
        if (OpenReader(*connector, static_cast<int>(it - readers.begin()), OpenLines::Standard)) {
            ClearOnceFlags();
            return true;
        }
        ReportSearchFailure({FState.readerOpenErrorShown,
                             "Failed to connect to selected card reader: " + *it, false,
                             "Waiting for selected card reader availability...", "No card reader",
                             std::string("Failed to connect to the selected card reader.") + kCRLF +
                                 "Close any other programs that may be using the smart card "
                                 "reader " +
                                 kCRLF + "or select a different card reader."});
        return false;
    }

    // With no saved reader and exactly one reader present, that reader is opened directly and no
    // dialog is shown.
    if (readers.size() == 1) {
        if (OpenReader(*connector, 0, OpenLines::Standard)) {
            ClearOnceFlags();
            return true;
        }
        ReportSearchFailure(
            {FState.readerOpenErrorShown, "Failed to connect to card reader: " + readers[0], false,
             "Waiting for card reader availability...", "No card reader", kNoReadersAvailable});
        return false;
    }

    // With several readers, the dialog is shown with no default. If it opens nothing, the
    // automatic choice runs with AutoPass2 lines for its second pass.
    if (SelectCardReader("") || ChooseAutomatically(*connector, OpenLines::AutoPass2)) {
        ClearOnceFlags();
        return true;
    }
    ReportSearchFailure({FState.readerOpenErrorShown, "Failed to connect to a card reader.", false,
                         "Waiting for card reader availability...", "No card reader",
                         std::string("No smartcard readers available.") + kCRLF +
                             "Close any other programs that may be using the smart card reader."});
    return false;
}

// Called from the dialog's Refresh button. The connector is disconnected, closed and initialised
// again. The reader list is returned whether or not Init succeeded, and a failure also shows its
// box.
std::vector<std::string> ReaderSelection::RefreshReaders() {
    std::shared_ptr<TPCSCConnector> connector = FConnector.get();
    if (!connector)
        return {};
    PostStatusLog("Resetting card reader...", true, true);
    try {
        connector->Disconnect();
        connector->Close();
    } catch (const std::exception&) {
    }
    bool initialised = false;
    try {
        initialised = connector->Init();
    } catch (const std::exception&) {
    }
    if (!initialised) {
        const LONG rv = connector->LastInitResult();
        PostStatusLog(ServiceFailureLogLine(rv), false, true);
        FUi.CustomMessageDlg(std::string("Unable to connect to smart card subsystem.") + kCRLF +
                                 "Ensure that your computer's Smart Card service is running and" +
                                 kCRLF + "restart your computer." + kCRLF + ServiceFailureCause(rv),
                             TMsgDlgType::mtError, {TMsgDlgBtn::mbOK}, TMsgDlgBtn::mbOK,
                             "Error. Unable to get reader list.");
    }
    PostStatusLog("Reset card reader.", true, true);
    return connector->ReaderList();
}

bool ReaderSelection::SelectCardReader(const std::string& sDefault) {
    std::shared_ptr<TPCSCConnector> connector = FConnector.get();
    if (!connector)
        return false;
    // An opened connector is left as it is. Otherwise Init is tried, any exception is ignored, and
    // the list is read either way.
    if (!connector->Opened()) {
        try {
            connector->Init();
        } catch (const std::exception&) {
        }
    }
    const std::vector<std::string> readers = connector->ReaderList();
    const std::vector<ReaderCardState> states = connector->ReaderCardStates();
    const int preselected = PreselectedReader(readers, states, sDefault, IsPreferredReader);

    int selected = -1;
    // FBusy stays set while the dialog is open, so tmrPCSCDelayTimer ticks return early. The scope
    // restores the previous value, so nesting inside a search keeps FBusy true.
    BusyScope busy(FBusy);
    const int result = FPicker.Execute(
        ReaderEntries(readers, states), preselected,
        [this, &connector] {
            const std::vector<std::string> names = RefreshReaders();
            return ReaderEntries(names, connector->ReaderCardStates());
        },
        selected);

    // On OK the connector is closed before a reader is opened. The list is read again, since
    // selected indexes the list shown last, which a Refresh may have changed.
    if (result == mrOk) {
        try {
            connector->Disconnect();
            connector->Close();
        } catch (const std::exception&) {
        }
        const std::vector<std::string> shown = connector->ReaderList();
        // OK with nothing selected clears and saves the setting, then falls back to the automatic
        // choice.
        if (selected < 0 || selected >= static_cast<int>(shown.size())) {
            FState.selectedReader.set("");
            FSaveSettings();
            if (ChooseAutomatically(*connector, OpenLines::Standard))
                return true;
            ShowError(kNoReadersAvailable, "Card Reader Error");
            return false;
        }
        const std::string name = shown[selected];
        // The chosen name is kept in AppState even if the open fails, but settings are saved only
        // after a successful open.
        FState.selectedReader.set(name);
        if (OpenReader(*connector, selected, OpenLines::Standard)) {
            FSaveSettings();
            return true;
        }
        PostErrorLog("Failed to connect to selected card reader: " + name);
        ShowError(std::string("Unable to connect to the selected card reader.") + kCRLF +
                      "Close any other programs that may be using the smart card reader" + kCRLF +
                      "and restart VarolanCard Utility.",
                  "Card Reader Error");
        return false;
    }

    // On Cancel, an already open connector stays as it is and false is returned. With none open,
    // the automatic choice runs after the message.
    if (!connector->Opened()) {
        ShowError(
            "You didn't select a card reader, so a card reader will automatically be "
            "selected.",
            "Card Reader Error");
        return ChooseAutomatically(*connector, OpenLines::Standard);
    }
    return false;
}

// Opens the dialog with the saved reader preselected.
void ReaderSelection::DoSelectSmartCardReader() {
    SelectCardReader(FState.selectedReader.get());
}

void ReaderSelection::tmrPCSCDelayTimer() {
    // A tick while the reader dialog is open (the dialog of this search, or of the menu) or
    // while a search waits: the timer keeps running, the open search goes on undisturbed.
    // Back to the regular pace, whatever brought this tick early.
    FTimer.setInterval(kSearchIntervalMs);
    // The interval reset above happens even on a skipped tick.
    if (FBusy)
        return;
    BusyScope busy(FBusy);
    // The timer is off while the search runs. It is switched back on only after a failure, so
    // after a success it stays off until something posts a timer record.
    FTimer.setEnabled(false);
    bool opened = false;
    try {
        opened = ConnectToReader();
    } catch (const std::exception& e) {
        PostErrorLog(std::string("Card reader search failed: ") + e.what(), {.display = false});
    } catch (...) {
        PostErrorLog("Card reader search failed.", {.display = false});
    }
    // Whatever went wrong, the search goes on until a reader is watched: soon while the
    // service is away, and at once when a reader is plugged in.
    if (!opened) {
        std::shared_ptr<TPCSCConnector> connector = FConnector.get();
        // A service that stays away (not installed, say) is looked for at the regular pace
        // after a while.
        FServiceMisses = FServiceMissing ? FServiceMisses + 1 : 0;
        // With the service reachable but no reader open, the list watch is armed so that plugging
        // in a reader brings the search forward.
        if (!FServiceMissing) {
            if (connector)
                WatchReaderList(*connector);
        } else if (FServiceMisses <= kServiceRetries) {
            FTimer.setInterval(kServiceRetryMs);
        }
        FTimer.setEnabled(true);
    }
}

void ReaderSelection::WatchReaderList(TPCSCConnector& connector) {
    // The watch is created once, on the connector's Api, and then reused. The watch of a later
    // connector is not rebuilt.
    if (!FReaderListWatch)
        FReaderListWatch = std::make_unique<ReaderListWatch>(connector.Api());
    FReaderListWatch->Start(connector.ReaderList(), [] { PostSearchSoon(); });
}

void ReaderSelection::StopReaderListWatch() {
    if (FReaderListWatch)
        FReaderListWatch->Stop();
}

void ReaderSelection::tmrCardEventsTimer() {
    // Disarmed before the connector is read: an event after the read arms it again.
    FCardEventsTimer->setEnabled(false);
    std::shared_ptr<TPCSCConnector> connector = FConnector.get();
    if (connector)
        FCardEvents.ReconcileWithReader(connector->HeldCard());
}

void ReaderSelection::pcscCardInserted(TPCSCConnector& sender) {
    // Up to 8 tries. Each failed try is followed by a pause of FConnectRetryPauseMs, so at the
    // default 500 ms the pauses add up to at most 4000 ms.
    for (int attempt = 0; attempt < 8; ++attempt) {
        LONG result = SCARD_S_SUCCESS;
        if (sender.Connect(SCARD_SHARE_SHARED, &result))
            break;
        // The card has gone already: its removal follows, there is nothing to connect.
        if (ClassifyPcscResult(result) == PcscFailure::CardRemoved)
            return;
        // Closing the connector ends the attempts at once.
        if (!sender.WaitWhileOpened(FConnectRetryPauseMs.load()))
            return;
    }
    if (sender.Connected()) {
        // The card connection state becomes 2 on a connection. A removal moves it from 2 to 1, and
        // a following invalid report moves it from 1 to 0.
        FState.cardConnectionState.store(2);
        // The GUI tick that follows hands the held card to FCardEvents.
        FCardEventsTimer->setEnabled(true);
    } else if (!FConnectFailureReported.exchange(true)) {
        // The reader looks at the card again later; the user hears of it once per card.
        PostErrorLog("Unable to connect to card. Resinsert the VarolanCard to try again.",
                     {.popup = true});
    }
}

void ReaderSelection::pcscCardRemoved(TPCSCConnector&) {
    // Cleared so that a failure to connect the next card is reported again.
    FConnectFailureReported.store(false);
    FCardEventsTimer->setEnabled(true);
    int connected = 2;
    // Only a connected card (state 2) moves to 1. Any other value is left unchanged.
    FState.cardConnectionState.compare_exchange_strong(connected, 1);
}

void ReaderSelection::pcscCardInvalid(TPCSCConnector&) {
    int removed = 1;
    // The mute report that follows a removal.
    if (FState.cardConnectionState.compare_exchange_strong(removed, 0))
        return;
    // While a card object exists, the invalid report is dropped without a message.
    if (CardObjectExists())
        return;
    PostErrorLog(
        "The inserted card is not responding and may be defective. Ensure the card is inserted "
        "properly and try again.",
        {.popup = true});
    PostShortStatusText("Error");
}

void ReaderSelection::pcscCardReaderRemoved(TPCSCConnector&) {
    // With a card object present, the loss is reported as an error. Without one, it is only
    // written to the status log.
    if (CardObjectExists())
        PostErrorLog(CardFailureText(PcscFailure::ReaderLost));
    else
        PostStatusLog(CardFailureText(PcscFailure::ReaderLost), true, true);
    PostShortStatusText("No card reader");
    // Both posts are needed: the first turns the search back on, and the second runs it within 10
    // ms.
    PostPCSCTimer(true);
    PostSearchSoon();
}

void ReaderSelection::pcscError(TPCSCConnector& sender, TErrSource errSource, LONG errCode) {
    // Only errors from esGetStatus are acted on. Every other source is dropped before anything is
    // logged.
    if (errSource != esGetStatus)
        return;
    PostStatusLog("Card reader watch failed: " + PcscResultName(errCode), false, true);
    switch (ClassifyPcscResult(errCode)) {
        case PcscFailure::ReaderLost:
            // A lost reader is treated exactly like a reader-removed event.
            pcscCardReaderRemoved(sender);
            break;
        case PcscFailure::ServiceLost:
        case PcscFailure::ServiceMismatch:
        case PcscFailure::ServiceRefused:
            PostErrorLog(CardFailureText(PcscFailure::ServiceLost));
            PostStatusLog(ServiceFailureCause(errCode), false, true);
            PostShortStatusText("No smart card services");
            PostPCSCTimer(true);
            PostSearchSoon();
            break;
        default:
            break;
    }
}

}  // namespace varolan
