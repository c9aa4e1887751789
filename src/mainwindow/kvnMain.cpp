#include "mainwindow/kvnMain.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/kvnShellQueue.h"
#include "core/kvnSpecialFolders.h"
#include "core/kvnStartup.h"
#include "core/ui/GUIDialogs.h"
#include "platform/FileName.h"
#include "platform/PosixFs.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QListWidget>
#include <QSaveFile>
#include <QThread>

TfmMain* fmMain = nullptr;

namespace {

// The first look at the queue waits until the window has settled on screen.
constexpr int kCheckTimerMs = 300;

// Set by tests: the window writes the folders it lists to this file, one per line, whenever the
// list changes, so that a test driving real processes can see what the window shows.
constexpr const char* kFolderListFileVariable = "KORVANE_FOLDER_LIST_FILE";

// Local folders are listed with a trailing separator, so "/a/b" and "/a/b/" are one folder.
QString asListedFolder(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

bool isExistingFolder(const QString& path)
{
    const auto st = kvn::fs::statPath(path, kvn::fs::Follow::Yes);
    return st && st->isDirectory();
}

} // namespace

TfmMain::TfmMain(QWidget* parent) : QMainWindow(parent)
{
    fMainThreadID = QThread::currentThreadId();
    SetDialogFont(QStringLiteral("Arial"), Qt::black, QFont::StyleNormal, 12);
    setObjectName(QStringLiteral("FMTfmMain"));
    setWindowTitle(QStringLiteral("Korvane " KORVANE_VERSION));
    lbInclude = new QListWidget(this);
    lbInclude->setObjectName(QStringLiteral("lbInclude"));
    setCentralWidget(lbInclude);
    resize(900, 600);

    CheckTimer.setSingleShot(true);
    CheckTimer.setInterval(kCheckTimerMs);
    connect(&CheckTimer, &QTimer::timeout, this, &TfmMain::CheckTimerTimer);
    CheckTimer.start();

    Logger().StartLogging(Settings.LogDirectory, {leInfo});
    // Start-up ran before the log could open; what went wrong then is written now.
    for (const QString& text : TStartup::TakePendingLogMessages())
        Logger().WriteLog(text, lsvError);

    if (TLanguageController* languages = TLanguageController::Instance())
        languages->AddToTranslateList(this);

    fmMain = this;
    InstallMainWindowServices(this);
    WriteFolderListFile();
}

TfmMain::~TfmMain()
{
    InstallMainWindowServices(nullptr);
    if (fmMain == this)
        fmMain = nullptr;
}

void TfmMain::CheckTimerTimer()
{
    CheckTimer.stop();
    if (Settings.MaximizeOnStartup)
        showMaximized();
    BringToFront();
    CheckShellQueue();
}

void TfmMain::CheckShellQueue()
{
    const QStringList entries = TShellQueue::TakeAll();
    if (entries.isEmpty())
        return;
    if (Settings.ComparisonMode() <= 3) {
        AddIncludeFolders(entries);
        return;
    }
    TDialog::Message(Translate(QStringLiteral("Cannot add folders from shell when current mode is E-mails or "
                                              "Contacts. Please choose another mode and try again.")),
                     mtInformation, {mbOK});
}

void TfmMain::AddIncludeFolders(const QStringList& paths)
{
    QStringList listed = IncludeFolders();
    bool changed = false;
    bool refusedSystem = false;
    bool refusedHidden = false;
    for (const QString& path : paths) {
        const QString folder = asListedFolder(path);
        if (listed.contains(folder) || !isExistingFolder(path))
            continue;
        quint16 reason = 0;
        if (TKvnSpecialFolders::CheckSpecialPathName(path, reason)) {
            (reason == TKvnSpecialFolders::kReasonSystem ? refusedSystem : refusedHidden) = true;
            continue;
        }
        auto* item = new QListWidgetItem(kvn::platform::displayFileName(folder), lbInclude);
        item->setData(Qt::UserRole, folder);
        lbInclude->scrollToItem(item);
        listed.append(folder);
        changed = true;
    }
    if (changed)
        WriteFolderListFile();

    QString warning;
    if (refusedSystem && refusedHidden)
        warning = QStringLiteral("Some folders were not added in accordance with the current program settings");
    else if (refusedSystem)
        warning = QStringLiteral("Some folders cannot be added because \"Skip System and Application folders\" "
                                 "option is enabled");
    else if (refusedHidden)
        warning = QStringLiteral("Some folders cannot be added, because \"Include Hidden Objects\" option is "
                                 "not enabled");
    if (!warning.isEmpty()) {
        BringToFront();
        TDialog::MessageOpenLog(Translate(warning), mtWarning, {mbOK});
    }
}

QStringList TfmMain::IncludeFolders() const
{
    QStringList folders;
    for (int row = 0; row < lbInclude->count(); ++row)
        folders.append(lbInclude->item(row)->data(Qt::UserRole).toString());
    return folders;
}

void TfmMain::BringToFront()
{
    if (!isVisible() || isMinimized())
        showNormal();
    raise();
    activateWindow();
}

void TfmMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // A start that waited for its predecessor to close was likely launched in the background.
    if (!fShownOnce && StartedAfterWait())
        BringToFront();
    fShownOnce = true;
}

void TfmMain::closeEvent(QCloseEvent* event)
{
    fExiting = true;
    QMainWindow::closeEvent(event);
    // The program ends with its main window, whatever other top-level windows are still open.
    if (event->isAccepted())
        QCoreApplication::quit();
}

void TfmMain::WriteFolderListFile() const
{
    const QString target = qEnvironmentVariable(kFolderListFileVariable);
    if (target.isEmpty())
        return;
    QByteArray bytes;
    for (const QString& folder : IncludeFolders())
        bytes += kvn::platform::encodeFileName(folder) + '\n';
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        qWarning("Korvane: cannot write %s: %s", qPrintable(target), qPrintable(file.errorString()));
}
