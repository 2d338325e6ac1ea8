#include "gui/AccessibleRole.h"

#include <QAccessibleWidget>
#include <QLabel>
#include <QVariant>

namespace varolan {

namespace {

const char kRoleProperty[] = "varolanAccessibleRole";

class RoleLabel : public QAccessibleWidget {
  public:
    RoleLabel(QLabel* label, QAccessible::Role role) : QAccessibleWidget(label, role) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<const QLabel*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* RoleLabelFactory(const QString& className, QObject* object) {
    if (className != QLatin1String("QLabel"))
        return nullptr;
    auto* label = qobject_cast<QLabel*>(object);
    if (!label)
        return nullptr;
    const QVariant role = label->property(kRoleProperty);
    if (!role.isValid())
        return nullptr;
    return new RoleLabel(label, static_cast<QAccessible::Role>(role.toInt()));
}

}  // namespace

void SetAccessibleRole(QLabel* label, QAccessible::Role role) {
    static const bool installed = [] {
        QAccessible::installFactory(RoleLabelFactory);
        return true;
    }();
    (void)installed;
    label->setProperty(kRoleProperty, static_cast<int>(role));
    // An interface made earlier (while the label was built, by an event Qt sent) is dropped, so
    // that the next query makes the one with the role.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(label))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

}  // namespace varolan
