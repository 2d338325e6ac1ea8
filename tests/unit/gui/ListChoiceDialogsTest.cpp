// The two list-choice dialogs (Select SmartCard Reader, Select Web Browser) share one layout:
// their titles, buttons and bold texts, and that every text has room, from one table.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <functional>
#include <memory>

#include "gui/SelectReaderDialog.h"
#include "gui/SelectWebBrowserDialog.h"
#include "unit/gui/QtTestApplication.h"
#include "unit/gui/WidgetFit.h"

using namespace varolan;
using test::Application;

// Walks a table of cases, each giving a factory for its dialog and the title and label texts it
// must show, so both dialogs go through exactly the same checks.
TEST(ListChoiceDialogs, LookAsTheyShould) {
    // Creates the shared QApplication if no widget-safe application exists yet; it must come
    // before any widget is built.
    Application();
    struct Case {
        const char* name;
        // A factory rather than an instance, so each case builds its dialog only inside the loop
        // and the unique_ptr destroys it at the end of that iteration.
        std::function<std::unique_ptr<QDialog>()> make;
        QString title;
        QStringList texts;
    } cases[] = {
        {"reader",
         [] { return std::make_unique<SelectReaderDialog>(); },
         "Select SmartCard Reader",
         {"Select the default SmartCard reader to use for this application.",
          "Note: Click the Refresh button to update the list of readers. To automatically "
          "select the first available card reader, leave the selection blank and click OK."}},
        {"browser",
         [] { return std::make_unique<SelectWebBrowserDialog>(); },
         "Select Web Browser",
         {"Select the default Web Browser to use for this application.",
          "Note: Click the Refresh button to update the list of web browsers. Only web browsers "
          "installed in their default locations will be discovered."}},
    };
    for (const Case& c : cases) {
        // Tags every failure below with the case name, so the output says which dialog broke.
        SCOPED_TRACE(c.name);
        std::unique_ptr<QDialog> dialog = c.make();
        EXPECT_EQ(dialog->windowTitle(), c.title);
        QStringList buttons;
        // findChildren gives no order this test relies on, so the captions are sorted before
        // comparing; the expected list is already sorted ("Cancel" < "OK" < "Refresh").
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            buttons << button->text();
        buttons.sort();
        EXPECT_EQ(buttons, (QStringList{"Cancel", "OK", "Refresh"}));
        QStringList texts;
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            // Every label must be bold, not only those in c.texts; the label's text goes into the
            // failure message.
            EXPECT_TRUE(label->font().bold()) << label->text().toStdString();
            texts << label->text();
        }
        // Membership only: extra labels may exist, but each expected text must appear exactly as
        // written.
        for (const QString& text : c.texts)
            EXPECT_TRUE(texts.contains(text)) << text.toStdString();
        test::ExpectEveryTextFits(*dialog);
    }
}
