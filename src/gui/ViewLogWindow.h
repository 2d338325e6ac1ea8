#pragma once
// View Status Log: a read-only memo of the status log; new lines appear while it is open.
#include <QPlainTextEdit>
#include <QWidget>

namespace varolan {

class ViewLogWindow : public QWidget {
    Q_OBJECT
  public:
    explicit ViewLogWindow(QWidget* parent = nullptr);
    void setLogText(const QString& text);
    void appendLine(const QString& line);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    QPlainTextEdit* memStatusLog;
};

}  // namespace varolan
