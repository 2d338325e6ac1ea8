#pragma once
// The title bar's close of the main window, never dropped. Qt throws away a window manager's
// close (WM_DELETE_WINDOW) of a window that a modal dialog blocks, before the window sees it,
// so a close made while a question, a chooser or the download window is up would be lost. This
// filter takes every such close of the main window off the X event stream itself and runs the
// window's close() from the event loop once nothing blocks it any more: no modal window is up
// and the GUI thread is outside every nested wait (dialogs, lock waits, the queue drain). Closes
// that come while one is pending, or while its question is open, add nothing: one question.
// Without X11 (offscreen) there are no such messages and nothing is installed.
#include <QAbstractNativeEventFilter>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

namespace varolan {

class TitleBarClose : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
  public:
    // Watches window's closes for as long as this object lives (a child of window).
    explicit TitleBarClose(QWidget* window);
    ~TitleBarClose() override;
    TitleBarClose(const TitleBarClose&) = delete;
    TitleBarClose& operator=(const TitleBarClose&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // True from a recorded close until its question has been answered.
    bool pending() const { return FPending; }
    // Each step a recorded close takes, as a line for the window's trace.
    void setTrace(std::function<void(const std::string&)> trace) { FTrace = std::move(trace); }

  private:
    // Posts one try of CloseWhenFree to the event loop (at most one is queued).
    void Schedule();
    // Runs close() now, or waits for what blocks the window: a modal window's hiding, the end
    // of the outermost nested wait.
    void CloseWhenFree();

    QPointer<QWidget> FWindow;
    bool FInstalled = false;
    uint32_t FProtocols = 0;
    uint32_t FDeleteWindow = 0;
    bool FPending = false;
    bool FScheduled = false;
    QMetaObject::Connection FModalGone;
    std::function<void(const std::string&)> FTrace;
};

}  // namespace varolan
