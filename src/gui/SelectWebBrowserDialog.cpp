/*
 * Runs the modal browser choice. One callback supplies both the browsers and the row to preselect,
 * and it is used at opening and on each Refresh. Fill keeps the shown browsers in FShown in row
 * order, so Execute can map the selected row back to its TWebBrowser. The dialog runs through
 * ExecNested, and the callback is dropped afterwards.
 */
#include "gui/SelectWebBrowserDialog.h"

#include "app/FormPosition.h"
#include "gui/ListChoiceDialogLayout.h"
#include "gui/NestedLoop.h"
#include "gui/ScreenPlacement.h"
#include "runtime/Ui.h"

namespace varolan {

SelectWebBrowserDialog::SelectWebBrowserDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("frmSelectWebBrowser");
    setWindowTitle("Select Web Browser");
    setModal(true);
    resize(590, 304);

    const ListChoiceWidgets w = LayOutListChoiceDialog(
        *this, "Select the default Web Browser to use for this application.",
        "Note: Click the Refresh button to update the list of web browsers. Only web browsers "
        "installed in their default locations will be discovered.",
        "lbWebBrowsers", "btnRefresh", 12);
    lbWebBrowsers = w.list;
    btnOK = w.ok;
    btnCancel = w.cancel;
    btnRefresh = w.refresh;
    connect(btnRefresh, &QPushButton::clicked, this, [this] { Fill(); });
}

void SelectWebBrowserDialog::Fill() {
    lbWebBrowsers->clear();
    // FShown is cleared together with the list, so rows and entries stay in step even when no
    // callback is set.
    FShown.clear();
    if (!FFill)
        return;
    WebBrowserChoices choices = FFill();
    FShown = std::move(choices.browsers);
    // Rows are added in FShown's order, so row i shows FShown[i].
    for (const TWebBrowser& browser : FShown)
        lbWebBrowsers->addItem(QString::fromStdString(browser.name));
    lbWebBrowsers->setCurrentRow(-1);
    // A preselected index that is out of range leaves nothing selected.
    if (choices.preselected >= 0 && choices.preselected < lbWebBrowsers->count())
        lbWebBrowsers->setCurrentRow(choices.preselected);
}

void SelectWebBrowserDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    lbWebBrowsers->setFocus();  // a failure to take the focus changes nothing
}

int SelectWebBrowserDialog::Execute(const std::function<WebBrowserChoices()>& fill,
                                    std::optional<TWebBrowser>& chosen) {
    // Reset first, so every path other than OK with a valid selection leaves chosen empty.
    chosen.reset();
    FFill = fill;
    Fill();

    if (QWidget* main = parentWidget()) {
        QRect ref = main->frameGeometry();
        QRect own = frameGeometry();
        FormRect placed = UpdateFormPosition(
            FormPositionSetting::poMainFormCenter,
            {own.left(), own.top(), own.width(), own.height()},
            FormRect{ref.left(), ref.top(), ref.width(), ref.height()}, std::nullopt);
        move(placed.left, placed.top);
    }
    KeepOnScreen(this);

    const int result = ExecNested(*this);
    const QList<QListWidgetItem*> selected = lbWebBrowsers->selectedItems();
    if (result == mrOk && !selected.isEmpty()) {
        const int row = lbWebBrowsers->row(selected.first());
        // The row is checked against FShown before it is indexed.
        if (row >= 0 && row < static_cast<int>(FShown.size()))
            chosen = FShown[row];
    }
    // Dropped so that the Refresh button does nothing once the dialog has closed.
    FFill = nullptr;
    // Every result other than OK, including Rejected from refused dialogs, is reported as
    // mrCancel.
    return result == mrOk ? mrOk : mrCancel;
}

}  // namespace varolan
