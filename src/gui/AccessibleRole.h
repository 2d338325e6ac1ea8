#pragma once
// A label that assistive technology reads as what it is (the short status as a notification,
// say) rather than as static text. Its name stays its text, so QLabel::setText keeps announcing
// each change with NameChanged (which Qt sends only while the accessible name is empty).
#include <QAccessible>

class QLabel;

namespace varolan {

// Replaces an interface that Qt made and cached for the label before.
void SetAccessibleRole(QLabel* label, QAccessible::Role role);

}  // namespace varolan
