#pragma once
// Every nested event loop of the GUI thread that a dialog runs goes through ExecNested: while it
// runs the thread counts as inside a wait (GuiWaitScope), so card work that a timer starts
// meanwhile (an insertion, the renewal timer, renewal scheduling) waits until the outermost loop
// has control again, and a removal is still handled at once. No dialog can forget the rule.
#include <QDialog>

namespace varolan {

// Runs dialog.exec() inside a GuiWaitScope; returns its result.
int ExecNested(QDialog& dialog);

// Shut-down: rejects every dialog that runs in ExecNested now, innermost first, so that each
// nested loop ends and the close can run from the outermost loop.
void EndNestedDialogs();

}  // namespace varolan
