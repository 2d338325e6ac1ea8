#include "gui/ServerAddressDialog.h"

#include <QGridLayout>

namespace varolan {

ServerAddressDialog::ServerAddressDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint |
                          Qt::WindowTitleHint) {
    setFixedSize(383, 101);
    setModal(false);
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel("Server Address:", this), 0, 0);
    edtServerURL = new QLineEdit(this);
    edtServerURL->setObjectName("edtServerURL");
    layout->addWidget(edtServerURL, 0, 1);
    btnDefault = new QPushButton("Default", this);
    btnDefault->setObjectName("btnDefault");
    layout->addWidget(btnDefault, 0, 2);
    lblNote = new QLabel(this);
    lblNote->setObjectName("lblNote");
    lblNote->setTextFormat(Qt::PlainText);  // may name addresses from the settings file
    layout->addWidget(lblNote, 1, 0, 1, 3);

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
    show();
    raise();
    activateWindow();
    edtServerURL->setFocus();
}

}  // namespace varolan
