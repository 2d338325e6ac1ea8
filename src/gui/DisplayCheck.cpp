/*
 * Reads QT_QPA_PLATFORM to learn which display systems Qt may use, then checks that one is
 * reachable. A platform needing no desktop passes, a named Wayland display passes, and for X11 a
 * real connection to the server at DISPLAY is opened and closed again.
 */
#include "gui/DisplayCheck.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

namespace varolan {

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool XServerAnswers() {
    if (Environment("DISPLAY").empty())
        return false;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    // xcb_connect can hand back a connection in an error state, so its error is checked as well.
    const bool ok = connection && xcb_connection_has_error(connection) == 0;
    if (connection)
        xcb_disconnect(connection);
    return ok;
}

}  // namespace

bool DisplayAvailable() {
    // QT_QPA_PLATFORM may name several platforms ("wayland;xcb") and options ("xcb:...").
    const std::string platform = Environment("QT_QPA_PLATFORM");
    // Example: an empty value allows both, "wayland;xcb" allows both, and "offscreen" allows
    // neither, so it returns true below.
    const bool mayUseX11 = platform.empty() || platform.find("xcb") != std::string::npos;
    const bool mayUseWayland = platform.empty() || platform.find("wayland") != std::string::npos;
    if (!platform.empty() && !mayUseX11 && !mayUseWayland)
        return true;  // offscreen, minimal, vnc, eglfs ...: no desktop display needed
    if (mayUseWayland && !Environment("WAYLAND_DISPLAY").empty())
        return true;
    return mayUseX11 && XServerAnswers();
}

}  // namespace varolan
