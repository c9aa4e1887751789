// The settings window's Logging tab: the program log's folder, its clean-up and the events it records.
#include "core/kvnLanguages.h"
#include "core/kvnSettings.h"
#include "core/kvnText.h"
#include "core/ui/kvnShellUtils.h"
#include "music/kvnMediaLibrarySync.h"
#include "music/kvnMLAvailability.h"
#include "views/settings/kvnSettingsForm.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// The auto-delete period, in days.
constexpr int kMinLogDays = 1;
// Together with the minimum this keeps 0 out of the spin box, because a stored AutoDeleteLogPeriod
// of 0 means that old logs are not deleted.
constexpr int kMaxLogDays = 365;

} // namespace

// Builds the master box and the two groups it governs, the log directory and the events. Both
// groups start disabled, and FillLoggingPage later brings in the stored state, so it has to run
// after this method.
QWidget* TfmSettings::CreateLoggingPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tabLogging"));
    auto* column = new QVBoxLayout(page);
    // The handler switches gbLogDirectory and gbLogEvents, which are created further down, so it
    // must not run before they exist.
    chkEnableLogging = AddBox(
        column, "chkEnableLogging", QStringLiteral("Enable Logging"),
        QStringLiteral("Selecting this checkbox enables application logs"),
        [] { return Settings.EnableLogging; }, [this](bool on) { chkEnableLoggingChange(on); });

    gbLogDirectory = new QGroupBox(QStringLiteral(" Log directory "));
    gbLogDirectory->setObjectName(QStringLiteral("gbLogDirectory"));
    // Disabling the group disables everything inside it, so the edit, the spin box and Open Logs
    // need no switching of their own when logging is off.
    gbLogDirectory->setEnabled(false);
    auto* directory = new QVBoxLayout(gbLogDirectory);
    auto* folderRow = new QHBoxLayout;
    edLogDirectory = new QLineEdit;
    edLogDirectory->setObjectName(QStringLiteral("edLogDirectory"));
    auto* sbSelectDirectory = new QPushButton(QStringLiteral("Browse"));
    sbSelectDirectory->setObjectName(QStringLiteral("sbSelectDirectory"));
    folderRow->addWidget(edLogDirectory, 1);
    folderRow->addWidget(sbSelectDirectory);
    directory->addLayout(folderRow);
    connect(sbSelectDirectory, &QPushButton::clicked, this, [this] { BrowseFolderInto(edLogDirectory); });

    auto* autoDeleteRow = new QHBoxLayout;
    // The getter is left empty because the setting is a number of days, not a yes or no;
    // FillLoggingPage works out the tick from it. Unticking stores 0, which that method reads as
    // off.
    chkAutoDelete = AddBox(
        autoDeleteRow, "chkAutoDelete", QStringLiteral("Automatically delete log files older than  "),
        QStringLiteral("Application logs will be removed after the selected period"), {}, [this](bool on) {
            if (!on)
                Settings.AutoDeleteLogPeriod = 0;
            DaysSpin->setEnabled(on);
        });
    DaysSpin = new QSpinBox;
    DaysSpin->setObjectName(QStringLiteral("DaysSpin"));
    DaysSpin->setRange(kMinLogDays, kMaxLogDays);
    DaysSpin->setValue(kMinLogDays);
    DaysSpin->setEnabled(false);
    // setValue sends this signal too. With FFilling set, a stored period of 400, which the spin
    // box cuts to 365, is shown as 365 but not written back.
    connect(DaysSpin, &QSpinBox::valueChanged, this, [this](int days) {
        if (!FFilling)
            Settings.AutoDeleteLogPeriod = days;
    });
    auto* lbDays = new QLabel(QStringLiteral(KVN_TEXT("days")));
    lbDays->setObjectName(QStringLiteral("lbDays"));
    autoDeleteRow->addWidget(DaysSpin);
    autoDeleteRow->addWidget(lbDays);
    autoDeleteRow->addStretch(1);
    directory->addLayout(autoDeleteRow);

    auto* bOpenLogs = new QPushButton(QStringLiteral("Open Logs"));
    bOpenLogs->setObjectName(QStringLiteral("bOpenLogs"));
    // The folder in use, not the one being typed.
    connect(bOpenLogs, &QPushButton::clicked, this, [this] {
        // Read at the moment of the click and kept in a local, so the folder opened and the folder
        // named in the failure message are the same.
        const QString folder = Settings.LogDirectory;
        OpenFolder(folder, this,
                   TellNotOpened(Translate(QStringLiteral("The log folder could not be opened:")), folder));
    });
    directory->addWidget(bOpenLogs, 0, Qt::AlignLeft);
    column->addWidget(gbLogDirectory);

    gbLogEvents = new QGroupBox(QStringLiteral(" Log Events "));
    gbLogEvents->setObjectName(QStringLiteral("gbLogEvents"));
    gbLogEvents->setEnabled(false);
    auto* events = new QVBoxLayout(gbLogEvents);
    // One row per check box: its object name, caption, hint and the event it switches. The strings
    // are converted with fromLatin1, so they must stay within Latin-1.
    struct Event
    {
        const char* name;
        const char* text;
        const char* hint;
        TKvnLogEvent event;
    };
    // The order of the rows is the order on screen. A further event needs only a row here, as the
    // loop below creates the box and ties it to Settings.LogEvents.
    const Event table[] = {
        {"chkFileFound", "File Found", "All found files will be logged", leFileFound},
        {"chkFileSkipped", "File Skipped", "All skipped files will be logged", leFileSkipped},
        {"chkFileRenamed", "File Renamed", "All renamed files will be logged", leFileRenamed},
        {"chkFileMoved", "File Moved", "All moved files will be logged", leFileMoved},
        {"chkFileDeleted", "File Deleted", "All deleted files will be logged", leFileDeleted},
        {"chkFolderScanned", "Folder Scanned", "All scanned folders will be logged", leFolderScanned},
        {"chkFolderSkipped", "Folder Skipped", "All skipped folders will be logged", leFolderSkipped},
        {"chkSymLink", "File Replaced with Symbolic Link",
         "All files replaced with a symbolic link will be logged", leSymLink},
        {"chkMediaLibSyncOk", "Media library synchronization success",
         "Media library synchronization success will be logged", leMediaLibSyncOk},
        {"chkMediaLibSyncFail", "Media library synchronization failure",
         "Media library synchronization errors will be logged", leMediaLibSyncFail},
    };
    for (const Event& e : table) {
        QCheckBox* box = AddSetBox(events, e.name, QString::fromLatin1(e.text), QString::fromLatin1(e.hint),
                                   Settings.LogEvents, e.event, &TfmSettings::SetLogEvent);
        // These two boxes are collected so that they can be hidden together below.
        if (e.event == leMediaLibSyncOk || e.event == leMediaLibSyncFail)
            FMediaLibEventBoxes.push_back(box);
    }
    // Without a media library there is nothing to synchronise and nothing to log about it.
    const bool mediaLibraries = IsAnyMediaLibraryAvailable();
    // The boxes are hidden, not left out, so their events remain in Settings.LogEvents as they
    // were stored.
    for (QCheckBox* box : FMediaLibEventBoxes)
        box->setVisible(mediaLibraries);
    column->addWidget(gbLogEvents);
    column->addStretch(1);
    return page;
}

// Shows the stored log settings. A period of 30 ticks the box, enables the spin box and shows 30;
// a period of 0 unticks the box and disables the spin box.
void TfmSettings::FillLoggingPage()
{
    // Calls the handler directly so that both groups get their enabled state even if the box does
    // not change. It writes back the value it was given, so the setting stays the same.
    chkEnableLoggingChange(Settings.EnableLogging);
    edLogDirectory->setText(Settings.LogDirectory);
    const bool autoDelete = Settings.AutoDeleteLogPeriod > 0;
    SetBoxState(chkAutoDelete, autoDelete);
    // Set here directly, so the spin box does not depend on the handler of chkAutoDelete running.
    DaysSpin->setEnabled(autoDelete);
    // Skipped for 0, which lies below the range: setValue would turn it into 1 and show a period
    // nobody chose.
    if (autoDelete)
        DaysSpin->setValue(Settings.AutoDeleteLogPeriod);
}

// Serves both the user's click and FillLoggingPage, so the groups and the setting cannot drift
// apart between the two.
void TfmSettings::chkEnableLoggingChange(bool on)
{
    gbLogDirectory->setEnabled(on);
    gbLogEvents->setEnabled(on);
    Settings.EnableLogging = on;
}
