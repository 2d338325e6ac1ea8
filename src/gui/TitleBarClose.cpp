#include "gui/TitleBarClose.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWindow>
#include <cstdlib>
#include <cstring>

#include "runtime/GuiDispatcher.h"

namespace varolan {

namespace {

uint32_t InternAtom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const uint32_t atom = reply ? reply->atom : static_cast<uint32_t>(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// The modal window on screen that keeps the toolkit from delivering window's close, if any.
QWindow* BlockingModal(const QWidget& window) {
    QWindow* modal = QGuiApplication::modalWindow();
    if (!modal || !modal->isVisible() || modal == window.windowHandle())
        return nullptr;
    return modal;
}

}  // namespace

TitleBarClose::TitleBarClose(QWidget* window) : QObject(window), FWindow(window) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    FProtocols = InternAtom(connection, "WM_PROTOCOLS");
    FDeleteWindow = InternAtom(connection, "WM_DELETE_WINDOW");
    if (FProtocols == XCB_ATOM_NONE || FDeleteWindow == XCB_ATOM_NONE)
        return;
    qGuiApp->installNativeEventFilter(this);
    FInstalled = true;
}

TitleBarClose::~TitleBarClose() {
    if (FInstalled && qGuiApp)
        qGuiApp->removeNativeEventFilter(this);
}

bool TitleBarClose::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || !FWindow)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & ~0x80) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    if (client->format != 32 || client->type != FProtocols ||
        client->data.data32[0] != FDeleteWindow)
        return false;
    const WId own = FWindow->internalWinId();
    if (!own || client->window != own)
        return false;
    // Ours from here on, whether or not a modal blocks the window now: the one path through
    // close() means a close is never asked about twice.
    if (FTrace)
        FTrace(FPending ? "again" : "recorded");
    if (!FPending) {
        FPending = true;
        Schedule();
    }
    return true;
}

void TitleBarClose::Schedule() {
    if (FScheduled)
        return;
    FScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            FScheduled = false;
            CloseWhenFree();
        },
        Qt::QueuedConnection);
}

void TitleBarClose::CloseWhenFree() {
    if (!FPending || !FWindow)
        return;
    if (QWindow* modal = BlockingModal(*FWindow)) {
        if (FTrace)
            FTrace("blocked by " + modal->title().toStdString());
        // Tried again once that window has gone; a modal behind it is waited for in turn.
        disconnect(FModalGone);
        FModalGone = connect(modal, &QWindow::visibleChanged, this, [this](bool visible) {
            if (visible)
                return;
            disconnect(FModalGone);
            Schedule();
        });
        return;
    }
    if (InsideGuiWait()) {
        if (FTrace)
            FTrace("inside a wait");
        // The question is a dialog of its own: it waits until the thread is back in its
        // outermost loop, like the card work that a timer starts inside a wait.
        QPointer<TitleBarClose> self(this);
        DeferUntilGuiWaitEnds([self] {
            if (self)
                self->Schedule();
        });
        return;
    }
    // A window already closed (the agent's own exit got there first) is asked nothing.
    QPointer<TitleBarClose> self(this);
    if (FTrace)
        FTrace(FWindow->isVisible() ? "closing" : "window hidden");
    if (FWindow->isVisible())
        FWindow->close();  // closeEvent: the question, and the shut-down on Yes
    if (self)
        FPending = false;
}

}  // namespace varolan
