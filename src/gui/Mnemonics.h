#pragma once
// Keyboard mnemonics for menus: the visible captions stay as they are; each entry gets an
// underlined letter, unique within its menu (Alt+letter on the menu bar, the letter alone in an
// open menu).
#include <QString>

class QWidget;

namespace varolan {

// The caption as it reads: without the mnemonic marker, "&&" as a literal "&".
QString StripMnemonic(const QString& caption);

// Gives every action of a menu or menu bar a mnemonic, taken anew from the plain captions: the
// first letter of a word that no earlier entry took, else any such letter or digit. An entry
// with no free letter gets none.
void AssignMnemonics(QWidget* menuOrBar);

}  // namespace varolan
