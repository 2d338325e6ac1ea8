#pragma once
// A private X display for the window tests: Xvfb, openbox on it while a test wants a window
// manager, and a client connection of the test's own that sends the window manager's or the
// user's requests as another program would. Every child writes to a log file, ends with the
// test process (PR_SET_PDEATHSIG) and is stopped and reaped here.
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "support/TempDir.h"

struct xcb_connection_t;

namespace varolan::test {

class XDisplay {
  public:
    XDisplay() = default;
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    // Starts Xvfb with one screen of that size ("WxHxDepth") and connects to it; false with
    // error() when that failed.
    bool Start(const char* screenSize = "1280x1024x24");
    // ":N", for DISPLAY.
    const std::string& name() const { return FName; }
    const std::string& error() const { return FError; }

    // openbox manages the display's windows until StopWindowManager (false with error()).
    bool StartWindowManager();
    void StopWindowManager();
    bool hasWindowManager() const { return FWm > 0; }
    // What the X server and the window manager wrote, for a failure's message.
    std::string Logs() const;

    // The title bar's close of window: without a window manager, WM_DELETE_WINDOW sent to it
    // as a window manager sends it; with one, _NET_CLOSE_WINDOW to the root window, so that the
    // window manager itself sends the close.
    void Close(uint32_t window);
    // True once the window manager lists window among its clients (_NET_CLIENT_LIST).
    bool Managed(uint32_t window);

  private:
    uint32_t Atom(const char* name);
    pid_t Spawn(const char* program, const char* const* args, const std::string& log, int keepFd);

    TempDir FDir;
    std::string FName;
    std::string FError;
    pid_t FXvfb = -1;
    pid_t FWm = -1;
    xcb_connection_t* FConnection = nullptr;
    uint32_t FRoot = 0;
};

}  // namespace varolan::test
