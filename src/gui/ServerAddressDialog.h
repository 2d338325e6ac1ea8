#pragma once
// Server Address: edits the server address of the running program live; closed with the
// window's close button, Escape or Enter in the edit (no OK or Cancel): every change is in force
// as it is typed.
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <functional>
#include <string>

namespace varolan {

class ServerAddressDialog : public QDialog {
    Q_OBJECT
  public:
    explicit ServerAddressDialog(QWidget* parent = nullptr);
    // The longest service address the edit shows whole.
    static constexpr int kShownAddressLength = 60;
    void open(const std::string& caption, const std::string& note, const std::string& address,
              const std::string& defaultAddress, std::function<void(const std::string&)> onEdit);

  private:
    QLineEdit* edtServerURL;
    QPushButton* btnDefault;
    QLabel* lblNote;
    std::string FDefaultAddress;
    std::function<void(const std::string&)> FOnEdit;
};

}  // namespace varolan
