/*
 * Runs the modal reader list, built by the shared list-choice layout. Execute fills the list,
 * preselects a row, centres the dialog over its parent, keeps it on screen and runs it through
 * ExecNested. The Refresh button queries readers again through the callback that Execute stores
 * only for the length of that call.
 */
#include "gui/SelectReaderDialog.h"

#include "app/FormPosition.h"
#include "gui/ListChoiceDialogLayout.h"
#include "gui/NestedLoop.h"
#include "gui/ScreenPlacement.h"
#include "runtime/Ui.h"

namespace varolan {

SelectReaderDialog::SelectReaderDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("frmSelectReader");
    setWindowTitle("Select SmartCard Reader");
    setModal(true);
    resize(590, 304);

    const ListChoiceWidgets w = LayOutListChoiceDialog(
        *this, "Select the default SmartCard reader to use for this application.",
        "Note: Click the Refresh button to update the list of readers. To automatically select "
        "the first available card reader, leave the selection blank and click OK.",
        "lbReaders", "btnReset", 0);
    lbReaders = w.list;
    btnOK = w.ok;
    btnCancel = w.cancel;
    btnReset = w.refresh;
    // Connected once here, but the button only refills the list while Execute holds FOnRefresh.
    connect(btnReset, &QPushButton::clicked, this, [this] { Refresh(); });
}

void SelectReaderDialog::Fill(const std::vector<ReaderEntry>& readers) {
    lbReaders->clear();
    for (const ReaderEntry& reader : readers) {
        const QString name = QString::fromStdString(reader.name);
        QString text = name;
        // A reader named "R1" with state "empty" is shown as "R1 — empty". A reader with no state
        // shows its name alone.
        if (!reader.state.empty())
            text += QString::fromUtf8(" \u2014 ") + QString::fromStdString(reader.state);
        auto* item = new QListWidgetItem(text, lbReaders);
        item->setData(Qt::UserRole, name);
    }
}

void SelectReaderDialog::Refresh() {
    // After a refresh no row is selected, so OK yields -1 unless the user picks again.
    lbReaders->clearSelection();
    lbReaders->setCurrentRow(-1);
    if (FOnRefresh)
        Fill(FOnRefresh());
}

void SelectReaderDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    lbReaders->setFocus();  // a failure to take the focus changes nothing
}

int SelectReaderDialog::Execute(const std::vector<ReaderEntry>& readers, int preselected,
                                const std::function<std::vector<ReaderEntry>()>& onRefresh,
                                int& selected) {
    FOnRefresh = onRefresh;
    Fill(readers);
    lbReaders->setCurrentRow(-1);
    // An index of -1 or at least the count leaves no row selected.
    if (preselected >= 0 && preselected < lbReaders->count())
        lbReaders->setCurrentRow(preselected);

    if (QWidget* main = parentWidget()) {
        QRect ref = main->frameGeometry();
        QRect own = frameGeometry();
        // The dialog is centred over the parent's frame, and KeepOnScreen then pulls it back
        // inside the screen when the centred position reaches past an edge.
        FormRect placed = UpdateFormPosition(
            FormPositionSetting::poMainFormCenter,
            {own.left(), own.top(), own.width(), own.height()},
            FormRect{ref.left(), ref.top(), ref.width(), ref.height()}, std::nullopt);
        move(placed.left, placed.top);
    }
    KeepOnScreen(this);

    const int result = ExecNested(*this);
    const QList<QListWidgetItem*> chosen = lbReaders->selectedItems();
    // This is the row in the list as last filled, which after a Refresh is the refreshed list, not
    // the readers argument. It is -1 when nothing is selected, whatever the button.
    selected = chosen.isEmpty() ? -1 : lbReaders->row(chosen.first());
    // Dropped so that the callback is not kept after the dialog closes.
    FOnRefresh = nullptr;
    // Any other result becomes mrCancel: Cancel, a closed window, or Rejected returned by
    // ExecNested while dialogs are refused.
    return result == mrOk ? mrOk : mrCancel;
}

}  // namespace varolan
