/*
 * Builds a dialog-style window with a centred plain-text label above a 0..100 progress bar,
 * application-modal. ShowProgress sets both, shows the window, handles pending events without
 * timers, then repaints at once, so the window stays current while the caller's download blocks.
 * Closes from the window system are refused; a close() from code goes through.
 */
#include "gui/DownloadProgressWindow.h"

#include <QCoreApplication>
#include <QVBoxLayout>

namespace varolan {

DownloadProgressWindow::DownloadProgressWindow(QWidget* parent) : QWidget(parent, Qt::Dialog) {
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    Label1 = new QLabel(this);
    Label1->setObjectName("Label1");
    Label1->setTextFormat(Qt::PlainText);  // names the file the update host offered
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setWordWrap(false);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setRange(0, 100);
    // The window has no caption of its own; assistive technology still names it.
    setAccessibleName("Download Progress");
    ProgressBar1->setAccessibleName("Download Progress");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(Label1);
    layout->addWidget(ProgressBar1);
    resize(501, 47);
    setWindowModality(Qt::ApplicationModal);
}

void DownloadProgressWindow::ShowProgress(const QString& label, int percent) {
    Label1->setText(label);
    ProgressBar1->setValue(percent);
    show();
    QCoreApplication::processEvents(QEventLoop::X11ExcludeTimers);
    repaint();
}

void DownloadProgressWindow::closeEvent(QCloseEvent* event) {
    // Spontaneous closes come from the window system, such as its close button; a close() from
    // code is not spontaneous.
    if (event->spontaneous())
        event->ignore();
    else
        QWidget::closeEvent(event);
}

}  // namespace varolan
