#pragma once
// The layout the two choice dialogs share (reader and web browser): a bold title and note, the
// list, and OK / Cancel on the left with Refresh on the right. OK and Cancel end the dialog with
// mrOk / mrCancel; the caller connects Refresh.
#include <QDialog>
#include <QListWidget>
#include <QPushButton>

namespace varolan {

struct ListChoiceWidgets {
    QListWidget* list = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* refresh = nullptr;
};

// listMargin: the space around the list (0: none).
ListChoiceWidgets LayOutListChoiceDialog(QDialog& dialog, const QString& title, const QString& note,
                                         const QString& listName, const QString& refreshName,
                                         int listMargin);

}  // namespace varolan
