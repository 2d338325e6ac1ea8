#pragma once
// The main window's reader logic: the reader search and its retry timer, the reader dialog, and
// the hand-off of the connector's card events (watcher thread) to the card insertion flow on the
// GUI thread: the watcher leaves the event and arms tmrCardEvents, whose tick hands it to the
// flow. That is the whole path of a card event.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/CardEventSink.h"
#include "app/ReaderPicker.h"
#include "common/Guarded.h"
#include "reader/ReaderListWatch.h"
#include "reader/TPCSCConnector.h"
#include "runtime/Clock.h"
#include "runtime/MessageQueue.h"
#include "runtime/Ui.h"

namespace varolan {

struct AppState;

class ReaderSelection {
  public:
    using ConnectorFactory = std::function<std::shared_ptr<TPCSCConnector>()>;

    // state: the values this object reads and writes (it outlives the object); tmrPCSCDelay is
    // the controller's reader retry timer (its handler calls tmrPCSCDelayTimer); cardEvents gets
    // every card event; saveSettings is SaveSettings.
    ReaderSelection(AppState& state, Ui& ui, ReaderPicker& picker, Clock& clock,
                    Timer& tmrPCSCDelay, CardEventSink& cardEvents,
                    std::function<void()> saveSettings, ConnectorFactory factory);
    // Closes the connector (its watcher is stopped before this object goes).
    ~ReaderSelection();
    ReaderSelection(const ReaderSelection&) = delete;
    ReaderSelection& operator=(const ReaderSelection&) = delete;

    // Start-up: create pcscConnector and assign its events.
    void CreateConnector();
    // Console reconnect, first half: close and drop the connector (its watcher is stopped; the
    // object goes with its last holder).
    void FreeConnector();
    // Shut-down: close the connector (stops the watcher, disconnects the card).
    void FormClose();

    // The connector (null before CreateConnector). Card code keeps the copy for one step.
    std::shared_ptr<TPCSCConnector> pcscConnector() const { return FConnector.get(); }

    // GUI thread.
    bool ConnectToReader();
    bool SelectCardReader(const std::string& sDefault);
    void DoSelectSmartCardReader();
    void tmrPCSCDelayTimer();
    void tmrCardEventsTimer();
    // Armed by the watcher when it leaves an event; fires once, 100 ms later, and takes whatever
    // came meanwhile.
    Timer& tmrCardEvents() { return *FCardEventsTimer; }

    // Watcher thread (the connector's events).
    void pcscCardInserted(TPCSCConnector& sender);
    void pcscCardRemoved(TPCSCConnector& sender);
    void pcscCardInvalid(TPCSCConnector& sender);
    void pcscCardReaderRemoved(TPCSCConnector& sender);
    void pcscError(TPCSCConnector& sender, TErrSource errSource, LONG errCode);

    // Pause between the connection attempts after an insertion (500 ms).
    void SetConnectRetryPause(int ms) { FConnectRetryPauseMs = ms; }

    static bool IsPreferredReader(const std::string& name);

    // The search's pace: its regular interval, the retry while the smart card service cannot
    // be reached (it is back within moments of a restart), and how soon it runs after a reader
    // was plugged or unplugged or the service went away.
    static constexpr int kSearchIntervalMs = 5000;
    static constexpr int kServiceRetryMs = 500;
    static constexpr int kServiceRetries = 60;
    static constexpr int kSearchSoonMs = 10;

  private:
    enum class OpenLines { Standard, AutoPass2 };
    // Selects and opens reader i and posts the lines of a successful open; false on failure.
    bool OpenReader(TPCSCConnector& connector, int i, OpenLines lines);
    // The two passes of the automatic choice; true when a reader was opened.
    bool ChooseAutomatically(TPCSCConnector& connector, OpenLines pass2Lines);
    // A failed search: its lines, and its error box the first time (see ConnectToReader).
    struct SearchFailure;
    void ReportSearchFailure(const SearchFailure& failure);
    std::vector<std::string> RefreshReaders();
    void ClearOnceFlags();
    void ShowError(const std::string& msg, const std::string& caption);
    void AssignEvents(TPCSCConnector& connector);
    // The plug-and-play watch while no reader is watched (GUI thread).
    void WatchReaderList(TPCSCConnector& connector);
    void StopReaderListWatch();

    // Set while a search runs or the reader dialog is open (GUI thread only).
    struct BusyScope {
        explicit BusyScope(bool& flag) : FFlag(flag), FWas(flag) { FFlag = true; }
        ~BusyScope() { FFlag = FWas; }
        bool& FFlag;
        bool FWas;
    };

    // A card object of the current insertion exists.
    bool CardObjectExists() const;

    AppState& FState;
    Ui& FUi;
    ReaderPicker& FPicker;
    Clock& FClock;
    Timer& FTimer;
    CardEventSink& FCardEvents;
    std::function<void()> FSaveSettings;
    ConnectorFactory FFactory;
    std::unique_ptr<Timer> FCardEventsTimer;
    Guarded<std::shared_ptr<TPCSCConnector>> FConnector;
    std::atomic<int> FConnectRetryPauseMs{500};
    // The card in the reader could not be connected and the user has been told (once per card).
    std::atomic<bool> FConnectFailureReported{false};
    bool FBusy = false;
    // The last search failed because the smart card service could not be reached.
    bool FServiceMissing = false;
    int FServiceMisses = 0;  // searches in a row that found no service
    std::unique_ptr<ReaderListWatch> FReaderListWatch;
};

}  // namespace varolan
