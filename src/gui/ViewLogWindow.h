#pragma once
// View Status Log: a read-only memo of the status log, opened at its newest line; new lines
// appear while it is open; Escape closes it.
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
    void showNewest();
    QPlainTextEdit* memStatusLog;

  public:
    QPlainTextEdit* memo() { return memStatusLog; }
};

}  // namespace varolan
