#pragma once
// About: the logo at the left, the product's title, version and vendor centred beside it; not
// modal, closed with OK.
#include <QDialog>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

namespace varolan {

class AboutDialog : public QDialog {
    Q_OBJECT
  public:
    // logo: the main window's logo, copied into the dialog's own image.
    AboutDialog(const QPixmap& logo, QWidget* parent = nullptr);

    QLabel* imgLogo;
    QLabel* lblTitle;
    QLabel* lblVersion;
    QLabel* lblVendorName;
    QPushButton* btnOK;

  private:
    void btnOKClick();
};

}  // namespace varolan
