#pragma once

#include "core/kvnOptionSet.h"
#include "core/ui/kvnFormBase.h"

#include <functional>
#include <QString>
#include <vector>

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QToolButton;
class QWidget;

// The settings window. Almost every control writes its setting into the process-wide settings
// record the moment it changes; OK checks the three folders, takes the few values that are not
// written live and saves the settings file; every other way out reloads the record from the file,
// which throws the live changes away. The pages are built and filled in one file each
// (kvnSettings*Page.cpp); this file holds the window as a whole.
class TfmSettings : public TKvnForm
{
    Q_OBJECT
public:
    explicit TfmSettings(QWidget* parent = nullptr);
    ~TfmSettings() override;

    // Opens the window modally over `parent`, as the main window's Settings command does, on the tab
    // named `page` (an object name such as "tabCloud"; empty: the first). True when the settings were
    // checked and saved; otherwise they were reloaded from the file.
    static bool Execute(QWidget* parent, const QString& page = {});
    // Brings the tab with this object name to the front; false when there is none.
    bool ShowPage(const QString& page);
    // What Execute does before showing: remember the values that OK compares against, reload the
    // record from the file and fill every control. Tests call it and then show the window.
    void PrepareToShow();

    // Fills every control from the settings record, then runs the refresh procedures.
    void UpdateFromSettings();
    // Show, hide, enable and disable controls according to the scan mode.
    void UpdateOptionsVisibility();
    void UpdateOptionsEnabled();

    void bSaveSettingsClick();
    void bCancelClick();
    void bRestoreDefaultsClick();

    // Option-set helpers: a value beyond the set's stored width changes nothing.
    static void SetScanOption(int option, bool on);
    static void SetCompareOption(int option, bool on);
    static void SetMusicTagsOption(int option, bool on);
    static void SetLogEvent(int event, bool on);
    static void SetOutlookOption(int option, bool on);

    // What "Add mask" asks for, in place of the mask editor; tests install their own answers,
    // an empty function restores the input dialog.
    using TMaskInput = std::function<bool(QString& mask)>;
    static void SetMaskInput(TMaskInput input);

    // The page tabs (tests bring a page to the front through them).
    QTabWidget* Tabs() const { return tcSettings; }

    void done(int result) override;

private:
    // A check box whose state is a setting: filled by UpdateFromSettings, written on every change.
    struct TBoundBox
    {
        QCheckBox* box;
        std::function<bool()> get;
    };

    QCheckBox* AddBox(QBoxLayout* layout, const char* name, const QString& text, const QString& hint,
                      std::function<bool()> get, std::function<void(bool)> set);
    template <typename Enum>
    QCheckBox* AddSetBox(QBoxLayout* layout, const char* name, const QString& text, const QString& hint,
                         TOptionSet<Enum>& set, Enum value, void (*setter)(int, bool));
    void FillBoundBoxes();
    bool IsMode(std::initializer_list<int> modes) const;
    static void SetBoxState(QCheckBox* box, bool checked);

    // General tab (kvnSettingsGeneralPage.cpp).
    QWidget* CreateGeneralPage();
    void FillGeneralPage();
    void chkShellContextChange(bool on);
    void chkAutoRemoveChange(bool on);
    void BrowseFolderInto(QLineEdit* edit);

    // File Search tab (kvnSettingsSearchPage.cpp).
    QWidget* CreateFileSearchPage();
    void ApplyFileSearchVisibility();
    void ApplyFileSearchEnabled();
    void chkShowDupInMediaLibChange(bool on);

    // Ignore List tab (kvnSettingsIgnorePage.cpp).
    QWidget* CreateIgnorePage();
    void FillIgnorePage();
    void bAddClick();
    void bAddMaskClick();
    void bRemoveClick();
    void bClearClick();

    // Logging tab (kvnSettingsLogPage.cpp).
    QWidget* CreateLoggingPage();
    void FillLoggingPage();
    void chkEnableLoggingChange(bool on);

    // Music Tags, Contacts and Emails, and Tools tabs (kvnSettingsMediaPages.cpp).
    QWidget* CreateMusicTagsPage();
    QWidget* CreateOutlookPage();
    QWidget* CreateToolsPage();
    void FillMusicTagsPage();
    void ApplyMediaPagesEnabled();
    void tcSettingsChange(int index);
    void trkSensitivityChange(int value);
    void bCRCCalcClick();
    QBoxLayout* CreateWdsToolRow();
    QBoxLayout* CreateCleanerRow();
    void bCleanerClick();
    void ApplyToolsVisibility();
    void bWdsToolsClick();

    // Cloud tab (kvnSettingsCloudPage.cpp): the user's own cloud applications, taken on OK.
    QWidget* CreateCloudPage();
    void FillCloudPage();
    void TakeCloudPage();

    // OK's folder checks: each shows its warning and focuses its field when the folder cannot be used.
    bool CheckFolderField(QLineEdit* edit, const QString& warning);

    std::vector<TBoundBox> FBoundBoxes;
    bool IsUpdating = false;
    bool FFilling = false;
    bool OldShCtxMnuValue = false;
    bool OldShowMediaValue = false;
    bool OldAutoResolveValue = false;

    QTabWidget* tcSettings = nullptr;
    QWidget* tabMusicTags = nullptr;
    QWidget* tabOutlook = nullptr;
    QPushButton* bRestoreDefaults = nullptr;
    QPushButton* bSaveSettings = nullptr;
    QPushButton* bCancel = nullptr;
    QLabel* txtChangeNote = nullptr;

    // General
    QComboBox* cbLanguages = nullptr;
    QCheckBox* chkShellContext = nullptr;
    QCheckBox* chkAutoRemove = nullptr;
    QCheckBox* chkShowConfMessag = nullptr;
    QCheckBox* chkAutoSaveDupList = nullptr;
    QLineEdit* edFolderToMove = nullptr;
    QLineEdit* edAutoSaveDir = nullptr;
    QPushButton* sbSelectMoveFolder = nullptr;
    QPushButton* sbAutoSaveDir = nullptr;

    // File Search
    QCheckBox* chkSkipTemp = nullptr;
    QCheckBox* chkSkipSysApp = nullptr;
    QCheckBox* chkSkipZero = nullptr;
    QCheckBox* chkSkipCompressed = nullptr;
    QCheckBox* chkSkipNtfsJunction = nullptr;
    QCheckBox* chkSkipNtfsHardLinks = nullptr;
    QCheckBox* chkSkipMacApp = nullptr;
    QCheckBox* chkSkipRecycler = nullptr;
    QCheckBox* chkExcludeContainer = nullptr;
    QCheckBox* chkProtectSystemFiles = nullptr;
    QCheckBox* chkIncludeFilename = nullptr;
    QCheckBox* chkIncludeExtension = nullptr;
    QCheckBox* chkIncludeFileSize = nullptr;
    QCheckBox* chkIncludeEXIF = nullptr;
    QCheckBox* chkScanSubdirs = nullptr;
    QCheckBox* chkIncludeHidden = nullptr;
    QCheckBox* chkRemoveEmpty = nullptr;
    QCheckBox* chkRemoveZero = nullptr;
    QCheckBox* chkIncludeLostGoogleDrive = nullptr;
    QCheckBox* chkShowDupInMediaLib = nullptr;

    // Ignore List
    QListWidget* lbPermanentExclusions = nullptr;

    // Logging
    QCheckBox* chkEnableLogging = nullptr;
    QGroupBox* gbLogDirectory = nullptr;
    QGroupBox* gbLogEvents = nullptr;
    QLineEdit* edLogDirectory = nullptr;
    QCheckBox* chkAutoDelete = nullptr;
    QSpinBox* DaysSpin = nullptr;
    std::vector<QCheckBox*> FMediaLibEventBoxes;

    // Music Tags
    std::vector<QCheckBox*> FTagBoxes;
    QCheckBox* chkCombined = nullptr;
    QCheckBox* chkFingerprint = nullptr;
    QLabel* txtSensitivity = nullptr;
    QSlider* trkSensitivity = nullptr;
    QLabel* txtSensitivityValue = nullptr;

    // Contacts and Emails
    QGroupBox* rctEmails = nullptr;
    QGroupBox* rctContacts = nullptr;
    QCheckBox* chkAttachments = nullptr;
    QCheckBox* chkReceivedDate = nullptr;
    QCheckBox* chkSentDate = nullptr;

    // Cloud
    QGroupBox* gbDropbox = nullptr;
    QGroupBox* gbGoogleDrive = nullptr;
    QLineEdit* edDropboxAppKey = nullptr;
    QLineEdit* edGoogleClientID = nullptr;
    QLineEdit* edGoogleClientSecret = nullptr;
    QLabel* lbDropboxInstalled = nullptr;
    QLabel* lbGoogleInstalled = nullptr;

    // Tools
    QPushButton* bCRCCalc = nullptr;
    QPushButton* bCleaner = nullptr;
    QLabel* Label4 = nullptr;
    QPushButton* bWdsTools = nullptr;
    QLabel* lbWdsTools = nullptr;
    QLabel* txtWdsInfo = nullptr;
};
