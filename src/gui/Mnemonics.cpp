/*
 * Rebuilds each menu entry's caption from its plain text, marking one character with "&" so that
 * no two entries of one menu or bar share a mnemonic, compared without case. StripMnemonic first
 * removes the old markers, PickLetter chooses a character against the set taken so far, and
 * AssignMnemonics walks the actions in order, so earlier entries choose first.
 */
#include "gui/Mnemonics.h"

#include <QAction>
#include <QSet>
#include <QWidget>

namespace varolan {

namespace {

// The index of the letter to underline, or -1.
qsizetype PickLetter(const QString& plain, const QSet<QChar>& used) {
    // The first pass takes only word starts: index 0, or a character after a non-letter/digit. The
    // second pass takes any free letter or digit. With "Help" placed first, "Hide" has no free
    // word start and so gets its "i".
    for (const bool wordStartsOnly : {true, false}) {
        for (qsizetype i = 0; i < plain.size(); ++i) {
            const QChar c = plain[i];
            if (!c.isLetterOrNumber() || used.contains(c.toLower()))
                continue;
            if (wordStartsOnly && i > 0 && plain[i - 1].isLetterOrNumber())
                continue;
            return i;
        }
    }
    return -1;
}

}  // namespace

QString StripMnemonic(const QString& caption) {
    QString plain;
    plain.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == QLatin1Char('&')) {
            // A lone trailing "&" is dropped. In "&&" the second "&" is appended, so one literal
            // "&" is kept.
            if (++i == caption.size())
                break;
        }
        plain += caption[i];
    }
    return plain;
}

void AssignMnemonics(QWidget* menuOrBar) {
    QSet<QChar> used;
    for (QAction* action : menuOrBar->actions()) {
        if (action->isSeparator())
            continue;
        const QString plain = StripMnemonic(action->text());
        const qsizetype pick = PickLetter(plain, used);
        QString marked;
        for (qsizetype i = 0; i < plain.size(); ++i) {
            if (i == pick)
                marked += QLatin1Char('&');
            else if (plain[i] == QLatin1Char('&'))
                marked += QLatin1Char('&');  // a literal "&" in the caption
            marked += plain[i];
        }
        if (pick >= 0)
            used.insert(plain[pick].toLower());
        // Only changed captions are written back.
        if (marked != action->text())
            action->setText(marked);
    }
}

}  // namespace varolan
