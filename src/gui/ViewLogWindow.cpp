#include "gui/ViewLogWindow.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace varolan {

ViewLogWindow::ViewLogWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle("View Status Log");
    resize(600, 400);
    memStatusLog = new QPlainTextEdit(this);
    memStatusLog->setObjectName("memStatusLog");
    memStatusLog->setReadOnly(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(memStatusLog);
}

void ViewLogWindow::setLogText(const QString& text) {
    memStatusLog->setPlainText(text);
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
}

}  // namespace varolan
