#pragma once
// The GUI port: every dialog and label the core uses. GUI thread only. Qt implements it
// (src/gui); tests use a scripted fake (tests/support/FakeUi.h).
#include <functional>
#include <string>
#include <vector>

namespace varolan {

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum class TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbClose };
using TMsgDlgButtons = std::vector<TMsgDlgBtn>;

// Modal results, as the toolkit numbers them.
enum ModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrClose = 8
};

// The run-time texts of the main window (caption, labels and the menu entries that carry the
// product name).
struct MainWindowTexts {
    std::string caption;
    std::string title;
    std::string version;
    std::string vendorName;
    std::string firstMenu;
    std::string launchAtLogin;
    std::string about;
};

// The update prompt: a caption, two lines of text and the two buttons.
struct UpdatePromptTexts {
    std::string caption;
    std::string prompt1;
    std::string prompt2;
    std::string okButton;
    std::string cancelButton;
};

class Ui {
  public:
    virtual ~Ui() = default;

    // The one routine that shows message boxes: un-minimise the main window, then show the
    // standard message dialog. A box with only an OK button informs and holds nothing up: it is
    // shown modeless and mrOk comes back at once. Any other box asks a question: it is modal
    // (a nested loop, see GuiWaitScope) and the button clicked comes back.
    virtual int CustomMessageDlg(const std::string& msg, TMsgDlgType type,
                                 const TMsgDlgButtons& buttons, TMsgDlgBtn defaultButton,
                                 const std::string& caption) = 0;
    // Modal input box; false when cancelled.
    virtual bool InputBox(const std::string& caption, const std::string& prompt,
                          std::string& value) = 0;

    // Main window labels.
    virtual void SetMainWindowTexts(const MainWindowTexts& texts) = 0;
    virtual void SetStatusBarText(const std::string& text) = 0;
    virtual void SetShortStatusText(const std::string& text) = 0;
    virtual void SetAutoRenewTimeText(const std::string& text) = 0;
    virtual void SetLaunchAtLoginChecked(bool checked) = 0;

    // Let the GUI process pending window messages (new texts paint at once; timers may run).
    virtual void ProcessMessages() = 0;

    // View Status Log window.
    virtual bool IsStatusLogVisible() = 0;
    virtual void AppendStatusLogLine(const std::string& line) = 0;
    virtual void ShowStatusLog(const std::string& text) = 0;

    // Server Address dialog, modeless: every edit is passed to onEdit at once; "Default" puts
    // defaultAddress into the edit (which calls onEdit).
    virtual void ShowServerAddress(const std::string& caption, const std::string& note,
                                   const std::string& address, const std::string& defaultAddress,
                                   std::function<void(const std::string&)> onEdit) = 0;

    // Release the Failed Connection window (DoExit) and close the main window.
    virtual void ReleaseFailedConnectionWindow() = 0;
    // Shut-down: ends every modal question dialog open now (as if cancelled), so that the nested
    // loops return and the close runs from the outermost loop; from then on a question is
    // answered as cancelled without being shown.
    virtual void EndModalDialogs() = 0;
    virtual void CloseMainWindow() = 0;

    // Whether the main window is the active window (the periodic update check waits for it).
    virtual bool IsMainWindowActive() = 0;
    // The update prompt, centred on the main window, modal; mrOk or mrCancel (also when it is
    // closed otherwise).
    virtual int ShowUpdatePrompt(const UpdatePromptTexts& texts) = 0;
    // The download progress window, centred on the main window and not modal: shows label and
    // percent (0..100) and paints at once without running timers or user input, so no other
    // work runs nested inside the download.
    virtual void ShowDownloadProgress(const std::string& label, int percent) = 0;
    virtual void CloseDownloadProgress() = 0;
};

}  // namespace varolan
