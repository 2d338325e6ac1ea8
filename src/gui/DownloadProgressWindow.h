#pragma once
// The download progress window: a label along the top and a 0..100 progress bar. Application
// modal while shown: the download runs on the GUI thread, and only this window may take input
// meanwhile. It paints without running the event loop's timers (see ShowProgress).
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QWidget>

namespace varolan {

class DownloadProgressWindow : public QWidget {
    Q_OBJECT
  public:
    explicit DownloadProgressWindow(QWidget* parent = nullptr);
    // Sets the texts, shows the window and paints it now. Window-system events are handled
    // meanwhile but no timer fires, so the card and queue work of the agent never runs nested
    // inside the download. User input is not held back (the toolkit would hold the window
    // manager's close of the main window with it, for the whole download): the modality keeps
    // it away from every other window, and the main window's close is recorded and asked about
    // once this window has gone.
    void ShowProgress(const QString& label, int percent);

  protected:
    // The download cannot be stopped from here: the window closes when it ends.
    void closeEvent(QCloseEvent* event) override;

  private:
    QLabel* Label1;
    QProgressBar* ProgressBar1;
};

}  // namespace varolan
