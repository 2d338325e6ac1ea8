#pragma once
// A scripted Ui: records what the core shows and answers dialogs from a script. A test can run
// pending timer work while a "modal dialog" is open through onDialog.
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "runtime/Ui.h"

namespace varolan::test {

class FakeUi : public Ui {
  public:
    struct Dialog {
        std::string msg;
        TMsgDlgType type;
        TMsgDlgButtons buttons;
        TMsgDlgBtn defaultButton;
        std::string caption;
    };

    int CustomMessageDlg(const std::string& msg, TMsgDlgType type, const TMsgDlgButtons& buttons,
                         TMsgDlgBtn defaultButton, const std::string& caption) override;
    bool InputBox(const std::string& caption, const std::string& prompt,
                  std::string& value) override;
    void SetMainWindowTexts(const MainWindowTexts& texts) override { windowTexts = texts; }
    void SetStatusBarText(const std::string& text) override { statusBar = text; }
    void SetShortStatusText(const std::string& text) override { shortStatus = text; }
    void SetAutoRenewTimeText(const std::string& text) override { autoRenewTime = text; }
    void SetLaunchAtLoginChecked(bool checked) override { launchAtLoginChecked = checked; }
    void ProcessMessages() override;
    bool IsStatusLogVisible() override { return statusLogVisible; }
    void AppendStatusLogLine(const std::string& line) override { statusLogMemo.push_back(line); }
    void ShowStatusLog(const std::string& text) override;
    void ShowServerAddress(const std::string& caption, const std::string& note,
                           const std::string& address, const std::string& defaultAddress,
                           std::function<void(const std::string&)> onEdit) override;
    void ReleaseFailedConnectionWindow() override {
        failedConnectionReleased = true;
        if (onReleaseFailedConnection)
            onReleaseFailedConnection();
    }
    void EndModalDialogs() override {
        ++modalDialogsEnded;
        if (onEndModalDialogs)
            onEndModalDialogs();
    }
    void CloseMainWindow() override {
        ++closeRequests;
        if (onClose)
            onClose();
    }

    // Script: answers for the next message dialogs (default: the dialog's default button).
    std::deque<int> dialogAnswers;
    // Script: answers for the next input boxes (nullopt-like: cancelled when empty deque).
    std::deque<std::pair<bool, std::string>> inputAnswers;
    // Runs while a modal dialog is open (e.g. advance the clock so timers fire meanwhile).
    std::function<void(const Dialog&)> onDialog;
    // Runs when the Failed Connection dialog is released (a real one in GUI-thread tests).
    std::function<void()> onReleaseFailedConnection;
    // Runs when the exit ends the modal dialogs (real dialogs in GUI-thread tests).
    std::function<void()> onEndModalDialogs;
    // Runs when the main window is asked to close (as its close event would run FormClose).
    std::function<void()> onClose;
    std::function<void()> onProcessMessages;

    std::vector<Dialog> dialogs;
    std::vector<std::pair<std::string, std::string>> inputBoxes;  // caption, prompt
    MainWindowTexts windowTexts;
    std::string statusBar;
    std::string shortStatus;
    std::string autoRenewTime;
    bool launchAtLoginChecked = false;
    int processMessagesCalls = 0;
    bool statusLogVisible = false;
    std::vector<std::string> statusLogMemo;
    bool failedConnectionReleased = false;
    int modalDialogsEnded = 0;
    int closeRequests = 0;
    // Server Address dialog as shown.
    std::string serverAddressCaption, serverAddressNote, serverAddressEdit, serverAddressDefault;
    std::function<void(const std::string&)> serverAddressOnEdit;

    bool IsMainWindowActive() override { return mainWindowActive; }
    int ShowUpdatePrompt(const UpdatePromptTexts& texts) override;
    void ShowDownloadProgress(const std::string& label, int percent) override;
    void CloseDownloadProgress() override;

    bool mainWindowActive = true;
    // Script: answers for the next update prompts (default: mrCancel, the window closed).
    std::deque<int> updatePromptAnswers;
    // Runs while the update prompt is open (e.g. deliver another result meanwhile).
    std::function<void(const UpdatePromptTexts&)> onUpdatePrompt;
    std::vector<UpdatePromptTexts> updatePrompts;
    // Every progress update shown (label, percent); whether the window is shown now.
    std::vector<std::pair<std::string, int>> downloadProgress;
    bool downloadProgressVisible = false;
    // Runs at each progress update (the GUI thread pumps its events there).
    std::function<void(int percent)> onDownloadProgress;
};

}  // namespace varolan::test
