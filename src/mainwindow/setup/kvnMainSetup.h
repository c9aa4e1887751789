#pragma once

#include "mainwindow/setup/kvnScanRequest.h"

#include <functional>
#include <optional>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QToolButton;
class QVariantAnimation;
class QWidget;
class TFolderListBox;
class TMemIniFile;
struct TMainContext;
struct TModeControls;

// Step 1 of the window: the two folder lists with their hints and drop arrows, the folders of a
// mail store or a cloud account, the file masks and size limits, and the scan profiles. The page
// gives the scan what the user chose as a TScanRequest. Its controls are children of the window;
// it reaches the window's other parts through the context.
class TMainSetup : public QObject
{
    Q_OBJECT

public:
    explicit TMainSetup(QWidget& window);
    ~TMainSetup() override;

    // The step-1 page, made once.
    QWidget* Build();
    // The window's parts, once all of them exist; no command runs before.
    void Attach(const TMainContext& context);

    // What the user chose, for the scan about to start. An empty include mask field is filled with
    // the mode's masks first, so the field shows what the scan uses.
    TScanRequest ScanRequest();
    // False, after its message, when both size limits are on and the maximum is below the minimum.
    bool CheckSizeLimits();
    bool HasIncludeFolders() const;

    // Folder lists (kvnMainLists.cpp). The active list is 1 (include) or 2 (exclude); -1 resets it.
    void SetActiveFolderList(int value);
    int ActiveFolderList() const { return fActiveFolderList; }
    QListWidget* ActiveList() const;
    void AddIncludeFolder(const QString& path);
    void AddExcludeFolder(const QString& path);
    // Folders handed over from another start of the program.
    void AddIncludeFolders(const QStringList& paths);
    void lSelectFoldersDClick(int tag);
    void bRemoveClick();
    void bClearClick();
    int CheckFolderConflict(const QString& path, const QListWidget* otherList);
    // The question when an included folder is excluded too, or lies inside an excluded one.
    static QString FolderConflictText(const QString& included, const QString& excluded);
    void DropOnList(int tag, const QStringList& paths);
    static bool IsLocalFolderMode();
    void ShowDropRefused();
    void ShowDropWarningSysApp();
    void ShowDropWarningExclusion();
    void ShowDropWarningHidden(const QStringList& folders);
    void ShowDropWarningVarious();
    void UpdateItems(QListWidget* list);
    int AddItemsBoxWithIconDelete(QListWidget* list, const QString& text);
    void FolderListChanged(QListWidget* list);
    QStringList IncludeFolders() const;
    QStringList ExcludeFolders() const;
    // Both lists emptied, brought up to date, or told that they changed.
    void ClearLists();
    void UpdateLists();
    void ListsChanged();
    // The scan wizard's answer: its masks and folders (one a line) in place of the user's, no
    // size limits.
    void TakeWizardAnswer(const QString& masks, const QString& folders);

    // The mail and contact modes: folders of the store (kvnMainStoreFolders.cpp).
    static bool IsStoreFolderMode();
    void SelectStoreFolder(int tag);
    // Before each "Add" of the mail modes: the scanner of the store that is there now.
    void ChooseMailStore();
    void SyncStoreFolders(QListWidget* list);

    // The cloud modes (kvnMainCloudFolders.cpp): reads the account again, drops the listed folders
    // that are gone and clears the results; true when the account answered with folders.
    bool RefreshCloudFolders(bool ShowWait);
    void ShowCloudRefreshButtons();

    // Drop hints and add-button captions (kvnMainDropHints.cpp).
    void HideTxtDropFodersTimerTimer();
    void StartHintRefresh() { HideTxtDropFodersTimer.start(); }
    void StopHintRefresh() { HideTxtDropFodersTimer.stop(); }
    void LayoutDropHints(bool measureOnly);
    void ReinitDirectoryControlsView(bool labelsOnly);
    void AnimateDropArrows(bool animate);
    // The hints over the empty folder lists, in the current language and scan mode.
    void SetDropHintTexts();
    // The hint's font size for an area: the largest size when hint and arrows fit, else scaled
    // down, but never below the smallest readable size.
    static qreal HintFontSize(qreal areaWidth, qreal arrowWidth, int arrowsPerHint,
                              qreal widestLineAtLargest);
    static constexpr qreal kHintLargestFont = 34;
    static constexpr qreal kHintSmallestFont = 6;

    // Masks and size limits (kvnMainMasks.cpp).
    void bIncFileTypesClick();
    void bExcFileTypesClick();
    void MaskTextChanged(QLineEdit* field);
    void SizeCheckChanged();
    static QString InvalidMaskCharacters();
    static QString DefaultMusicMasks();
    // A size limit in bytes: the number truncated, times 1024 per unit step (B, KB, MB, GB).
    static qint64 SizeLimitBytes(double value, int unitIndex);
    // The masks and size boxes as the mode's row offers them; off while the window is locked.
    void ApplyModeControls(const TModeControls& row, bool locked);
    void ClearMasks();

    // Step-1 state in section "User" and the scan files (kvnMainScanFiles.cpp).
    void SaveFolderLists(TMemIniFile* file);
    void LoadFolderLists(bool masksOnly, TMemIniFile* file);
    void SaveScanFile(int kind);
    void LoadScanFile(int kind);
    // The writer and reader behind the dialogs; false after their message.
    bool WriteScanFile(const QString& fileName, int kind);
    bool ReadScanFile(const QString& fileName, int kind);
    using TFileNameDialog = std::function<std::optional<QString>(
        bool save, const QString& filter, const QString& folder, const QString& proposedName)>;
    static void SetFileNameDialog(TFileNameDialog dialog);
    std::optional<QString> AskFileName(bool save, const QString& filter, const QString& folder,
                                       const QString& proposedName, const QString& extension);

    // The exclude list's tip may show on the next entry; a refused drop skips one.
    void lbExcludeMouseEnter();
    // Where a test asks for it (KORVANE_FOLDER_LIST_FILE), the include list as a file.
    void WriteFolderListFile() const;

private:
    QWidget* BuildFolderArea(int tag);
    void ConnectFolderList(TFolderListBox* list, int tag);
    void CreateCloudRefreshButtons();
    void BuildTips();
    void Lock();
    void Unlock();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void ApplySizeControls(QCheckBox* check, QDoubleSpinBox* number, QComboBox* unit);
    void UpdateItemDeleteIcon(QListWidgetItem* item);
    bool AddFolderItem(QListWidget* list, const QString& folder);
    void PlaceArrows(QLabel* hint, QLabel* left, QLabel* right, const QWidget* list);

    QWidget& fWindow;
    const TMainContext* fContext = nullptr;
    int fActiveFolderList = 0;
    bool fRemoving = false;
    bool fShowExcludeBalloon = true;
    QVariantAnimation* fArrowSwing = nullptr;

    TFolderListBox* lbInclude = nullptr;
    TFolderListBox* lbExclude = nullptr;
    QWidget* layInclude = nullptr;
    QWidget* layExclude = nullptr;
    QPushButton* btnAddFolder = nullptr;
    QPushButton* btnAddFolder2 = nullptr;
    QLabel* lbAddFolder = nullptr;
    QLabel* lbAddFolder2 = nullptr;
    QPushButton* bClear = nullptr;
    QToolButton* imgDBoxRefreshIn = nullptr;
    QToolButton* imgDBoxRefreshEx = nullptr;
    QLabel* txtInfoInc = nullptr;
    QLabel* txtInfoExc = nullptr;
    QLabel* layArrowLInc = nullptr;
    QLabel* layArrowRInc = nullptr;
    QLabel* layArrowLExc = nullptr;
    QLabel* layArrowRExc = nullptr;
    QLineEdit* edIncFileTypes = nullptr;
    QLineEdit* edExcFileTypes = nullptr;
    QPushButton* bIncFileTypes = nullptr;
    QPushButton* bExcFileTypes = nullptr;
    QCheckBox* chkMinSize = nullptr;
    QCheckBox* chkMaxSize = nullptr;
    QDoubleSpinBox* nbMinSize = nullptr;
    QDoubleSpinBox* nbMaxSize = nullptr;
    QComboBox* cbMinSize = nullptr;
    QComboBox* cbMaxSize = nullptr;
    QPushButton* btnSaveProfile = nullptr;
    QPushButton* btnLoadProfile = nullptr;
    QTimer HideTxtDropFodersTimer;
};
