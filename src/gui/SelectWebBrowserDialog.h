#pragma once
// Select Web Browser: the modal browser choice. Created once with the main window as its parent
// and reused; the browser logic drives it through WebBrowserPicker.
#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <functional>

#include "browsers/WebBrowserPicker.h"

namespace varolan {

class SelectWebBrowserDialog : public QDialog, public WebBrowserPicker {
    Q_OBJECT
  public:
    explicit SelectWebBrowserDialog(QWidget* parent = nullptr);

    int Execute(const std::function<WebBrowserChoices()>& fill,
                std::optional<TWebBrowser>& chosen) override;

    QListWidget* lbWebBrowsers;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QPushButton* btnRefresh;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void Fill();

    std::function<WebBrowserChoices()> FFill;
    // The entries shown, row by row: each list item carries its browser.
    WebBrowserList FShown;
};

}  // namespace varolan
