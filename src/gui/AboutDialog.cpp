/*
 * Builds the About dialog: the logo at top left beside a column of three centred plain-text
 * labels, with a default OK button below that closes it. The labels start empty and are filled by
 * whoever shows the dialog. It is not modal, so it can stay open beside the main window.
 */
#include "gui/AboutDialog.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace varolan {

namespace {
// An empty plain-text label, centred, whose font differs from the inherited one only in its point
// size.
QLabel* CentredLabel(QWidget* parent, const char* name, int pointSize) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPointSize(pointSize);
    label->setFont(font);
    return label;
}
}  // namespace

AboutDialog::AboutDialog(const QPixmap& logo, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setWindowTitle("About");
    setModal(false);
    imgLogo = new QLabel(this);
    imgLogo->setObjectName("imgLogo");
    // copy() gives the dialog its own pixmap, independent of the caller's.
    imgLogo->setPixmap(logo.copy());
    imgLogo->setAccessibleName("VarolanCard");
    imgLogo->setAccessibleDescription("VarolanCard logo");
    lblTitle = CentredLabel(this, "lblTitle", 24);
    lblVersion = CentredLabel(this, "lblVersion", 14);
    lblVendorName = CentredLabel(this, "lblVendorName", 14);
    btnOK = new QPushButton("OK", this);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);

    auto* texts = new QVBoxLayout;
    texts->addWidget(lblTitle);
    texts->addWidget(lblVersion);
    texts->addWidget(lblVendorName);
    auto* row = new QHBoxLayout;
    row->addWidget(imgLogo, 0, Qt::AlignTop);
    // Stretch 1 gives the text column the width left over beside the logo.
    row->addLayout(texts, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(btnOK, 0, Qt::AlignCenter);
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
}

void AboutDialog::btnOKClick() {
    close();
}

}  // namespace varolan
