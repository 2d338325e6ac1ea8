#include "gui/SelectWebBrowserDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/FormPosition.h"
#include "runtime/Ui.h"

namespace varolan {

SelectWebBrowserDialog::SelectWebBrowserDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("frmSelectWebBrowser");
    setWindowTitle("Select Web Browser");
    setModal(true);
    resize(590, 304);

    auto* title = new QLabel("Select the default Web Browser to use for this application.");
    auto* note = new QLabel(
        "Note: Click the Refresh button to update the list of web browsers. Only web browsers "
        "installed in their default locations will be discovered.");
    note->setWordWrap(true);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    note->setFont(bold);

    lbWebBrowsers = new QListWidget;
    lbWebBrowsers->setObjectName("lbWebBrowsers");
    lbWebBrowsers->setSelectionMode(QAbstractItemView::SingleSelection);

    btnOK = new QPushButton("OK");
    btnOK->setObjectName("btnOK");
    btnCancel = new QPushButton("Cancel");
    btnCancel->setObjectName("btnCancel");
    btnRefresh = new QPushButton("Refresh");
    btnRefresh->setObjectName("btnRefresh");
    btnOK->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    buttons->addStretch(1);
    buttons->addWidget(btnRefresh);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(note);
    auto* list = new QVBoxLayout;
    list->setContentsMargins(12, 12, 12, 12);
    list->addWidget(lbWebBrowsers);
    layout->addLayout(list, 1);
    layout->addLayout(buttons);

    connect(btnOK, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    connect(btnRefresh, &QPushButton::clicked, this, [this] { Fill(); });
}

void SelectWebBrowserDialog::Fill() {
    lbWebBrowsers->clear();
    FShown.clear();
    if (!FFill)
        return;
    TWebBrowserChoices choices = FFill();
    FShown = std::move(choices.browsers);
    for (const TWebBrowser& browser : FShown)
        lbWebBrowsers->addItem(QString::fromStdString(browser.name));
    lbWebBrowsers->setCurrentRow(-1);
    if (choices.preselected >= 0 && choices.preselected < lbWebBrowsers->count())
        lbWebBrowsers->setCurrentRow(choices.preselected);
}

void SelectWebBrowserDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    lbWebBrowsers->setFocus();  // a failure to take the focus changes nothing
}

int SelectWebBrowserDialog::Execute(const std::function<TWebBrowserChoices()>& fill,
                                    std::optional<TWebBrowser>& chosen) {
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

    const int result = exec();
    const QList<QListWidgetItem*> selected = lbWebBrowsers->selectedItems();
    if (result == mrOk && !selected.isEmpty()) {
        const int row = lbWebBrowsers->row(selected.first());
        if (row >= 0 && row < static_cast<int>(FShown.size()))
            chosen = FShown[row];
    }
    FFill = nullptr;
    return result == mrOk ? mrOk : mrCancel;
}

}  // namespace varolan
