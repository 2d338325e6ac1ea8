/*
 * Scripted Ui: each dialog call is recorded, a test hook runs while it is open, and the answer
 * comes from the front of a script deque. Once a script runs out, message dialogs answer with
 * their default button, input boxes report cancel and update prompts return mrCancel.
 */
#include "support/FakeUi.h"

#include "runtime/GuiDispatcher.h"

namespace varolan::test {

namespace {
// Maps the default button to the result that closing the dialog with it would give; a button with
// no case here gives mrNone.
int ResultOf(TMsgDlgBtn button) {
    switch (button) {
        case TMsgDlgBtn::mbYes:
            return mrYes;
        case TMsgDlgBtn::mbNo:
            return mrNo;
        case TMsgDlgBtn::mbOK:
            return mrOk;
        case TMsgDlgBtn::mbCancel:
            return mrCancel;
        case TMsgDlgBtn::mbAbort:
            return mrAbort;
        case TMsgDlgBtn::mbRetry:
            return mrRetry;
        case TMsgDlgBtn::mbIgnore:
            return mrIgnore;
        case TMsgDlgBtn::mbClose:
            return mrClose;
    }
    return mrNone;
}
}  // namespace

int FakeUi::CustomMessageDlg(const std::string& msg, TMsgDlgType type,
                             const TMsgDlgButtons& buttons, TMsgDlgBtn defaultButton,
                             const std::string& caption) {
    Dialog d{msg, type, buttons, defaultButton, caption};
    dialogs.push_back(d);
    if (onDialog) {
        // Only a box whose sole button is OK counts as modeless; OK together with Cancel takes the
        // modal branch.
        if (buttons == TMsgDlgButtons{TMsgDlgBtn::mbOK}) {
            // An information box: modeless, the GUI thread goes on while it is on screen.
            onDialog(d);
        } else {
            // A question: the GUI thread is inside a wait while it is open.
            GuiWaitScope modal;
            onDialog(d);
        }
    }
    // The hook runs before the answer is taken, so it can still push an answer for this very
    // dialog.
    if (!dialogAnswers.empty()) {
        int answer = dialogAnswers.front();
        dialogAnswers.pop_front();
        return answer;
    }
    return ResultOf(defaultButton);
}

bool FakeUi::InputBox(const std::string& caption, const std::string& prompt, std::string& value) {
    inputBoxes.emplace_back(caption, prompt);
    if (inputAnswers.empty())
        return false;
    // A scripted pair with false stands for Cancel, and value keeps what the caller passed in.
    auto [ok, text] = inputAnswers.front();
    inputAnswers.pop_front();
    if (ok)
        value = text;
    return ok;
}

void FakeUi::ProcessMessages() {
    ++processMessagesCalls;
    if (onProcessMessages)
        onProcessMessages();
}

void FakeUi::ShowStatusLog(const std::string& text) {
    statusLogVisible = true;
    // Showing replaces the log: earlier lines go, and an empty text leaves it empty.
    statusLogMemo.clear();
    if (!text.empty())
        statusLogMemo.push_back(text);
}

void FakeUi::ShowServerAddress(const std::string& caption, const std::string& note,
                               const std::string& address, const std::string& defaultAddress,
                               std::function<void(const std::string&)> onEdit) {
    serverAddressCaption = caption;
    serverAddressNote = note;
    serverAddressEdit = address;
    serverAddressDefault = defaultAddress;
    serverAddressOnEdit = std::move(onEdit);
}

int FakeUi::ShowUpdatePrompt(const UpdatePromptTexts& texts) {
    updatePrompts.push_back(texts);
    if (onUpdatePrompt)
        onUpdatePrompt(texts);
    if (updatePromptAnswers.empty())
        return mrCancel;
    int answer = updatePromptAnswers.front();
    updatePromptAnswers.pop_front();
    return answer;
}

void FakeUi::ShowDownloadProgress(const std::string& label, int percent) {
    // Every update is kept, so a test can check the sequence of percentages; only
    // CloseDownloadProgress clears visibility.
    downloadProgress.emplace_back(label, percent);
    downloadProgressVisible = true;
    if (onDownloadProgress)
        onDownloadProgress(percent);
}

void FakeUi::CloseDownloadProgress() {
    downloadProgressVisible = false;
}

}  // namespace varolan::test
