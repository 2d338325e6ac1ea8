#pragma once
// Keeps a window inside the screen's available area: a dialog centred over a main window near an
// edge (or, without a window manager, at the origin) would otherwise open with its title line or
// its buttons off the screen.
class QWidget;

namespace varolan {

// Moves the window (its frame, when it has one) into the available area of the screen it lies
// on, or of the primary screen when it lies on none; a window larger than that area keeps its
// top-left corner inside it.
void KeepOnScreen(QWidget* window);

}  // namespace varolan
