#include "gui/ViewLogWindow.h"

#include <QCloseEvent>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

#include "runtime/StatusLog.h"

namespace varolan {

ViewLogWindow::ViewLogWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle("View Status Log");
    resize(600, 400);
    memStatusLog = new QPlainTextEdit(this);
    memStatusLog->setObjectName("memStatusLog");
    memStatusLog->setReadOnly(true);
    memStatusLog->setAccessibleName("Status log");
    // Lines added while it is open: within the status log's own bound, and its dropped-lines line.
    memStatusLog->setMaximumBlockCount(static_cast<int>(StatusLogBound{}.lines) + 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(memStatusLog);
    // A plain window has no Escape of its own as a dialog has.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
}

void ViewLogWindow::showNewest() {
    memStatusLog->moveCursor(QTextCursor::End);
    memStatusLog->verticalScrollBar()->setValue(memStatusLog->verticalScrollBar()->maximum());
}

void ViewLogWindow::setLogText(const QString& text) {
    memStatusLog->setPlainText(text);
    showNewest();  // the newest events are the ones looked for
}

void ViewLogWindow::appendLine(const QString& line) {
    memStatusLog->appendPlainText(line);
}

void ViewLogWindow::closeEvent(QCloseEvent* event) {
    memStatusLog->clear();  // the status log itself keeps its lines
    event->accept();
}

void ViewLogWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    memStatusLog->setFocus();
    showNewest();  // the memo's height is known only now
}

}  // namespace varolan
