#include "gui/FormSize.h"

#include <QLayout>
#include <QWidget>

namespace varolan {

void FitAtLeast(QWidget* window, QSize designed) {
    QSize least = designed;
    if (QLayout* layout = window->layout()) {
        layout->invalidate();  // a changed text or font
        least = least.expandedTo(layout->totalMinimumSize());
    }
    window->setMinimumSize(least);
    window->resize(window->size().expandedTo(least));
}

}  // namespace varolan
