// Texts from the service, the update host, the card and files are shown as they are: tags in
// them appear literally in every widget that shows such a text, offscreen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTimer>
#include <functional>
#include <memory>

#include "gui/MainWindow.h"
#include "gui/UpdatePromptDialog.h"
#include "unit/gui/QtTestApplication.h"

using namespace varolan;
using test::Application;

namespace {

const std::string kTagged = "Renew at <b>noon</b> &amp; <a href=\"x\">click</a>";

// A label showing the same text the same way, with the given format.
std::unique_ptr<QLabel> Like(const QLabel& label, Qt::TextFormat format) {
    auto copy = std::make_unique<QLabel>();
    copy->setFont(label.font());
    copy->setWordWrap(label.wordWrap());
    copy->setAlignment(label.alignment());
    copy->setContentsMargins(label.contentsMargins());
    copy->setMargin(label.margin());
    copy->setIndent(label.indent());
    copy->setTextInteractionFlags(label.textInteractionFlags());
    copy->setMinimumSize(label.minimumSize());
    copy->setMaximumSize(label.maximumSize());
    copy->setTextFormat(format);
    copy->setText(label.text());
    return copy;
}

// The label shows its text literally: as plain text, laid out as a plain label of the same
// text would be (a rendered tag would take less room than its letters).
void ExpectLiteral(const QLabel* label) {
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QString::fromStdString(kTagged));
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->sizeHint(), Like(*label, Qt::PlainText)->sizeHint());
    // The comparison above can tell the two apart for this text.
    EXPECT_NE(Like(*label, Qt::RichText)->sizeHint(), Like(*label, Qt::PlainText)->sizeHint());
}

// Runs inspect on the first visible top-level widget of type T once a modal dialog has opened,
// then closes it; fails the test (and still closes whatever is modal) when none opens.
template <class T>
void WhenShown(std::function<void(T&)> inspect) {
    auto tries = std::make_shared<int>(0);
    auto poll = std::make_shared<std::function<void()>>();
    // The poll refers to itself weakly: only a pending timer keeps it alive, so it goes with
    // the last one instead of leaking in a reference cycle.
    std::weak_ptr<std::function<void()>> self = poll;
    *poll = [tries, self, inspect] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<T*>(widget); dialog && dialog->isVisible()) {
                inspect(*dialog);
                dialog->reject();
                return;
            }
        }
        if (++*tries < 200) {
            if (auto again = self.lock())
                QTimer::singleShot(10, [again] { (*again)(); });
            return;
        }
        ADD_FAILURE() << "no dialog opened";
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    };
    QTimer::singleShot(0, [poll] { (*poll)(); });
}

TEST(PlainText, MainWindowLabelsShowTagsLiterally) {
    Application();
    MainWindow window;
    struct Case {
        const char* label;
        std::function<void(const std::string&)> set;
    } cases[] = {
        {"lblStatusBar", [&](const std::string& t) { window.SetStatusBarText(t); }},
        {"lblShortStatus", [&](const std::string& t) { window.SetShortStatusText(t); }},
        {"lblAutoRenewTime", [&](const std::string& t) { window.SetAutoRenewTimeText(t); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.set(kTagged);
        ExpectLiteral(window.findChild<QLabel*>(c.label));
    }
}

TEST(PlainText, MessageBoxShowsTagsLiterally) {
    Application();
    MainWindow window;
    // A question: modal, inspected while it is open.
    bool inspected = false;
    WhenShown<QMessageBox>([&](QMessageBox& box) {
        inspected = true;
        EXPECT_EQ(box.textFormat(), Qt::PlainText);
        ExpectLiteral(box.findChild<QLabel*>("qt_msgbox_label"));
    });
    window.CustomMessageDlg(kTagged, TMsgDlgType::mtConfirmation,
                            {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}, TMsgDlgBtn::mbNo, "Question");
    EXPECT_TRUE(inspected);

    // An information box: modeless, still on screen after the call.
    window.CustomMessageDlg(kTagged, TMsgDlgType::mtError, {TMsgDlgBtn::mbOK}, TMsgDlgBtn::mbOK,
                            "Error");
    auto* box = window.findChild<QMessageBox*>("informationBox");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    ExpectLiteral(box->findChild<QLabel*>("qt_msgbox_label"));
    box->close();
}

TEST(PlainText, UpdatePromptShowsTheOfferedVersionLiterally) {
    Application();
    MainWindow window;
    UpdatePromptTexts texts;
    texts.caption = "VarolanCard Utility Update";
    texts.prompt1 = kTagged;
    texts.prompt2 = kTagged;
    texts.okButton = "Install and Relaunch";
    texts.cancelButton = "Remind me later";
    bool inspected = false;
    WhenShown<UpdatePromptDialog>([&](UpdatePromptDialog& prompt) {
        inspected = true;
        ExpectLiteral(prompt.findChild<QLabel*>("lblUpdatePrompt1"));
        ExpectLiteral(prompt.findChild<QLabel*>("lblUpdatePrompt2"));
    });
    EXPECT_EQ(window.ShowUpdatePrompt(texts), mrCancel);
    EXPECT_TRUE(inspected);
}

TEST(PlainText, DownloadProgressAndStatusLogShowTagsLiterally) {
    Application();
    MainWindow window;
    window.ShowDownloadProgress(kTagged, 10);
    ExpectLiteral(window.findChild<QLabel*>("Label1"));
    window.CloseDownloadProgress();

    window.ShowStatusLog(kTagged);
    window.AppendStatusLogLine(kTagged);
    auto* log = window.findChild<QPlainTextEdit*>("memStatusLog");
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->toPlainText(), QString::fromStdString(kTagged + "\n" + kTagged));
}

}  // namespace
