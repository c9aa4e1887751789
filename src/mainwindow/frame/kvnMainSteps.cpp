// The scan-mode button and its menu, the step buttons, and the settings command that changes the
// mode.
#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/ui/kvnControlUtils.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "mainwindow/commands/kvnMainListCommands.h"
#include "mainwindow/commands/kvnMainSelection.h"
#include "mainwindow/commands/kvnMainUndo.h"
#include "mainwindow/frame/kvnMainFrame.h"
#include "mainwindow/frame/kvnModeControls.h"
#include "mainwindow/help/kvnMainHelp.h"
#include "mainwindow/kvnMainContext.h"
#include "mainwindow/results/kvnMainResults.h"
#include "mainwindow/setup/kvnFolderListBox.h"
#include "mainwindow/kvnMainEvents.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "mainwindow/setup/kvnMainSetup.h"
#include "views/settings/kvnSettingsForm.h"

#include <QAction>
#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QToolButton>

namespace {

// Holds the replacement for the Settings window, shared by every frame. It is made on first use,
// so it can be set early without depending on the order of global objects; while it is empty,
// btnSettingsClick opens TfmSettings.
TMainFrame::TSettingsWindow& frameSettingsWindow()
{
    static TMainFrame::TSettingsWindow instance;
    return instance;
}

// A button whose face is a row of labels: as wide as they need, never less.
class TLabelRowButton : public QToolButton
{
public:
    using QToolButton::QToolButton;
    // QToolButton works out its size from its own text and icon and does not count the labels in
    // its layout. The larger value is taken for width and height separately: 40 x 30 against 210 x
    // 26 gives 210 x 30. Before a layout is set, the plain size applies.
    QSize sizeHint() const override
    {
        return layout() ? QToolButton::sizeHint().expandedTo(layout()->sizeHint()) : QToolButton::sizeHint();
    }
    // The minimum needs the same correction, or a crowded header could squeeze the button until
    // its labels are cut off.
    QSize minimumSizeHint() const override
    {
        return layout() ? QToolButton::minimumSizeHint().expandedTo(layout()->minimumSize())
                        : QToolButton::minimumSizeHint();
    }
};

// The scan-mode menu's entries in their order; a mode appears only once its sources are part of
// the program.
constexpr quint8 kFrameModeMenuOrder[] = {0, 1, 2, 4, 5, 3, 6, 7, 8, 9, 10, 11, 12, 13, 14};

// Around the caption of a step button: the caption's own left margin and the button's.
constexpr int kFrameStepCaptionMargin = 7;
const QString kFrameStepFontFamily = QStringLiteral("HelveticaNeueLT Com 65 Md");

} // namespace

void TMainFrame::BuildModeButton(QWidget* parent, QBoxLayout* header)
{
    fModeButton = new TLabelRowButton(parent);
    fModeButton->setObjectName(QStringLiteral("btnScanMode"));
    fModeButton->setMinimumWidth(300);
    auto* modeRow = new QHBoxLayout(fModeButton);
    modeRow->setContentsMargins(8, 2, 8, 2);
    fModeLabel = new QLabel(QStringLiteral("Scan Mode"), fModeButton);
    fModeLabel->setObjectName(QStringLiteral("lbScanMode"));
    fModeCaption = new QLabel(fModeButton);
    fModeCaption->setObjectName(QStringLiteral("lcScanModeCaption"));
    // Pointer events pass through the labels to the button beneath, so its whole face can be
    // clicked and reacts as one control.
    for (QLabel* label : {fModeLabel, fModeCaption})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    modeRow->addWidget(fModeLabel);
    // The stretch factor gives the caption the width that is left over, while the fixed label
    // keeps its own.
    modeRow->addWidget(fModeCaption, 1);
    fModeButton->setMinimumHeight(32);
    // The button is the context object, so the connection ends with it. The lambda uses the frame,
    // which must therefore live as long as the button can be clicked.
    QObject::connect(fModeButton, &QToolButton::clicked, fModeButton, [this] { OpenModeMenu(); });
    header->addWidget(fModeButton);
}

// Gives every mode in the order table an entry, including those not offered, which are made
// invisible. Visibility is set from one list taken at the start, so a later change in what is
// offered does not reach the menu through this function.
void TMainFrame::BuildModeMenu()
{
    fModeMenu = new QMenu(&fWindow);
    fModeMenu->setObjectName(QStringLiteral("pmScanMode"));
    const QList<quint8> offered = OfferedModes();
    for (quint8 mode : kFrameModeMenuOrder) {
        QAction* entry = fModeMenu->addAction(QString());
        SetTranslatedText(entry, ScanModeMenuKey(mode));
        // An entry's position does not tell its mode: mode 3 stands sixth in the menu. The number
        // is stored with the entry so that it can be found by mode.
        entry->setData(mode);
        entry->setCheckable(true);
        entry->setVisible(offered.contains(mode));
        QObject::connect(entry, &QAction::triggered, fModeMenu,
                         [this, mode] { miScanModeCommonClick(mode); });
    }
}

// The list is in ascending mode order, not in menu order. It serves membership tests, both when
// the menu is built and when an entry is clicked.
QList<quint8> TMainFrame::OfferedModes()
{
    QList<quint8> modes;
    for (quint8 mode = 0; mode < kScanModeCount; ++mode) {
        if (TKvnSettings::IsModeOffered(mode))
            modes.append(mode);
    }
    return modes;
}

QString TMainFrame::ScanModeMenuText(quint8 mode)
{
    // An empty key, which a mode outside the table gives, is returned as it is and is not looked
    // up as a text.
    const QString key = ScanModeMenuKey(mode);
    return key.isEmpty() ? key : Translate(key);
}

// The position in the list is the mode number, so these texts must not be sorted into menu order.
// They are the English keys that Translate looks up, and a changed word here also needs its entry
// in the language files changed.
QString TMainFrame::ScanModeMenuKey(quint8 mode)
{
    static const char* const kTexts[] = {"SHA256 Checksum + FileSize",
                                         "Byte-by-Byte Comparison",
                                         "Filename Only (fast scan)",
                                         "Music Scan",
                                         "Email Mode",
                                         "Contacts Scan",
                                         "iPhoto Scan",
                                         "iTunes Scan",
                                         "Photos Scan",
                                         "Google Drive",
                                         "Folder Comparison",
                                         "Dropbox Scan",
                                         "Outlook Mail",
                                         "Outlook Contacts",
                                         "Empty Folders"};
    return mode < std::size(kTexts) ? QString::fromLatin1(kTexts[mode]) : QString();
}

// Applies to the next settings command of any frame. An empty function brings TfmSettings back.
void TMainFrame::SetSettingsWindow(TSettingsWindow window)
{
    frameSettingsWindow() = std::move(window);
}

void TMainFrame::BuildStepButtons(QWidget* parent, QBoxLayout* header)
{
    for (int step = 1; step <= 3; ++step) {
        auto* button = new QPushButton(parent);
        button->setObjectName(QStringLiteral("cbStep%1").arg(step));
        button->setFlat(true);
        // A click on a step button leaves the keyboard focus where it was.
        button->setFocusPolicy(Qt::NoFocus);
        QObject::connect(button, &QPushButton::clicked, button, [this, step] { cbStepClick(step); });
        header->addWidget(button);
        // Steps count from 1 and the array from 0, so step 3 is stored at index 2.
        fStepButtons[step - 1] = button;
    }
}

QStackedWidget* TMainFrame::BuildPages(QWidget* parent)
{
    fPages = new QStackedWidget(parent);
    fPages->setObjectName(QStringLiteral("tcMain"));
    return fPages;
}

void TMainFrame::BuildStatusLine(QWidget* parent, QBoxLayout* footer)
{
    fStatusText = new QLabel(parent);
    fStatusText->setObjectName(QStringLiteral("StatusText"));
    footer->addWidget(fStatusText, 1);
}

// A click on the step already shown ends before the log entry. Code that needs the current step
// set up again calls SetActiveStep directly, as btnSettingsClick does.
void TMainFrame::cbStepClick(int step)
{
    if (step == ActiveStep())
        return;
    Logger().WriteLog(QStringLiteral("Show Step %1").arg(step));
    SetActiveStep(step, true);
    RefreshStep3Button();
}

// Fits the third button to its caption in the current language. It has to run again whenever the
// caption or the language changes, because the width is fixed at the end.
void TMainFrame::RefreshStep3Button()
{
    QPushButton* const step3 = StepButton(3);
    if (!step3)
        return;
    const bool english = Settings.TranslationLanguageCode == QLatin1String("en");
    QFont font = step3->font();
    font.setFamily(kFrameStepFontFamily);
    font.setPixelSize(english ? 20 : 18);
    step3->setFont(font);
    // Measured with the font just built, so the width belongs to the new pixel size and not to the
    // one the button had before.
    const int caption = QFontMetrics(font).horizontalAdvance(step3->text());
    // Never narrower than the style needs to draw the whole caption.
    step3->setMinimumWidth(0);
    // setFixedWidth from an earlier call pinned both limits, so both are released before the new
    // width is worked out.
    step3->setMaximumWidth(QWIDGETSIZE_MAX);
    // A caption of 90 pixels needs 90 + 14 = 104; if the style asks for 112, the button gets 112.
    // At 120 the caption needs 134, which wins over a style width of 130.
    step3->setFixedWidth(qMax(caption + 2 * kFrameStepCaptionMargin, step3->sizeHint().width()));
}

void TMainFrame::miScanModeCommonClick(quint8 mode)
{
    Logger().WriteLog(QStringLiteral("Click on comparison mode combo"));
    // Choosing the current mode changes nothing, so lists and results stay. Whether the mode is
    // offered is asked again here instead of relying on the entry having been hidden.
    if (mode == Settings.ComparisonMode() || !OfferedModes().contains(mode))
        return;
    ForceMode(mode);
}

// Passes the mode to btnSettingsClick through a field, where -1 stands for no forced mode. It does
// not test whether the mode is offered; miScanModeCommonClick does that. The value must fit a
// signed byte: 0 to 14 do, but one above 127 would turn negative and open the window instead.
void TMainFrame::ForceMode(quint8 mode)
{
    fSettingsForceMode = qint8(mode);
    // The field is reset however the call ends. Left set, it would make the next ordinary click on
    // Settings apply this mode without showing the window.
    const auto reset = qScopeGuard([this] { fSettingsForceMode = -1; });
    btnSettingsClick(false);
}

// The page name is set inside the deferred call and cleared when that call ends, so a click on
// Settings in between still opens with no page named.
void TMainFrame::DeferCloudSettings()
{
    fContext->scan.RunTimer().Defer([this] {
        fSettingsPage = QStringLiteral("tabCloud");
        const auto reset = qScopeGuard([this] { fSettingsPage.clear(); });
        btnSettingsClick(false);
    });
}

// The common path for the Settings window and for a forced mode. It notes the old state, saves the
// lists, reloads the settings, lets the window or the forced mode change them, and then compares
// old with new to reset only what the change affects. The refresh after the apply block also runs
// when the window was cancelled.
void TMainFrame::btnSettingsClick(bool fromUser)
{
    TMainSetup& setup = fContext->setup;
    if (fromUser)
        Logger().WriteLog(QStringLiteral("Click on Settings"));
    // The old mode, profile, compare options and master state are copied before anything is
    // loaded, because the shared settings object is overwritten below and would then compare equal
    // to itself.
    const quint8 oldMode = Settings.ComparisonMode();
    const TModeProfile oldProfile = ModeProfileFor(oldMode);
    Logger().WriteLog(QStringLiteral("Old scan mode: ") + TKvnSettings::ComparisonModeName(oldMode));
    const TKvnCompareOptions oldCompare = Settings.CompareOptions;
    const bool oldMaster = Settings.IsMasterMode();
    // Applying the options lays the views out again, which loses the row in focus.
    const TFileItem* focused = fContext->results.FocusedItem();
    // Must come before the mode can change and before the lists are cleared, or edits made in step
    // 1 would be lost. Mail and contact modes keep no lists, so they are left out.
    if (!oldProfile.StoreItems())
        setup.SaveFolderLists(nullptr);
    Settings.LoadSettings(true);

    QString engineMessage;
    // A mode chosen in the menu or a loaded scan file applies without showing the window.
    const bool apply =
        fSettingsForceMode >= 0 ||
        (frameSettingsWindow() ? frameSettingsWindow()() : TfmSettings::Execute(&fWindow, fSettingsPage));
    if (apply) {
        if (fSettingsForceMode >= 0) {
            Settings.SetComparisonMode(quint8(fSettingsForceMode));
            // True for mode 10 alone. Leaving the folder comparison through the menu therefore
            // switches master selection off as well.
            Settings.fMasterSelectMode = ModeProfileFor(quint8(fSettingsForceMode)).masterFolders;
            // The library synchronisation follows the mode as it does the Settings window's OK: the
            // iTunes mode mirrors its file actions into the library file it scanned.
            Settings.fSync_iTunes = Settings.ShowDuplicatesInMediaLib();
            Settings.fSync_WMP = Settings.ShowDuplicatesInMediaLib();
            Settings.SaveSettings(false);
        } else if (Settings.AutoDeleteLogPeriod > 0) {
            // Old logs are removed after the window was confirmed, not on a forced mode change,
            // and a period of 0 turns this off.
            Logger().DeleteOldLogFiles(Settings.LogDirectory, Settings.AutoDeleteLogPeriod);
        }
        const quint8 mode = Settings.ComparisonMode();
        const TModeProfile profile = ModeProfileFor(mode);
        setup.ClearMasks();
        setup.HideTxtDropFodersTimerTimer();
        // Different compare options are enough to inform the engine, even in the same mode.
        if (mode != oldMode || Settings.CompareOptions != oldCompare)
            EngineSetCompareMode(mode, Settings.CompareOptions, engineMessage);
        // The music tag scan's result has columns of its own.
        if (mode != oldMode && (profile.musicTags || oldProfile.musicTags))
            fContext->undo.crbClearResultsClick();
        // Clearing comes first, so a second call in the same run does not list the folders twice.
        auto reloadLists = [&setup] {
            setup.ClearLists();
            setup.LoadFolderLists(false, nullptr);
        };
        // One side is a file scan and the other is not, as from mode 0 to 9 or back: the result,
        // the scanner plug-in and the lists all belong to the old kind.
        if (profile.fileScan != oldProfile.fileScan) {
            fContext->undo.crbClearResultsClick();
            EngineCleanupScannerPlugin();
            reloadLists();
        } else if (mode != oldMode && !profile.fileScan) {
            // Both modes work without a file scan, as from Google Drive to Dropbox. Their lists
            // have different settings keys and must be loaded again, but the plug-in clean-up is
            // not called on this path.
            fContext->undo.crbClearResultsClick();
            reloadLists();
        }
        SetMasterSelectWarning(Settings.IsMasterMode());
        fContext->setup.ReinitDirectoryControlsView(false);
        // For file scans, turning master selection on or off changes which stored lists apply,
        // even when the mode stays the same.
        if (Settings.IsMasterMode() != oldMaster && profile.fileScan)
            reloadLists();
        // Comes after the settings and lists are final, because it reads the mode from the
        // settings to choose the controls.
        CheckMode(true);
    }

    // The message waits until the controls match the new mode, so the window behind the box
    // already shows the final state.
    if (!engineMessage.isEmpty())
        TDialog::Message(engineMessage, mtInformation, {mbOK});
    // During a scan the import commands stay as they are. Otherwise they are enabled for modes 0
    // to 3 and 10, whose folders are on this computer.
    if (!fContext->scan.ScanRunning())
        fContext->listCommands.EnableImportCommands(CurrentModeProfile().LocalFolders());
    setup.UpdateLists();
    // A changed mode leads back to step 1, where its folders are chosen, unless the scan part
    // reports a first scan.
    if (Settings.ComparisonMode() != oldMode && !fContext->scan.FirstScan())
        SetActiveStep(1, true);
    SetActiveStep(ActiveStep(), true);
    // Every clearing of the result above requires a changed mode. The row remembered at the start
    // is therefore used only where this function has kept the result it belongs to.
    if (Settings.ComparisonMode() != oldMode) {
        // Sent at the end, so a receiver that asks for the current profile, lists or controls
        // finds the new mode's.
        emit fEvents.modeChanged(Settings.ComparisonMode());
    } else {
        // The same result: its row in focus again, and the preview shows that row's file.
        fContext->results.FocusItem(focused);
        fContext->results.UpdatePreview();
    }
}

// Brings the window into line with the mode in the settings. With loadSettings the lists and undo
// state are refreshed too, and the controls are treated as those of a new mode; without it the
// preview button keeps its state, unless the mode hides the preview.
void TMainFrame::CheckMode(bool loadSettings)
{
    if (loadSettings)
        fContext->setup.LoadFolderLists(true, nullptr);
    fContext->setup.ListsChanged();
    if (loadSettings)
        fContext->undo.Update();
    ApplyModeControls(loadSettings);
    // With no view chosen yet there is nothing to build again.
    if (fContext->results.ViewMode() != TMainResults::vmNone)
        fContext->results.ReinitViewMode(false);
    // Checked after the view has been rebuilt, so the columns are matched to the view that stays.
    fContext->results.CheckColumns();
}
