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

    int Execute(const std::vector<ReaderEntry>& readers, int preselected,
                const std::function<std::vector<ReaderEntry>()>& onRefresh, int& selected) override;

    QListWidget* lbReaders;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QPushButton* btnReset;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    // One line per reader: its name, and what it holds after a dash; the name alone is the
    // item's data.
    void Fill(const std::vector<ReaderEntry>& readers);
    void Refresh();

    std::function<std::vector<ReaderEntry>()> FOnRefresh;
};

}  // namespace varolan
