#include "gui/ServerAddressDialog.h"

#include <QGridLayout>

#include "gui/FormSize.h"

namespace varolan {

namespace {
const QSize kServerAddressSize(383, 101);
}

ServerAddressDialog::ServerAddressDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint |
                          Qt::WindowTitleHint) {
    setModal(false);
    auto* layout = new QGridLayout(this);
    auto* caption = new QLabel("Server Address:", this);
    caption->setObjectName("lblServerAddress");
    layout->addWidget(caption, 0, 0);
    edtServerURL = new QLineEdit(this);
    edtServerURL->setObjectName("edtServerURL");
    caption->setBuddy(edtServerURL);  // the edit's accessible name
    // A whole service address (up to 60 characters, mostly lower case) is in view at once;
    // the extra room is the edit's frame and text margins.
    const QFontMetrics metrics = edtServerURL->fontMetrics();
    edtServerURL->setMinimumWidth(
        metrics.horizontalAdvance(QString(kShownAddressLength, QLatin1Char('n'))) +
        4 * metrics.averageCharWidth());
    layout->addWidget(edtServerURL, 0, 1);
    btnDefault = new QPushButton("Default", this);
    btnDefault->setObjectName("btnDefault");
    // The edit applies at once, so Enter there only closes the dialog: a push button would be
    // the dialog's default and Enter would replace the typed address by the default one.
    btnDefault->setAutoDefault(false);
    layout->addWidget(btnDefault, 0, 2);
    lblNote = new QLabel(this);
    lblNote->setObjectName("lblNote");
    lblNote->setTextFormat(Qt::PlainText);  // may name addresses from the settings file
    layout->addWidget(lblNote, 1, 0, 1, 3);
    connect(edtServerURL, &QLineEdit::returnPressed, this, &QDialog::accept);
    FitAtLeast(this, kServerAddressSize);

    // Every change of the text goes to the running program at once.
    connect(edtServerURL, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (FOnEdit)
            FOnEdit(text.toStdString());
    });
    connect(btnDefault, &QPushButton::clicked, this,
            [this] { edtServerURL->setText(QString::fromStdString(FDefaultAddress)); });
}

void ServerAddressDialog::open(const std::string& caption, const std::string& note,
                               const std::string& address, const std::string& defaultAddress,
                               std::function<void(const std::string&)> onEdit) {
    FOnEdit = nullptr;  // filling the edit is not an edit
    edtServerURL->setText(QString::fromStdString(address));
    setWindowTitle(QString::fromStdString(caption));
    lblNote->setText(QString::fromStdString(note));
    FDefaultAddress = defaultAddress;
    FOnEdit = std::move(onEdit);
    FitAtLeast(this, kServerAddressSize);  // the note may need more room
    show();
    raise();
    activateWindow();
    edtServerURL->setFocus();
}

}  // namespace varolan
