/*
 * Makes the title and note labels, a single-selection list and three buttons, lays them out on the
 * given dialog and returns the widgets, so the caller can fill the list and connect Refresh. The
 * widgets are created without a parent; the layouts installed on the dialog reparent them, so the
 * dialog owns them.
 */
#include "gui/ListChoiceDialogLayout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "runtime/Ui.h"

namespace varolan {

ListChoiceWidgets LayOutListChoiceDialog(QDialog& dialog, const QString& title, const QString& note,
                                         const QString& listName, const QString& refreshName,
                                         int listMargin) {
    auto* titleLabel = new QLabel(title);
    auto* noteLabel = new QLabel(note);
    titleLabel->setTextFormat(Qt::PlainText);
    noteLabel->setTextFormat(Qt::PlainText);
    noteLabel->setWordWrap(true);
    QFont bold = titleLabel->font();
    bold.setBold(true);
    titleLabel->setFont(bold);
    // The note word-wraps, so a long note grows the dialog's height instead of its width.
    noteLabel->setFont(bold);

    ListChoiceWidgets w;
    w.list = new QListWidget;
    w.list->setObjectName(listName);
    w.list->setSelectionMode(QAbstractItemView::SingleSelection);
    // The list is what a screen reader lands on first: it says what the list is for.
    w.list->setAccessibleName(title);
    w.list->setAccessibleDescription(note);

    w.ok = new QPushButton("OK");
    w.ok->setObjectName("btnOK");
    w.cancel = new QPushButton("Cancel");
    w.cancel->setObjectName("btnCancel");
    w.refresh = new QPushButton("Refresh");
    w.refresh->setObjectName(refreshName);
    w.ok->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(w.ok);
    buttons->addWidget(w.cancel);
    buttons->addStretch(1);
    buttons->addWidget(w.refresh);

    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(titleLabel);
    layout->addWidget(noteLabel);
    auto* list = new QVBoxLayout;
    // listMargin insets only the list; the labels and buttons keep the outer layout's margins.
    list->setContentsMargins(listMargin, listMargin, listMargin, listMargin);
    list->addWidget(w.list);
    // Stretch 1 gives the list all extra height when the dialog grows.
    layout->addLayout(list, 1);
    layout->addLayout(buttons);

    // The lambdas capture the dialog by reference; with the dialog as context object they are
    // disconnected when it is destroyed.
    QObject::connect(w.ok, &QPushButton::clicked, &dialog, [&dialog] { dialog.done(mrOk); });
    QObject::connect(w.cancel, &QPushButton::clicked, &dialog,
                     [&dialog] { dialog.done(mrCancel); });
    return w;
}

}  // namespace varolan
