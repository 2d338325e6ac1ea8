#include "gui/FormSize.h"

#include <QLayout>
#include <QWidget>

namespace varolan {

void FitAtLeast(QWidget* window, QSize designed) {
    // The inner layouts first, innermost last found: a changed text reaches the window's own
    // layout only when they have run (Qt runs them later, from the event loop).
    const QList<QWidget*> inner = window->findChildren<QWidget*>();
    for (auto it = inner.rbegin(); it != inner.rend(); ++it)
        if ((*it)->layout() && (*it)->window() == window)
            (*it)->layout()->activate();
    QSize least = designed;
    if (QLayout* layout = window->layout()) {
        layout->invalidate();  // a changed text or font
        least = least.expandedTo(layout->totalMinimumSize());
    }
    window->setMinimumSize(least);
    // A window never resized has Qt's default size yet, not one to keep.
    const QSize now = window->testAttribute(Qt::WA_Resized) ? window->size() : least;
    window->resize(now.expandedTo(least));
}

}  // namespace varolan
