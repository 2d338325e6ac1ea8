#pragma once
// Select SmartCard Reader: the modal reader choice. Created once with the main window as its
// parent and reused; the reader logic drives it through ReaderPicker.
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <functional>
#include <string>
#include <vector>

#include "app/ReaderPicker.h"

namespace varolan {

class SelectReaderDialog : public QDialog, public ReaderPicker {
    Q_OBJECT
  public:
    explicit SelectReaderDialog(QWidget* parent = nullptr);

    int Execute(const std::vector<std::string>& readers, int preselected,
                const std::function<std::vector<std::string>()>& onRefresh, int& selected) override;

    QListWidget* lbReaders;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QPushButton* btnReset;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void Fill(const std::vector<std::string>& readers);
    void Refresh();

    std::function<std::vector<std::string>()> FOnRefresh;
};

}  // namespace varolan
