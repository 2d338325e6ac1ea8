#pragma once
// The update prompt: two centred lines, "Install and Relaunch" and a second button whose text
// says what declining means (optional or required update), and the logo.
#include <QDialog>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include "runtime/Ui.h"

namespace varolan {

class UpdatePromptDialog : public QDialog {
    Q_OBJECT
  public:
    UpdatePromptDialog(const QPixmap& logo, QWidget* parent = nullptr);
    // Fills the texts; the caller centres and shows it.
    void Init(const UpdatePromptTexts& texts);

  private:
    QLabel* imgLogo;
    QLabel* lblUpdatePrompt1;
    QLabel* lblUpdatePrompt2;
    QPushButton* btnOK;
    QPushButton* btnCancel;
};

}  // namespace varolan
