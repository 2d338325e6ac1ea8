#pragma once
// Every nested event loop of the GUI thread that a dialog runs goes through ExecNested: while it
// runs the thread counts as inside a wait (GuiWaitScope), so card work that a timer starts
// meanwhile (an insertion, the renewal timer, renewal scheduling) waits until the outermost loop
// has control again, and a removal is still handled at once. No dialog can forget the rule.
#include <QDialog>

namespace varolan {

// Runs dialog.exec() inside a GuiWaitScope; returns its result. While dialogs are refused it
// returns QDialog::Rejected at once, without showing the dialog.
int ExecNested(QDialog& dialog);

// Shut-down: rejects every dialog that runs in ExecNested now, innermost first, so that each
// nested loop ends and the close can run from the outermost loop.
void EndNestedDialogs();

// Shut-down: from now on no dialog opens (a question asked now is answered as cancelled).
// Tests turn it off again.
void RefuseNestedDialogs(bool refuse = true);

}  // namespace varolan
