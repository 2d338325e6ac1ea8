/*
 * Runs the Failed Connection dialog in a nested loop and reports how it ended: Cancel, Try Again,
 * or the countdown running out. ShowFailedConnection clears the state with Init, shows the dialog
 * and blocks in Wait until a button, the countdown, Release or a failed stillWanted check ends the
 * loop through done(). tmrTryAgain ticks each second; FWantedCheck polls the request's stillWanted
 * every 250 ms. FOpen marks a running loop, and a second request arriving then gets a dialog of
 * its own.
 */
#include "gui/FailedConnectionDialog.h"

#include "gui/FormSize.h"
#include "gui/NestedLoop.h"
#include "runtime/GuiDispatcher.h"

#include <QFont>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace varolan {

FailedConnectionDialog::FailedConnectionDialog(QWidget* mainWindow)
    : QDialog(mainWindow, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      FMainWindow(mainWindow) {
    setWindowTitle("Failed Connection");
    QFont bold = font();
    bold.setBold(true);
    lblFailedConnection = new QLabel("Failed to connect to server:", this);
    lblFailedConnection->setFont(bold);
    lblErrorMessage = new QLabel(this);
    lblErrorMessage->setObjectName("lblErrorMessage");
    lblErrorMessage->setTextFormat(Qt::PlainText);  // the transport's or the server's words
    lblErrorMessage->setFont(bold);
    lblErrorMessage->setWordWrap(true);
    lblRetryingCountdown = new QLabel(this);
    btnCancel = new QPushButton("Cancel", this);
    btnTryAgain = new QPushButton("Try Again", this);
    btnCancel->setObjectName("btnCancel");
    btnTryAgain->setObjectName("btnTryAgain");
    btnTryAgain->setDefault(true);
    tmrTryAgain = new QTimer(this);
    tmrTryAgain->setInterval(1000);
    FWantedCheck = new QTimer(this);
    FWantedCheck->setInterval(250);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnCancel);
    buttons->addWidget(btnTryAgain);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblFailedConnection);
    layout->addWidget(lblErrorMessage);
    layout->addWidget(lblRetryingCountdown);
    layout->addStretch();
    layout->addLayout(buttons);
    FitAtLeast(this, QSize(311, 146));  // the designed size, or what a larger font needs

    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    connect(btnTryAgain, &QPushButton::clicked, this, [this] { btnTryAgainClick(); });
    connect(tmrTryAgain, &QTimer::timeout, this, [this] { tmrTryAgainTimer(); });
    // The poll acts only while the loop runs; a request no longer wanted closes the dialog just as
    // Cancel would.
    connect(FWantedCheck, &QTimer::timeout, this, [this] {
        if (FOpen && FStillWanted && !FStillWanted())
            btnCancelClick();
    });
}

TryAgainResult FailedConnectionDialog::ShowFailedConnection(
    const std::string& errorMessage, const std::function<bool()>& stillWanted) {
    TryAgainResult result;
    // After Release, or when the request is already unwanted, Cancel is reported and nothing is
    // shown.
    if (FReleased || (stillWanted && !stillWanted())) {
        result.bClickedCancel = true;
        return result;
    }
    if (FOpen) {
        // A request made while this dialog is open (from a timer of the GUI thread) failed as
        // well: it gets a dialog of its own.
        FailedConnectionDialog nested(FMainWindow);
        // The nested dialog is a local: its Wait blocks here, and it is destroyed once its result
        // has been copied out.
        return nested.ShowFailedConnection(errorMessage, stillWanted);
    }
    FStillWanted = stillWanted;
    if (FMainWindow) {
        FMainWindow->showNormal();
        FMainWindow->raise();
        FMainWindow->activateWindow();
    }
    lblErrorMessage->setText(QString::fromStdString(errorMessage));
    // Refitted after the message changes, since a long error text wraps onto more lines.
    FitAtLeast(this, QSize(311, 146));
    Init();
    show();
    Wait();
    hide();
    result.bClickedTryAgain = bClickedTryAgain;
    result.bClickedCancel = bClickedCancel;
    result.bTimerRanOut = bTimerRanOut;
    return result;
}

void FailedConnectionDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The keyboard starts on the default action; the countdown only changes a label's text and
    // never takes the focus from where the user moved it.
    btnTryAgain->setFocus();
}

void FailedConnectionDialog::Release() {
    FReleased = true;
    if (FOpen)
        btnCancelClick();
}

void FailedConnectionDialog::Init() {
    // Every showing counts down from five again; clearing the flags keeps an earlier result out of
    // this one.
    iSeconds = 5;
    bClickedTryAgain = false;
    bClickedCancel = false;
    bTimerRanOut = false;
    ShowCountdown();
}

void FailedConnectionDialog::StartTimer() {
    tmrTryAgain->start();
}

void FailedConnectionDialog::Wait() {
    StartTimer();
    FWantedCheck->start();
    // FOpen is true only around the loop, so Release and the stillWanted poll act just while it
    // runs; both timers stop after it, so no tick reaches the hidden dialog.
    FOpen = true;
    ExecNested(*this);
    FOpen = false;
    tmrTryAgain->stop();
    FWantedCheck->stop();
    // The copied callable is dropped, so nothing from the finished request is kept alive by the
    // dialog.
    FStillWanted = nullptr;
}

// Each handler sets its own flag and clears the other two; the last one to run decides what Wait's
// caller sees.
void FailedConnectionDialog::btnCancelClick() {
    bClickedCancel = true;
    bClickedTryAgain = false;
    bTimerRanOut = false;
    tmrTryAgain->stop();
    done(QDialog::Rejected);
}

void FailedConnectionDialog::btnTryAgainClick() {
    bClickedTryAgain = true;
    bClickedCancel = false;
    bTimerRanOut = false;
    tmrTryAgain->stop();
    done(QDialog::Accepted);
}

// Example: iSeconds starts at 5; each second the label shows 4, 3, 2, 1, and the fifth tick shows
// 0 and closes the dialog as Accepted with bTimerRanOut set.
void FailedConnectionDialog::tmrTryAgainTimer() {
    --iSeconds;
    ShowCountdown();
    if (iSeconds <= 0) {
        bTimerRanOut = true;
        bClickedTryAgain = false;
        bClickedCancel = false;
        tmrTryAgain->stop();
        done(QDialog::Accepted);
    }
}

void FailedConnectionDialog::ShowCountdown() {
    lblRetryingCountdown->setText(QString("Retrying in: %1 seconds ...").arg(iSeconds));
}

}  // namespace varolan
