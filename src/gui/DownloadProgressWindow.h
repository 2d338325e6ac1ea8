#pragma once
// The download progress window: a label along the top and a 0..100 progress bar. Not modal;
// it paints without running the event loop's timers (see ShowProgress).
#include <QLabel>
#include <QProgressBar>
#include <QWidget>

namespace varolan {

class DownloadProgressWindow : public QWidget {
    Q_OBJECT
  public:
    explicit DownloadProgressWindow(QWidget* parent = nullptr);
    // Sets the texts, shows the window and paints it now. Only paint and window-system events
    // are handled meanwhile: no timer fires and no user input arrives, so the card and queue
    // work of the agent never runs nested inside the download.
    void ShowProgress(const QString& label, int percent);

  private:
    QLabel* Label1;
    QProgressBar* ProgressBar1;
};

}  // namespace varolan
