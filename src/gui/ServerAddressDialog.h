#pragma once
// Server Address: edits the server address of the running program live; closed with the
// window's close button (no OK or Cancel).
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
