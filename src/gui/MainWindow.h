#pragma once
// The main window (TfrmMain's widgets) and the Qt implementation of the Ui port.
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <functional>
#include <memory>
#include <string>

#include "runtime/Ui.h"

namespace varolan {

class Agent;
class MainController;
class ViewLogWindow;
class ServerAddressDialog;
class UpdatePromptDialog;
class DownloadProgressWindow;
class AboutDialog;
class TitleBarClose;

class MainWindow : public QMainWindow, public Ui {
    Q_OBJECT
  public:
    MainWindow();
    ~MainWindow() override;

    // The assembled agent: the close and the menus go to it (null: they do nothing).
    void setAgent(Agent* agent);
    // The controller alone, without the agent's menu handlers (setAgent sets it too).
    void setController(MainController* controller) { FController = controller; }
    // Dialogs of other subsystems released by DoExit.
    void setFailedConnectionRelease(std::function<void()> release) {
        FReleaseFailedConnection = std::move(release);
    }
    // Menu "Select Smart Card Reader...".
    void setSelectReaderHandler(std::function<void()> select) { FSelectReader = std::move(select); }
    // Menu "Upload Status Log".
    void setUploadStatusLog(std::function<void()> upload) { FUploadStatusLog = std::move(upload); }
    QMenu* firstMenu() { return FFirstMenu; }
    QMenu* helpMenu() { return FHelpMenu; }
    // Centres a dialog over the main window.
    void centreOverMain(QWidget* dialog);

    // Ui
    int CustomMessageDlg(const std::string& msg, TMsgDlgType type, const TMsgDlgButtons& buttons,
                         TMsgDlgBtn defaultButton, const std::string& caption) override;
    bool InputBox(const std::string& caption, const std::string& prompt,
                  std::string& value) override;
    void SetMainWindowTexts(const MainWindowTexts& texts) override;
    void SetStatusBarText(const std::string& text) override;
    void SetShortStatusText(const std::string& text) override;
    void SetAutoRenewTimeText(const std::string& text) override;
    void SetLaunchAtLoginChecked(bool checked) override;
    void ProcessMessages() override;
    bool IsStatusLogVisible() override;
    void AppendStatusLogLine(const std::string& line) override;
    void ShowStatusLog(const std::string& text) override;
    void ShowServerAddress(const std::string& caption, const std::string& note,
                           const std::string& address, const std::string& defaultAddress,
                           std::function<void(const std::string&)> onEdit) override;
    void ReleaseFailedConnectionWindow() override;
    void EndModalDialogs() override;
    void CloseMainWindow() override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void buildMenu();
    // Every menu title and entry gets a keyboard mnemonic (the captions read the same).
    void assignMnemonics();

    MainController* FController = nullptr;
    QLabel* imgLogo;
    QLabel* lblTitle;
    QLabel* lblVersion;
    QLabel* lblVendorName;
    QLabel* lblShortStatus;
    QLabel* lblAutoRenewTitle;
    QLabel* lblAutoRenewTime;
    QLabel* lblStatusBar;
    QMenu* FFirstMenu = nullptr;
    QMenu* FHelpMenu = nullptr;
    ViewLogWindow* FViewLog = nullptr;
    ServerAddressDialog* FServerAddress = nullptr;
    std::function<void()> FReleaseFailedConnection;
    std::function<void()> FUploadStatusLog;
    std::function<void()> FSelectReader;

  public:
    // Menu "Select Web Browser...".
    void setSelectBrowserHandler(std::function<void()> select) {
        FSelectBrowser = std::move(select);
    }

    // Adds the Help menu's "Check for Updates" entry (before the About entry when there is one)
    // and its handler.
    void setCheckForUpdates(std::function<void()> check);
    bool IsMainWindowActive() override;
    int ShowUpdatePrompt(const UpdatePromptTexts& texts) override;
    void ShowDownloadProgress(const std::string& label, int percent) override;
    void CloseDownloadProgress() override;

    // Menu "Run VarolanCard Utility at Startup": the handler gets the check mark as it was
    // before the click and sets the one it ends with (SetLaunchAtLoginChecked).
    void setLaunchAtLoginHandler(std::function<void(bool checkedBefore)> toggle) {
        FLaunchAtLoginToggle = std::move(toggle);
    }
    // Menu "About VarolanCard Utility": fill and show the About dialog (not modal), centred over
    // the main window.
    void DoShowAbout();
    AboutDialog* aboutDialog() { return FAbout; }

  private:
    std::function<void()> FSelectBrowser;
    std::function<void(bool)> FLaunchAtLoginToggle;
    QAction* FLaunchAtLogin = nullptr;
    QAction* FAboutAction = nullptr;
    AboutDialog* FAbout = nullptr;
    // Diagnostics for tests of the whole program: when VAROLAN_UI_TRACE names a file, every
    // status-bar and short-status text is appended to it as it is shown, and every message box
    // ("popup|caption|text").
    void Trace(const char* what, const std::string& text);
    std::string FTraceFile;
    std::function<void()> FCheckForUpdates;
    UpdatePromptDialog* FUpdatePrompt = nullptr;
    DownloadProgressWindow* FDownloadProgress = nullptr;
    // The title bar's close, kept while a modal window or a nested wait holds it up.
    TitleBarClose* FTitleBarClose = nullptr;

  public:
    // Whether a title-bar close waits for its question (TitleBarClose::pending).
    const TitleBarClose& titleBarClose() const { return *FTitleBarClose; }
};

}  // namespace varolan
