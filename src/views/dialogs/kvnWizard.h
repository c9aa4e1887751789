#pragma once

#include "core/ui/kvnFormBase.h"

#include <array>
#include <functional>
#include <QStringList>

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QWidget;
class TLinkButton;

enum TFileType
{
    ftOffice,
    ftVideo,
    ftMusic,
    ftPhoto
};

enum TSearchLocation
{
    soMyDocuments,
    soMyVideos,
    soMyMusic,
    soMyPictures,
    soFolderList
};

// What the wizard needs of the main window; the main window installs it at start-up.
struct TWizardMainWindow
{
    std::function<void()> CheckColumns;          // the scan mode changed: fit the result columns
    std::function<void()> ShowDropWarningSysApp; // a protected folder was refused
};

// The scan wizard: a kind of file, a place to look, "Get Started". It answers with a mask list
// and a folder list; the main window fills its lists with them and starts the scan.
class TfmWizard : public TKvnForm
{
    Q_OBJECT
public:
    explicit TfmWizard(QWidget* parent = nullptr);
    ~TfmWizard() override;

    // True after "Get Started": Masks holds the masks of the chosen type, Folders one folder a
    // line, each ended by CR LF. False otherwise, with both strings left as they were.
    static bool ShowScanWizard(QString& Masks, QString& Folders);
    static void SetMainWindow(TWizardMainWindow mainWindow);
    // The wizard's mask list of a file type, each mask followed by ";".
    static QString MasksOf(int fileType);

    // The tiles of step 1 and step 2, in their fixed order.
    enum TTile
    {
        tOffice,
        tVideo,
        tMusic,
        tPhoto,
        tMyDoc,
        tMyVideo,
        tMyMusic,
        tMyPictures,
        tSpecifyFolders,
        tCount
    };

    void imgTileClick(TTile tile);
    void imgGetStartedClick();
    void imgCloseClick();
    void lyBackClick();
    void lbStartOverClick();
    void lbSearchInClick();
    void bAddClick();
    void bRemoveClick();
    void bClearClick();
    void bOKClick();
    void bCancelClick();
    void chkDontShowWizardChange(bool checked);
    void ChkShowDupInMediaLibChange(bool checked);

    int ActiveStep() const { return fActiveStep; }
    bool FolderPageShown() const;
    QStringList FolderList() const { return fFolderList; }
    TFileType FileType() const { return FFileType; }
    TSearchLocation SearchLocation() const { return FSearchLocation; }

    std::array<QToolButton*, tCount> Tiles{};
    QLabel* txtWizard = nullptr;
    QLabel* lbStep = nullptr;
    QLabel* lbStepCaption = nullptr;
    QCheckBox* chkDontShowWizard = nullptr;
    QPushButton* lyBack = nullptr;
    TLinkButton* lbStartOver = nullptr;
    QWidget* ltGetStarted = nullptr;
    QLabel* lbSearchFor = nullptr;
    TLinkButton* lbSearchIn = nullptr;
    QPushButton* imgGetStarted = nullptr;
    QCheckBox* ChkShowDupInMediaLib = nullptr;
    QPushButton* imgClose = nullptr;
    QListWidget* listSpecifyFolder = nullptr;
    QPushButton* bAdd = nullptr;
    QPushButton* bRemove = nullptr;
    QPushButton* bClear = nullptr;
    QPushButton* bOK = nullptr;
    QPushButton* bCancel = nullptr;

private:
    QWidget* BuildMainPage();
    QWidget* BuildFolderPage();
    void ShowTiles(std::initializer_list<TTile> tiles, bool showBack);
    void SetStep(int n);
    void StartOver();
    void SelectLocation(TSearchLocation location);
    void ShowFolderPage(bool show);
    static QString TileText(TTile tile);
    // The existing folders of a place tile (tMyDoc to tMyPictures); none for the other tiles.
    static QStringList PlaceFolders(TTile tile);
    static QString LocationName(TSearchLocation location);

    TFileType FFileType = ftOffice;
    TSearchLocation FSearchLocation = soMyDocuments;
    QStringList fFolderList;
    int fActiveStep = 1;
    QStackedWidget* fPages = nullptr;
};
