/*
 * Builds the modal update prompt: a 65-pixel logo at the top left and, beside it, two centred,
 * word-wrapped 14-point lines above a centred pair of buttons. The constructor creates the widgets
 * empty and wires OK to accept and Cancel to reject. Init must run afterwards to set the title,
 * the lines and the button texts, and to size the dialog to them.
 */
#include "gui/UpdatePromptDialog.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace varolan {

namespace {

QLabel* PromptLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);  // the offered version comes from the update host
    QFont font = label->font();
    font.setPointSize(14);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setContentsMargins(12, 0, 12, 0);
    label->setWordWrap(true);
    return label;
}

QPushButton* PromptButton(QWidget* parent) {
    auto* button = new QPushButton(parent);
    QFont font = button->font();
    font.setPointSize(14);
    button->setFont(font);
    // Each button is at least 150 pixels wide; a longer text widens only its own button.
    button->setMinimumSize(150, 22);
    return button;
}

}  // namespace

UpdatePromptDialog::UpdatePromptDialog(const QPixmap& logo, QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setModal(true);
    imgLogo = new QLabel(this);
    // KeepAspectRatio fits the logo inside 65 by 65, so a 130 by 100 image becomes 65 by 50; the
    // fixed label size keeps the column square either way.
    imgLogo->setPixmap(logo.scaled(65, 65, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    imgLogo->setFixedSize(65, 65);
    imgLogo->setAccessibleName("VarolanCard");
    imgLogo->setAccessibleDescription("VarolanCard logo");
    lblUpdatePrompt1 = PromptLabel(this, "lblUpdatePrompt1");
    lblUpdatePrompt2 = PromptLabel(this, "lblUpdatePrompt2");
    btnOK = PromptButton(this);
    btnCancel = PromptButton(this);
    btnOK->setObjectName("btnOK");
    btnCancel->setObjectName("btnCancel");
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* texts = new QVBoxLayout;
    texts->addWidget(lblUpdatePrompt1);
    texts->addWidget(lblUpdatePrompt2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    buttons->addStretch();
    texts->addLayout(buttons);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 20, 20, 12);
    row->addWidget(imgLogo, 0, Qt::AlignTop);
    row->addLayout(texts, 1);
    // A starting size only; Init's adjustSize refits the dialog to the texts.
    resize(600, 111);
}

void UpdatePromptDialog::Init(const UpdatePromptTexts& texts) {
    setWindowTitle(QString::fromStdString(texts.caption));
    lblUpdatePrompt1->setText(QString::fromStdString(texts.prompt1));
    lblUpdatePrompt2->setText(QString::fromStdString(texts.prompt2));
    btnOK->setText(QString::fromStdString(texts.okButton));
    btnCancel->setText(QString::fromStdString(texts.cancelButton));
    // Enter in the dialog presses OK.
    btnOK->setDefault(true);
    adjustSize();
}

}  // namespace varolan
