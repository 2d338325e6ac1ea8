#pragma once
// Failed Connection (TfrmTryAgain): shown between the attempts of a failed server request, with
// a five-second countdown that retries by itself. GUI thread only; the transport brings a
// worker's request here through the GUI dispatcher.
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <string>

#include "server/FailedConnectionPrompt.h"

namespace varolan {

class FailedConnectionDialog : public QDialog, public FailedConnectionPrompt {
    Q_OBJECT
  public:
    // mainWindow: brought to the front before the dialog shows (may be null).
    explicit FailedConnectionDialog(QWidget* mainWindow = nullptr);

    // FailedConnectionPrompt: put the text into lblErrorMessage, Init, show, Wait, hide.
    TryAgainResult ShowFailedConnection(const std::string& errorMessage,
                                        const std::function<bool()>& stillWanted) override;
    // DoExit: an open dialog closes as Cancel, later requests get Cancel without a dialog.
    void Release();

    void Init();
    void StartTimer();
    // (Re)starts the countdown and shows the dialog modally until it closes.
    void Wait();
    void btnCancelClick();
    void btnTryAgainClick();
    void tmrTryAgainTimer();

    bool bClickedTryAgain = false;
    bool bClickedCancel = false;
    bool bTimerRanOut = false;
    int iSeconds = 5;

    QLabel* lblFailedConnection;
    QLabel* lblErrorMessage;
    QLabel* lblRetryingCountdown;
    QPushButton* btnCancel;
    QPushButton* btnTryAgain;
    QTimer* tmrTryAgain;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    // Asks the request's stillWanted four times a second, so the dialog goes with its card
    // (and an open dialog costs few wake-ups).
    QTimer* FWantedCheck;
    std::function<bool()> FStillWanted;
    void ShowCountdown();
    QWidget* FMainWindow;
    bool FOpen = false;
    bool FReleased = false;
};

}  // namespace varolan
