#pragma once
// A form's size: the size it was designed with is its least size; a larger font or a longer
// text makes it grow, so that no text is cut.
#include <QSize>

class QWidget;

namespace varolan {

// Sets the window's minimum size to designed, or to what its layout needs when that is more,
// and grows the window to it (it never shrinks a window the user enlarged). Call again after a
// text or the font changed.
void FitAtLeast(QWidget* window, QSize designed);

}  // namespace varolan
