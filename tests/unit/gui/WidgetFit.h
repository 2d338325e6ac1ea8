#pragma once
// Whether a shown window's texts are all there to read: every visible label and button lies
// inside the window and has the room its text needs (a size copied from the form would only
// restate the constructor; this catches a layout that cuts a text off).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QWidget>

namespace varolan::test {

inline void ExpectEveryTextFits(QWidget& window) {
    const bool wasVisible = window.isVisible();
    if (!wasVisible)
        window.show();
    QApplication::processEvents();
    const QRect inside(QPoint(0, 0), window.size());
    auto check = [&](QWidget* widget, const QString& text) {
        if (!widget->isVisibleTo(&window) || text.isEmpty())
            return;
        const QRect at(widget->mapTo(&window, QPoint(0, 0)), widget->size());
        EXPECT_TRUE(inside.contains(at)) << text.toStdString() << " lies outside the window";
        const QSize needed = widget->minimumSizeHint();
        EXPECT_GE(widget->width(), needed.width()) << text.toStdString() << " is cut off";
        if (widget->hasHeightForWidth())
            EXPECT_GE(widget->height(), widget->heightForWidth(widget->width()))
                << text.toStdString() << " is cut off";
        else
            EXPECT_GE(widget->height(), needed.height()) << text.toStdString() << " is cut off";
    };
    for (QLabel* label : window.findChildren<QLabel*>())
        check(label, label->text());
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>())
        check(button, button->text());
    if (!wasVisible)
        window.hide();
}

}  // namespace varolan::test
