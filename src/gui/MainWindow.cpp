/*
 * Builds the agent's main window and serves as the controller's view. It lays out the logo,
 * product texts, short status and next renewal time, builds the menus and owns the status-log,
 * About, server-address, update-prompt and download-progress windows. Menu actions reach the
 * controller directly or through handlers that setAgent installs and clears. Each text setter
 * refits the window with FitAtLeast. Questions run in nested loops through ExecNested while
 * notices are modeless boxes; closing asks FormCloseQuery and, inside such a loop, becomes DoExit.
 */
#include "gui/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QStatusBar>
#include <QVBoxLayout>
#include <algorithm>
#include <fstream>

#include "app/Agent.h"
#include "app/FormPosition.h"
#include "app/MainController.h"
#include "gui/AboutDialog.h"
#include "gui/AccessibleRole.h"
#include "gui/DownloadProgressWindow.h"
#include "gui/FormSize.h"
#include "gui/Mnemonics.h"
#include "gui/NestedLoop.h"
#include "gui/ScreenPlacement.h"
#include "gui/ServerAddressDialog.h"
#include "gui/TitleBarClose.h"
#include "gui/UpdatePromptDialog.h"
#include "gui/ViewLogWindow.h"
#include "runtime/GuiDispatcher.h"

namespace varolan {

namespace {

// Converts a UTF-8 std::string to QString; every text handed to a widget goes through it.
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

QPixmap Logo() {
    // A card with its contact pad; the product has no other artwork here.
    QPixmap pixmap(96, 64);
    // A transparent fill, so the rounded corners show what lies behind the label.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x1f, 0x4e, 0x8c));
    p.setPen(Qt::NoPen);
    // The card body, inset 2 pixels with rounded corners; the smaller rectangle drawn next is its
    // contact pad.
    p.drawRoundedRect(2, 2, 92, 60, 8, 8);
    p.setBrush(QColor(0xd4, 0xaf, 0x37));
    p.drawRoundedRect(14, 20, 22, 18, 3, 3);
    return pixmap;
}

// Maps the controller's button values to Qt's standard buttons; a value not listed gives NoButton.
QMessageBox::StandardButton ToQt(TMsgDlgBtn b) {
    switch (b) {
        case TMsgDlgBtn::mbYes:
            return QMessageBox::Yes;
        case TMsgDlgBtn::mbNo:
            return QMessageBox::No;
        case TMsgDlgBtn::mbOK:
            return QMessageBox::Ok;
        case TMsgDlgBtn::mbCancel:
            return QMessageBox::Cancel;
        case TMsgDlgBtn::mbAbort:
            return QMessageBox::Abort;
        case TMsgDlgBtn::mbRetry:
            return QMessageBox::Retry;
        case TMsgDlgBtn::mbIgnore:
            return QMessageBox::Ignore;
        case TMsgDlgBtn::mbClose:
            return QMessageBox::Close;
    }
    return QMessageBox::NoButton;
}

// Maps Qt's standard buttons back to the mr result codes; anything not listed gives mrCancel.
int FromQt(int button) {
    switch (button) {
        case QMessageBox::Yes:
            return mrYes;
        case QMessageBox::No:
            return mrNo;
        case QMessageBox::Ok:
            return mrOk;
        case QMessageBox::Cancel:
            return mrCancel;
        case QMessageBox::Abort:
            return mrAbort;
        case QMessageBox::Retry:
            return mrRetry;
        case QMessageBox::Ignore:
            return mrIgnore;
        case QMessageBox::Close:
            return mrClose;
    }
    return mrCancel;  // closed with the window's close button
}

// Chooses the box's icon; mtCustom and any value not listed show none.
QMessageBox::Icon IconOf(TMsgDlgType type) {
    switch (type) {
        case TMsgDlgType::mtWarning:
            return QMessageBox::Warning;
        case TMsgDlgType::mtError:
            return QMessageBox::Critical;
        case TMsgDlgType::mtInformation:
            return QMessageBox::Information;
        case TMsgDlgType::mtConfirmation:
            return QMessageBox::Question;
        case TMsgDlgType::mtCustom:
            return QMessageBox::NoIcon;
    }
    return QMessageBox::NoIcon;
}

// A named plain-text label; its font is changed only when a size or bold is asked for, so the
// default keeps the inherited font.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int pointSize = 0,
                  bool bold = false) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    // Texts from the service, the card and files: tags in them are shown, never rendered.
    label->setTextFormat(Qt::PlainText);
    if (pointSize > 0 || bold) {
        QFont font = label->font();
        if (pointSize > 0)
            font.setPointSize(pointSize);
        font.setBold(bold);
        label->setFont(font);
    }
    return label;
}

// The main window's designed size: its least at the designed font.
const QSize kMainWindowSize(512, 254);

}  // namespace

// Widgets, layouts, status bar and menus come first and the window is fitted; the dialogs follow
// with this window as parent, the About dialog copying the logo already set on imgLogo.
MainWindow::MainWindow() {
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    auto* central = new QWidget(this);
    setCentralWidget(central);
    imgLogo = new QLabel(central);
    imgLogo->setObjectName("imgLogo");
    imgLogo->setPixmap(Logo());
    // Fixed at the pixmap's 96x64, so the logo never stretches with the layout.
    imgLogo->setFixedSize(96, 64);
    imgLogo->setAccessibleName("VarolanCard");
    imgLogo->setAccessibleDescription("VarolanCard logo");
    lblTitle = MakeLabel(central, "lblTitle", "", 18, true);
    lblVersion = MakeLabel(central, "lblVersion", "");
    lblVendorName = MakeLabel(central, "lblVendorName", "");
    lblShortStatus = MakeLabel(central, "lblShortStatus", "Insert VarolanCard", 24, true);
    lblShortStatus->setAlignment(Qt::AlignCenter);
    // Read as a status whose changes are announced: its name stays its text (QLabel::setText
    // announces a new text only while the accessible name is empty).
    SetAccessibleRole(lblShortStatus, QAccessible::StatusBar);
    lblShortStatus->setAccessibleDescription("What VarolanCard Utility is doing");
    lblAutoRenewTitle = MakeLabel(central, "lblAutoRenewTitle", "Next Auto Renew Time:");
    // Shown until the controller sets a renewal time.
    lblAutoRenewTime = MakeLabel(central, "lblAutoRenewTime", "...");

    // The form's places as a layout: the same order and spacing at the designed font, room
    // for every text at a larger one.
    auto* texts = new QVBoxLayout;
    // Title, version and vendor sit without spacing; the stretch below keeps them at the top of
    // the head row.
    texts->setSpacing(0);
    texts->addWidget(lblTitle);
    texts->addWidget(lblVersion);
    texts->addWidget(lblVendorName);
    texts->addStretch(1);
    auto* head = new QHBoxLayout;
    head->setSpacing(16);
    head->addWidget(imgLogo, 0, Qt::AlignTop);
    head->addLayout(texts, 1);
    auto* renew = new QHBoxLayout;
    renew->addWidget(lblAutoRenewTitle);
    renew->addWidget(lblAutoRenewTime, 1);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(16, 12, 16, 8);
    layout->addLayout(head);
    layout->addWidget(lblShortStatus);
    layout->addLayout(renew);
    // The trailing stretch keeps the rows at the top when the window is taller than its content.
    layout->addStretch(1);

    lblStatusBar = new QLabel(this);
    lblStatusBar->setObjectName("lblStatusBar");
    lblStatusBar->setTextFormat(Qt::PlainText);
    // Stretch 1 lets the status label take the whole width of the bar.
    statusBar()->addWidget(lblStatusBar, 1);
    statusBar()->setSizeGripEnabled(false);
    statusBar()->setAccessibleName("Status");
    buildMenu();
    FitAtLeast(this, kMainWindowSize);

    // Dialogs in their order: View Status Log, About, ..., Server Address.
    FViewLog = new ViewLogWindow(this);
    // imgLogo must already hold the logo here, so this follows its setPixmap.
    FAbout = new AboutDialog(imgLogo->pixmap(), this);
    FServerAddress = new ServerAddressDialog(this);
    // An unset or empty VAROLAN_UI_TRACE turns tracing off; otherwise traced events are appended
    // to that file.
    FTraceFile = qEnvironmentVariable("VAROLAN_UI_TRACE").toStdString();
    FTitleBarClose = new TitleBarClose(this);
    // The title-bar close handling writes its steps into the same trace under "close".
    FTitleBarClose->setTrace([this](const std::string& step) { Trace("close", step); });
}

// Writes one "what|text" line; the file is opened for appending on each call, and endl flushes the
// line.
void MainWindow::Trace(const char* what, const std::string& text) {
    if (FTraceFile.empty())
        return;
    std::ofstream(FTraceFile, std::ios::app) << what << "|" << text << std::endl;
}

MainWindow::~MainWindow() = default;

void MainWindow::buildMenu() {
    FFirstMenu = menuBar()->addMenu("VarolanCard Utility");
    FFirstMenu->setObjectName("mmiFirst");
    FLaunchAtLogin = FFirstMenu->addAction("Run VarolanCard Utility at Startup");
    FLaunchAtLogin->setObjectName("mmiLaunchAtWindowsLogin");
    FLaunchAtLogin->setCheckable(true);
    connect(FLaunchAtLogin, &QAction::triggered, this, [this](bool nowChecked) {
        // The toolkit has toggled the mark already; the handler decides the real one.
        FLaunchAtLogin->setChecked(!nowChecked);
        if (FLaunchAtLoginToggle)
            FLaunchAtLoginToggle(!nowChecked);
    });
    FFirstMenu->addSeparator();
    QAction* reader = FFirstMenu->addAction("Select Smart Card Reader...");
    reader->setObjectName("mmiSelectSmartCardReader");
    connect(reader, &QAction::triggered, this, [this] {
        // Each handler is checked, since setAgent(nullptr) clears them and the menus exist before
        // any agent is set.
        if (FSelectReader)
            FSelectReader();
    });
    QAction* browser = FFirstMenu->addAction("Select Web Browser...");
    browser->setObjectName("mmiSelectWebBrowser");
    connect(browser, &QAction::triggered, this, [this] {
        if (FSelectBrowser)
            FSelectBrowser();
    });
    FFirstMenu->addSeparator();
    QAction* exit = FFirstMenu->addAction("Exit");
    exit->setObjectName("mmiExit");
    connect(exit, &QAction::triggered, this, [this] {
        // Exit goes to the controller's DoExit rather than closing the window here.
        if (FController)
            FController->DoExit();
    });

    FHelpMenu = menuBar()->addMenu("Help");
    QAction* viewLog = FHelpMenu->addAction("View Status Log");
    viewLog->setObjectName("mmiViewStatusLog");
    connect(viewLog, &QAction::triggered, this, [this] {
        if (FController)
            FController->DoShowStatusLog();
    });
    QAction* uploadLog = FHelpMenu->addAction("Upload Status Log");
    uploadLog->setObjectName("mmiSendStatusLog");
    connect(uploadLog, &QAction::triggered, this, [this] {
        if (FUploadStatusLog)
            FUploadStatusLog();
    });
    FHelpMenu->addSeparator();
    QAction* server = FHelpMenu->addAction("Server Address...");
    server->setObjectName("mmiServerAddress");
    connect(server, &QAction::triggered, this, [this] {
        if (FController)
            FController->DoServerAddress();
    });
    FHelpMenu->addSeparator();
    FAboutAction = FHelpMenu->addAction("About VarolanCard Utility");
    FAboutAction->setObjectName("mmiAbout");
    connect(FAboutAction, &QAction::triggered, this, [this] { DoShowAbout(); });
    // Access letters are given once every item of both menus exists.
    assignMnemonics();
}

// Gives the menu bar and both menus access letters; called again whenever captions or items
// change.
void MainWindow::assignMnemonics() {
    AssignMnemonics(menuBar());
    AssignMnemonics(FFirstMenu);
    AssignMnemonics(FHelpMenu);
}

// The texts are set on each showing; the dialog is fitted to its content and then widened to 450
// pixels at that height.
void MainWindow::DoShowAbout() {
    FAbout->lblTitle->setText("VarolanCard Utility");
    FAbout->lblVersion->setText(QString::fromStdString(MainController::GetVersionString()));
    FAbout->lblVendorName->setText("Varolan");
    FAbout->adjustSize();
    FAbout->resize(450, FAbout->height());
    // Centred once shown: only then does its frame count in its size.
    FAbout->show();
    // A later call while the dialog is open centres it again and raises it.
    centreOverMain(FAbout);
    FAbout->raise();
}

// Places the dialog with poMainFormCenter against the main window's frame rectangle, moves it
// there, then hands it to KeepOnScreen.
void MainWindow::centreOverMain(QWidget* dialog) {
    if (QLayout* layout = dialog->layout())
        layout->activate();  // a dialog not shown yet takes its size from its layout only now
    // Frame geometries include the window decorations on both sides of the calculation.
    QRect main = frameGeometry();
    QRect own = dialog->frameGeometry();
    FormRect placed = UpdateFormPosition(
        FormPositionSetting::poMainFormCenter, {own.left(), own.top(), own.width(), own.height()},
        FormRect{main.left(), main.top(), main.width(), main.height()}, std::nullopt);
    dialog->move(placed.left, placed.top);
    KeepOnScreen(dialog);
}

int MainWindow::CustomMessageDlg(const std::string& msg, TMsgDlgType type,
                                 const TMsgDlgButtons& buttons, TMsgDlgBtn defaultButton,
                                 const std::string& caption) {
    // One line per box, its caption and text on one line, so a test can count the pop-ups.
    std::string flat = caption + "|" + msg;
    std::replace(flat.begin(), flat.end(), '\r', ' ');
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    Trace("popup", flat);
    // A minimized main window is restored before any box appears over it.
    if (isMinimized())
        showNormal();
    // Only a button set of exactly {mbOK} is modeless; mrOk comes back at once, before the user
    // has read the box.
    if (buttons == TMsgDlgButtons{TMsgDlgBtn::mbOK}) {
        // A box that only informs never holds up the agent: it stays on screen, modeless,
        // until the user closes it, while card sessions, renewals and the queue go on.
        auto* box = new QMessageBox(IconOf(type), Q(caption), Q(msg), QMessageBox::Ok, this);
        // Nothing keeps the pointer, so Qt deletes the box when it closes.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
        box->setObjectName("informationBox");
        box->setTextFormat(Qt::PlainText);  // error texts come from the service and from files
        box->show();
        return mrOk;
    }
    // Started without buttons; exactly the requested set is added below.
    QMessageBox box(IconOf(type), Q(caption), Q(msg), QMessageBox::NoButton, this);
    box.setTextFormat(Qt::PlainText);  // rule messages and errors come from the service
    for (TMsgDlgBtn b : buttons)
        box.addButton(ToQt(b));
    box.setDefaultButton(ToQt(defaultButton));
    ExecNested(box);  // a question: the main window's timers keep running meanwhile
    QAbstractButton* clicked = box.clickedButton();
    // A box that ends without a click counts as mrCancel.
    return clicked ? FromQt(box.standardButton(clicked)) : mrCancel;
}

// value gives the initial text and receives the edited one only on OK; after a cancel it is left
// as it was.
bool MainWindow::InputBox(const std::string& caption, const std::string& prompt,
                          std::string& value) {
    QInputDialog dialog(this);
    dialog.setWindowTitle(Q(caption));
    dialog.setLabelText(Q(prompt));
    dialog.setTextValue(Q(value));
    const bool ok = ExecNested(dialog) == QDialog::Accepted;
    if (ok)
        value = dialog.textValue().toStdString();
    return ok;
}

void MainWindow::SetMainWindowTexts(const MainWindowTexts& texts) {
    setWindowTitle(Q(texts.caption));
    lblTitle->setText(Q(texts.title));
    lblVersion->setText(Q(texts.version));
    lblVendorName->setText(Q(texts.vendorName));
    // The menu captions change with the window texts, so their access letters are assigned again
    // below.
    FFirstMenu->setTitle(Q(texts.firstMenu));
    FLaunchAtLogin->setText(Q(texts.launchAtLogin));
    FAboutAction->setText(Q(texts.about));
    assignMnemonics();  // the new captions, letters anew
    FitAtLeast(this, kMainWindowSize);
}

// Each status setter traces, sets the label and refits, so a longer text grows the window instead
// of being cut.
void MainWindow::SetStatusBarText(const std::string& text) {
    Trace("status", text);
    lblStatusBar->setText(Q(text));
    FitAtLeast(this, kMainWindowSize);
}

void MainWindow::SetShortStatusText(const std::string& text) {
    Trace("short", text);
    lblShortStatus->setText(Q(text));
    FitAtLeast(this, kMainWindowSize);
}

void MainWindow::SetAutoRenewTimeText(const std::string& text) {
    lblAutoRenewTime->setText(Q(text));
    FitAtLeast(this, kMainWindowSize);
}

void MainWindow::SetLaunchAtLoginChecked(bool checked) {
    FLaunchAtLogin->setChecked(checked);
}

// Handles pending events once, timers included, unlike the download window's pump.
void MainWindow::ProcessMessages() {
    QCoreApplication::processEvents();
}

bool MainWindow::IsStatusLogVisible() {
    return FViewLog->isVisible();
}

void MainWindow::AppendStatusLogLine(const std::string& line) {
    FViewLog->appendLine(Q(line));
}

// Replaces the whole log text and brings the window forward; AppendStatusLogLine adds to what is
// shown.
void MainWindow::ShowStatusLog(const std::string& text) {
    FViewLog->setLogText(Q(text));
    FViewLog->show();
    FViewLog->raise();
    FViewLog->activateWindow();
}

void MainWindow::ShowServerAddress(const std::string& caption, const std::string& note,
                                   const std::string& address, const std::string& defaultAddress,
                                   std::function<void(const std::string&)> onEdit) {
    // Centred before it opens, each time it is asked for.
    centreOverMain(FServerAddress);
    FServerAddress->open(caption, note, address, defaultAddress, std::move(onEdit));
}

// Forwards to the callback set for the Failed Connection dialog; without one it does nothing.
void MainWindow::ReleaseFailedConnectionWindow() {
    if (FReleaseFailedConnection)
        FReleaseFailedConnection();
}

void MainWindow::EndModalDialogs() {
    // The exit: the dialogs open now end, and none opens any more.
    RefuseNestedDialogs();
    EndNestedDialogs();
}

void MainWindow::CloseMainWindow() {
    // Goes through closeEvent, so the controller's FormCloseQuery still decides.
    close();
}

void MainWindow::setAgent(Agent* agent) {
    // Null clears every handler and the controller; an agent binds each menu action to its own
    // method.
    FController = agent ? &agent->controller() : nullptr;
    if (!agent) {
        FSelectReader = nullptr;
        FSelectBrowser = nullptr;
        FUploadStatusLog = nullptr;
        FLaunchAtLoginToggle = nullptr;
        FCheckForUpdates = nullptr;
        return;
    }
    setSelectReaderHandler([agent] { agent->SelectSmartCardReader(); });
    setSelectBrowserHandler([agent] { agent->SelectWebBrowser(); });
    setUploadStatusLog([agent] { agent->UploadStatusLog(); });
    setLaunchAtLoginHandler(
        [agent](bool checkedBefore) { agent->ToggleLaunchAtLogin(checkedBefore); });
    // The first setCheckForUpdates also adds the Check for Updates item to the Help menu.
    setCheckForUpdates([agent] { agent->CheckForUpdates(); });
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Without a controller, or when FormCloseQuery refuses, the window stays open.
    if (!FController || !FController->FormCloseQuery()) {
        event->ignore();
        return;
    }
    if (InsideGuiWait()) {
        // Asked for inside a dialog or a lock wait: those end first, and the close runs from
        // the outermost loop (joining a thread from in here could wait for a lock this very
        // thread holds further out).
        event->ignore();
        FController->DoExit();
        return;
    }
    // The normal path from the outermost loop: FormClose runs before the close is accepted and the
    // program quits.
    FController->FormClose();
    event->accept();
    QApplication::quit();  // other windows (the status log) do not keep the program alive
}

void MainWindow::setCheckForUpdates(std::function<void()> check) {
    FCheckForUpdates = std::move(check);
    // The item is added once; later calls only replace the callback, finding the item by its name
    // mmiUpdate.
    if (FHelpMenu->findChild<QAction*>("mmiUpdate"))
        return;
    // Without an mmiAbout child findChild gives null, and insertAction then appends at the end.
    QAction* about = FHelpMenu->findChild<QAction*>("mmiAbout");
    QAction* separator = new QAction(FHelpMenu);
    separator->setSeparator(true);
    QAction* update = new QAction("Check for Updates", FHelpMenu);
    update->setObjectName("mmiUpdate");
    connect(update, &QAction::triggered, this, [this] {
        if (FCheckForUpdates)
            FCheckForUpdates();
    });
    // "Server Address...", "-", "Check for Updates", "-", "About ..."
    FHelpMenu->insertAction(about, update);
    FHelpMenu->insertAction(about, separator);
    // The new item needs an access letter, so all three are assigned again.
    assignMnemonics();
}

bool MainWindow::IsMainWindowActive() {
    return isActiveWindow();
}

// The prompt is made on first use and reused; Accepted gives mrOk, any other end mrCancel.
int MainWindow::ShowUpdatePrompt(const UpdatePromptTexts& texts) {
    if (!FUpdatePrompt)
        FUpdatePrompt = new UpdatePromptDialog(imgLogo->pixmap(), this);
    FUpdatePrompt->Init(texts);
    centreOverMain(FUpdatePrompt);
    return ExecNested(*FUpdatePrompt) == QDialog::Accepted ? mrOk : mrCancel;
}

void MainWindow::ShowDownloadProgress(const std::string& label, int percent) {
    if (!FDownloadProgress)
        FDownloadProgress = new DownloadProgressWindow(this);
    centreOverMain(FDownloadProgress);
    FDownloadProgress->ShowProgress(Q(label), percent);
}

void MainWindow::CloseDownloadProgress() {
    // A close() from code is not spontaneous, so the download window's closeEvent lets it through.
    if (FDownloadProgress)
        FDownloadProgress->close();
}

}  // namespace varolan
