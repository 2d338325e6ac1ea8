/*
 * Keeps a stack of the dialogs now running nested loops, so that shut-down can reject them. A flag
 * makes any later dialog return Rejected without being shown.
 */
#include "gui/NestedLoop.h"

#include <QPointer>
#include <vector>

#include "runtime/GuiDispatcher.h"

namespace varolan {

namespace {
// The dialogs in ExecNested, outermost first (GUI thread only).
std::vector<QPointer<QDialog>> gOpen;
bool gRefused = false;
}  // namespace

int ExecNested(QDialog& dialog) {
    if (gRefused)
        return QDialog::Rejected;
    GuiWaitScope wait;
    gOpen.push_back(&dialog);
    const int result = dialog.exec();
    gOpen.pop_back();
    return result;
}

void EndNestedDialogs() {
    for (auto it = gOpen.rbegin(); it != gOpen.rend(); ++it) {
        // A QPointer goes null when its dialog is destroyed, so destroyed dialogs are skipped.
        if (*it)
            (*it)->reject();
    }
}

void RefuseNestedDialogs(bool refuse) {
    gRefused = refuse;
}

}  // namespace varolan
