#pragma once
// Whether the toolkit will find a display. Without one Qt's X11 plugin aborts the process with
// its own lines (which advise reinstalling the application); the agent says plainly instead that
// it needs a graphical session.
namespace varolan {

// True when the platform the toolkit will use needs no display (offscreen, minimal ...), when
// an X server answers at DISPLAY, or when a Wayland display is named and may be used.
bool DisplayAvailable();

}  // namespace varolan
