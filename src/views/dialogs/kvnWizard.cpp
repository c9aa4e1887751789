/*
 * Runs a modal dialog that collects a file type and a list of folders and hands them back as text
 * for a scan. The main page goes through three steps with one row of tiles: step 1 sets FFileType,
 * step 2 picks a place, step 3 shows the summary with "Get Started". A second page edits a folder
 * list, and its OK also leads to step 3. SelectLocation is the one way into step 3 and fills
 * fFolderList, which ShowScanWizard reads after exec returns. StartOver empties that list and goes
 * back to step 1. The settings are shared with the rest of the program and are written while the
 * dialog is open as well as when it is destroyed.
 */
#include "views/dialogs/kvnWizard.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnPaths.h"
#include "core/kvnSettings.h"
#include "core/kvnSpecialFolders.h"
#include "core/ui/kvnWidgetUtils.h"
#include "music/kvnMediaLibrarySync.h"
#include "music/kvnMLAvailability.h"
#include "platform/FileName.h"
#include "views/dialogs/kvnLinkButton.h"
#include "views/dialogs/kvnTransparentMsg.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>

namespace {

// Created on first use, with both callbacks empty until SetMainWindow fills them; callers
// therefore test a callback before calling it, since calling an empty std::function throws.
TWizardMainWindow& mainWindow()
{
    static TWizardMainWindow instance;
    return instance;
}

const QString kWizardIndent = QStringLiteral("    ");

// The text is a key for Translate, looked up when a tile's caption is needed and not when the
// table is built.
struct TTileInfo
{
    const char* text;
    const char* icon;                // freedesktop icon name
    QStyle::StandardPixmap fallback; // without an icon theme
};

// Indexed by TTile, so the rows must keep the order of that enum. A missing row would still
// compile and leave null text for the last tile.
constexpr TTileInfo kTiles[TfmWizard::tCount] = {
    {"Office Files", "x-office-document", QStyle::SP_FileDialogContentsView},
    {"Videos", "video-x-generic", QStyle::SP_MediaPlay},
    {"Music Files", "audio-x-generic", QStyle::SP_MediaVolume},
    {"Photos", "image-x-generic", QStyle::SP_DesktopIcon},
    {"Documents", "folder-documents", QStyle::SP_DirIcon},
    {"Videos", "folder-videos", QStyle::SP_DirIcon},
    {"Music", "folder-music", QStyle::SP_DirIcon},
    {"Pictures", "folder-pictures", QStyle::SP_DirIcon},
    {"Specify Folders", "folder-open", QStyle::SP_DirOpenIcon},
};

// Each folder once, ending in "/".
QStringList WithTrailingSlash(const QStringList& folders)
{
    QStringList list;
    for (const QString& folder : folders)
        list.append(IncludeTrailingChar(folder, QLatin1Char('/')));
    return list;
}

void SetUnderline(QWidget* widget, bool on)
{
    QFont font = widget->font();
    font.setUnderline(on);
    widget->setFont(font);
}

// Underlines a tile's text while the pointer rests on it.
class THoverUnderline : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (auto* widget = qobject_cast<QWidget*>(watched)) {
            if (event->type() == QEvent::Enter)
                SetUnderline(widget, true);
            else if (event->type() == QEvent::Leave)
                SetUnderline(widget, false);
        }
        // The event is passed on, so the button still does its own hover drawing.
        return false;
    }
};

} // namespace

void TfmWizard::SetMainWindow(TWizardMainWindow window)
{
    mainWindow() = std::move(window);
}

// Values outside the four types give "*.*", which has no closing semicolon. The extension MP2
// stands in both the video and the music list.
QString TfmWizard::MasksOf(int fileType)
{
    switch (fileType) {
    case ftOffice:
        return QStringLiteral("*.MDB;*.ADP;*.MDA;*.MDE;*.ADE;*.XL;*.XLA;*.XLS;*.XLSX;*.XLT;*.XLM;*.XLC;"
                              "*.XLW;*.PPS;*.PPT;*.PPTX;*.DOC;*.DOCX;*.WRI;*.CSV;*.ODT;*.ODS;*.ODG;*.ODP;"
                              "*.ODM;*.ODF;*.PDF;*.TXT;*.RTF;");
    case ftVideo:
        return QStringLiteral("*.3GP;*.MP4;*.SWF;*.FLA;*.FLV;*.MKV;*.MPEG;*.MPG;*.M1V;*.MP2;*.MPA;*.MPE;"
                              "*.MOV;*.AVI;*.WMV;*.DIVX;*.M2TS;");
    case ftMusic:
        return QStringLiteral("*.M4A;*.M4P;*.MP2;*.AAC;*.AIFF;*.APE;*.AU;*.FLAC;*.MID;*.MP3;*.OGG;*.WAV;"
                              "*.WMA;*.MP3PRO;*.RM;*.RA;");
    case ftPhoto:
        return QStringLiteral("*.BMP;*.GIF;*.ICO;*.JNG;*.JPG;*.JPEG;*.JPE;*.JP2;*.JPC;*.J2K;*.PNG;*.TIF;"
                              "*.TIFF;*.EPS;*.CLP;*.CRW;*.CR2;*.DCX;*.EXR;*.KDC;*.PCX;*.PSD;*.RAW;*.SFW;"
                              "*.WMF;*.DNG;");
    default:
        return QStringLiteral("*.*");
    }
}

// Refuses some comparison modes before any window opens, then runs the dialog. Masks and Folders
// are written only after "Get Started", so the early returns leave the caller's strings alone. The
// form lives until the function returns, so its destructor saves the settings after the mode has
// been changed here.
bool TfmWizard::ShowScanWizard(QString& Masks, QString& Folders)
{
    const quint8 mode = Settings.ComparisonMode();
    // Holds the untranslated key; null means that the wizard may run in this mode.
    const char* refusal = nullptr;
    if (mode == 4 || mode == 5 || mode == 12 || mode == 13)
        refusal = "Wizard cannot run in Emails or Contacts mode. Please choose another mode and try again.";
    else if (mode == 6)
        refusal = "Wizard cannot run in iPhoto mode. Please choose another mode and try again.";
    else if (mode == 8)
        refusal = "Wizard cannot run in Photos mode. Please choose another mode and try again.";
    if (refusal) {
        TDialog::MessageOpenLog(Translate(QLatin1String(refusal)) + kWizardIndent, mtWarning, {mbOK});
        return false;
    }
    TfmWizard form(DialogParent());
    if (form.exec() != mrOk)
        return false;
    // The wizard's result is meant for mode 0, so another mode is changed, but only once the user
    // has confirmed; closing the wizard keeps the mode. The columns are fitted after the change
    // because they depend on it.
    if (Settings.ComparisonMode() != 0) {
        TDialog::Message(Translate(QStringLiteral("The current scan mode is automatically adjusted to the "
                                                  "selected file types and set to SHA256+FileSize.")) +
                             kWizardIndent,
                         mtInformation, {mbOK});
        Settings.SetComparisonMode(0);
        if (mainWindow().CheckColumns)
            mainWindow().CheckColumns();
    }
    Masks = MasksOf(form.FFileType);
    // The folders "/a/" and "/b/" become "/a/", CR LF, "/b/", CR LF, so the last line is ended
    // too. An empty list gives an empty string.
    Folders.clear();
    for (const QString& folder : form.fFolderList)
        Folders += folder + QStringLiteral("\r\n");
    return true;
}

TfmWizard::TfmWizard(QWidget* parent) : TKvnForm(parent)
{
    setObjectName(QStringLiteral("fmWizard"));
    setWindowTitle(Translate(QStringLiteral("Wizard")));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(16, 8, 16, 12);
    fPages = new QStackedWidget(this);
    // ShowFolderPage and FolderPageShown rely on this order: the main page has index 0, the folder
    // page index 1.
    fPages->addWidget(BuildMainPage());
    fPages->addWidget(BuildFolderPage());
    root->addWidget(fPages);
    // Designed at 603 x 375; longer translations may widen it.
    resize(603, 375);
    setMinimumSize(603, 375);
    ShowFolderPage(false);
    // Has to come after both pages are built, as it hides and shows their widgets.
    StartOver();
}

TfmWizard::~TfmWizard()
{
    // However the wizard ended, the start-up choice is kept.
    Settings.LaunchWizard = !chkDontShowWizard->isChecked();
    // The check box is a child widget and is deleted only by the base class destructor, so it can
    // still be read in this body.
    Settings.SaveSettings(false);
}

// Builds the widgets of all three steps at once; the steps differ only in what ShowTiles, SetStep,
// SelectLocation and StartOver show or hide. The page has no parent here, and the stacked widget
// takes ownership when the constructor adds it.
QWidget* TfmWizard::BuildMainPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("imgBackground"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);

    auto* top = new QHBoxLayout;
    txtWizard = new QLabel(Translate(QStringLiteral("Wizard")), page);
    QFont title = txtWizard->font();
    title.setPointSize(30);
    title.setItalic(true);
    txtWizard->setFont(title);
    top->addStretch();
    top->addWidget(txtWizard);
    top->addStretch();
    column->addLayout(top);

    auto* heading = new QHBoxLayout;
    lbStep = new QLabel(page);
    lbStepCaption = new QLabel(page);
    // A caption longer than the row in some language is set smaller, never cut.
    FitCaptionFontsOnLayout(page, {lbStepCaption});
    heading->addStretch();
    heading->addWidget(lbStep);
    heading->addWidget(lbStepCaption);
    heading->addStretch();
    column->addLayout(heading);

    // One filter serves all tiles, because it keeps no state and acts on the widget it is given.
    // The dialog owns it.
    auto* hover = new THoverUnderline(this);
    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(8);
    tiles->addStretch();
    // The loop index is the TTile value, and it is captured by value so that each button reports
    // its own tile. Every slot of Tiles must be filled, since ShowTiles hides them all without a
    // null check.
    for (int i = 0; i < tCount; ++i) {
        auto* tile = new QToolButton(page);
        tile->setObjectName(QStringLiteral("tile%1").arg(i));
        tile->setText(TileText(TTile(i)));
        tile->setIconSize(QSize(48, 48));
        tile->setIcon(IconFilling(
            QIcon::fromTheme(QLatin1String(kTiles[i].icon), style()->standardIcon(kTiles[i].fallback)),
            tile->iconSize()));
        tile->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        tile->setAutoRaise(true);
        tile->setMinimumWidth(110);
        tile->installEventFilter(hover);
        connect(tile, &QToolButton::clicked, this, [this, i] { imgTileClick(TTile(i)); });
        tiles->addWidget(tile);
        Tiles[size_t(i)] = tile;
    }
    tiles->addStretch();
    column->addStretch();
    column->addLayout(tiles);

    // Groups the summary of step 3, so that StartOver and SelectLocation can hide or show it as a
    // whole.
    ltGetStarted = new QWidget(page);
    auto* summary = new QGridLayout(ltGetStarted);
    summary->addWidget(new QLabel(Translate(QStringLiteral("Searching for:")), ltGetStarted), 0, 0);
    lbSearchFor = new QLabel(ltGetStarted);
    QFont bold = lbSearchFor->font();
    bold.setBold(true);
    lbSearchFor->setFont(bold);
    summary->addWidget(lbSearchFor, 0, 1);
    summary->addWidget(new QLabel(Translate(QStringLiteral("Searching in:")), ltGetStarted), 1, 0);
    lbSearchIn = new TLinkButton(ltGetStarted);
    lbSearchIn->SetHoverUnderline(true);
    lbSearchIn->setToolTip(Translate(QStringLiteral("Choose where to search")));
    connect(lbSearchIn, &QPushButton::clicked, this, &TfmWizard::lbSearchInClick);
    summary->addWidget(lbSearchIn, 1, 1, Qt::AlignLeft);
    imgGetStarted = new QPushButton(Translate(QStringLiteral("Get Started")), ltGetStarted);
    imgGetStarted->setDefault(true);
    QFont big = imgGetStarted->font();
    big.setPointSize(big.pointSize() + 4);
    imgGetStarted->setFont(big);
    connect(imgGetStarted, &QPushButton::clicked, this, &TfmWizard::imgGetStartedClick);
    summary->addWidget(imgGetStarted, 2, 0, 1, 2, Qt::AlignHCenter);
    ChkShowDupInMediaLib =
        new QCheckBox(Translate(QStringLiteral("Show duplicates in media libraries")), ltGetStarted);
    connect(ChkShowDupInMediaLib, &QCheckBox::toggled, this, &TfmWizard::ChkShowDupInMediaLibChange);
    summary->addWidget(ChkShowDupInMediaLib, 3, 0, 1, 2, Qt::AlignHCenter);
    auto* centred = new QHBoxLayout;
    centred->addStretch();
    centred->addWidget(ltGetStarted);
    centred->addStretch();
    column->addLayout(centred);
    column->addStretch();

    chkDontShowWizard = new QCheckBox(Translate(QStringLiteral("Do not show wizard on startup")), page);
    // Set before the signal is connected, so showing the stored choice does not run the handler.
    // The box is the inverse of the setting.
    chkDontShowWizard->setChecked(!Settings.LaunchWizard);
    connect(chkDontShowWizard, &QCheckBox::toggled, this, &TfmWizard::chkDontShowWizardChange);
    auto* bottom = new QHBoxLayout;
    lyBack = new QPushButton(Translate(QStringLiteral("Back")), page);
    lyBack->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
    connect(lyBack, &QPushButton::clicked, this, &TfmWizard::lyBackClick);
    lbStartOver = new TLinkButton(page);
    lbStartOver->setText(Translate(QStringLiteral("Start Over")));
    lbStartOver->SetHoverUnderline(true);
    connect(lbStartOver, &QPushButton::clicked, this, &TfmWizard::lbStartOverClick);
    imgClose = new QPushButton(Translate(QStringLiteral("Close")), page);
    connect(imgClose, &QPushButton::clicked, this, &TfmWizard::imgCloseClick);
    bottom->addWidget(lyBack);
    bottom->addWidget(lbStartOver);
    bottom->addStretch();
    bottom->addWidget(chkDontShowWizard);
    bottom->addStretch();
    bottom->addWidget(imgClose);
    column->addLayout(bottom);
    return page;
}

// The list on this page is a working copy. Add, Remove and Clear change only the list widget, and
// fFolderList takes over its entries when OK is pressed.
QWidget* TfmWizard::BuildFolderPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("pnSelectFolder"));
    auto* column = new QVBoxLayout(page);
    column->addWidget(new QLabel(Translate(QStringLiteral("Specify Folder: Choose where to search")), page));
    auto* row = new QHBoxLayout;
    listSpecifyFolder = new QListWidget(page);
    // The order of the folders means nothing; entries are not dragged around.
    listSpecifyFolder->setDragDropMode(QAbstractItemView::NoDragDrop);
    row->addWidget(listSpecifyFolder, 1);
    auto* buttons = new QVBoxLayout;
    bAdd = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogNewFolder),
                           Translate(QStringLiteral("Add")), page);
    bRemove = new QPushButton(style()->standardIcon(QStyle::SP_TrashIcon),
                              Translate(QStringLiteral("Remove")), page);
    bClear = new QPushButton(style()->standardIcon(QStyle::SP_DialogResetButton),
                             Translate(QStringLiteral("Clear")), page);
    connect(bAdd, &QPushButton::clicked, this, &TfmWizard::bAddClick);
    connect(bRemove, &QPushButton::clicked, this, &TfmWizard::bRemoveClick);
    connect(bClear, &QPushButton::clicked, this, &TfmWizard::bClearClick);
    for (QPushButton* button : {bAdd, bRemove, bClear})
        buttons->addWidget(button);
    buttons->addStretch();
    row->addLayout(buttons);
    column->addLayout(row, 1);
    auto* confirm = new QHBoxLayout;
    confirm->addStretch();
    bOK = new QPushButton(Translate(QStringLiteral("OK")), page);
    bCancel = new QPushButton(Translate(QStringLiteral("Cancel")), page);
    connect(bOK, &QPushButton::clicked, this, &TfmWizard::bOKClick);
    connect(bCancel, &QPushButton::clicked, this, &TfmWizard::bCancelClick);
    confirm->addWidget(bOK);
    confirm->addWidget(bCancel);
    column->addLayout(confirm);
    return page;
}

// Calls the lookup each time, so a folder created or removed while the wizard is open is noticed.
// The index is the distance from tMyDoc: tMyMusic is 6 - 4 = 2, the music directory. The table
// must keep the order of the place tiles.
QStringList TfmWizard::PlaceFolders(TTile tile)
{
    // The places in tile order, from tMyDoc on: the user's folders that exist on disk.
    static constexpr QStringList (*kPlaces[])() = {
        &TKvnSpecialFolders::GetDocumentsDirectory, &TKvnSpecialFolders::GetVideosDirectory,
        &TKvnSpecialFolders::GetMusicDirectory, &TKvnSpecialFolders::GetPicturesDirectory};
    return tile >= tMyDoc && tile <= tMyPictures ? kPlaces[tile - tMyDoc]() : QStringList();
}

QString TfmWizard::TileText(TTile tile)
{
    const QStringList folders = PlaceFolders(tile);
    // A user folder by the name it has on disk, as the file manager shows it ("Dokumente");
    // the usual name when there is none, or when it is the home folder itself.
    const QString home = QDir::cleanPath(QDir::homePath());
    // The first folder that qualifies gives the name: "/home/me/Dokumente/" is cleaned to
    // "/home/me/Dokumente" and yields "Dokumente". The root "/" leaves an empty name and is passed
    // over.
    for (const QString& folder : std::as_const(folders)) {
        const QString clean = QDir::cleanPath(folder);
        const QString name = clean.mid(clean.lastIndexOf(QLatin1Char('/')) + 1);
        if (clean != home && !name.isEmpty())
            return kvn::platform::displayFileName(name);
    }
    // File type tiles end up here too, because PlaceFolders has nothing for them.
    return Translate(QLatin1String(kTiles[tile].text));
}

QString TfmWizard::LocationName(TSearchLocation location)
{
    switch (location) {
    case soMyDocuments:
        return TileText(tMyDoc);
    case soMyVideos:
        return TileText(tMyVideo);
    case soMyMusic:
        return TileText(tMyMusic);
    case soMyPictures:
        return TileText(tMyPictures);
    case soFolderList:
        break;
    }
    return Translate(QStringLiteral("Selected Folders"));
}

bool TfmWizard::FolderPageShown() const
{
    return fPages->currentIndex() == 1;
}

void TfmWizard::ShowFolderPage(bool show)
{
    fPages->setCurrentIndex(show ? 1 : 0);
}

// Hides all tiles first, so the given list is the whole new row whatever was shown before. The
// tiles appear in their fixed layout order, not in the order of the list.
void TfmWizard::ShowTiles(std::initializer_list<TTile> tiles, bool showBack)
{
    lyBack->setVisible(showBack);
    for (QToolButton* tile : Tiles)
        tile->hide();
    // A place the account does not have (no Documents folder) would only lead to an empty scan.
    for (TTile tile : tiles)
        if (tile < tMyDoc || tile > tMyPictures || !PlaceFolders(tile).isEmpty())
            Tiles[tile]->show();
}

void TfmWizard::SetStep(int n)
{
    // The caption index is clamped, so a step of 0 would show the first caption and 5 the last,
    // while fActiveStep keeps the number as given.
    static const char* const kCaptions[] = {"Select the type of duplicate files to scan for",
                                            "Choose where to search for duplicates", "Ready to go!"};
    fActiveStep = n;
    chkDontShowWizard->setVisible(n == 1);
    // The number is put in after translation, because the key contains the literal %d and a
    // language may place it elsewhere.
    lbStep->setText(
        Translate(QStringLiteral(" STEP %d:")).replace(QStringLiteral("%d"), QString::number(n)));
    lbStepCaption->setText(Translate(QLatin1String(kCaptions[qBound(1, n, 3) - 1])));
    // The last step stands out: larger and bold.
    for (QLabel* label : {lbStep, lbStepCaption}) {
        QFont font = label->font();
        font.setPointSize(n == 3 ? 18 : 14);
        // Both labels grow to 18 points on step 3, but only the step number becomes bold.
        font.setBold(label == lbStep && n == 3);
        label->setFont(font);
    }
}

void TfmWizard::StartOver()
{
    // Needed because SelectLocation appends a place's folders; without this a second pass would
    // also search the folders of the first.
    fFolderList.clear();
    ShowTiles({tOffice, tVideo, tMusic, tPhoto}, false);
    SetStep(1);
    lyBack->hide();
    lbStartOver->hide();
    ltGetStarted->hide();
}

void TfmWizard::imgTileClick(TTile tile)
{
    switch (tile) {
    case tOffice:
    case tVideo:
    case tMusic:
    case tPhoto: {
        // The cast holds because TFileType and the first four tiles share their order: tMusic and
        // ftMusic are both 2. The same value indexes kOwnPlace below.
        FFileType = TFileType(tile);
        static const TTile kOwnPlace[] = {tMyDoc, tMyVideo, tMyMusic, tMyPictures};
        // The own place of office files is the documents folder, which is already in the list, so
        // it is not named twice.
        if (tile == tOffice)
            ShowTiles({tMyDoc, tSpecifyFolders}, true);
        else
            ShowTiles({tMyDoc, kOwnPlace[tile], tSpecifyFolders}, true);
        SetStep(2);
        break;
    }
    case tMyDoc:
    case tMyVideo:
    case tMyMusic:
    case tMyPictures:
        // The place tiles and the locations run in parallel: tMyPictures is 7 - 4 = 3,
        // soMyPictures.
        SelectLocation(TSearchLocation(tile - tMyDoc));
        break;
    case tSpecifyFolders:
        // Coming from step 2 the list starts empty; lbSearchInClick opens the same page with the
        // current folders instead.
        listSpecifyFolder->clear();
        ShowFolderPage(true);
        break;
    case tCount:
        break;
    }
}

// Records the location, gathers its folders and switches the main page to step 3. The place cases
// append, which works because place tiles are offered only in step 2, when StartOver has left the
// list empty. A place may stand for several folders, and all of them are taken.
void TfmWizard::SelectLocation(TSearchLocation location)
{
    FSearchLocation = location;
    lbSearchIn->setText(LocationName(location));
    switch (location) {
    case soMyDocuments:
        fFolderList += WithTrailingSlash(TKvnSpecialFolders::GetDocumentsDirectory());
        break;
    case soMyVideos:
        fFolderList += WithTrailingSlash(TKvnSpecialFolders::GetVideosDirectory());
        break;
    case soMyMusic:
        fFolderList += WithTrailingSlash(TKvnSpecialFolders::GetMusicDirectory());
        break;
    case soMyPictures:
        fFolderList += WithTrailingSlash(TKvnSpecialFolders::GetPicturesDirectory());
        break;
    case soFolderList:
        // Replaces instead of appending: when the page was opened from the summary, the widget
        // already holds the earlier folders, and they would be listed twice.
        fFolderList.clear();
        for (int i = 0; i < listSpecifyFolder->count(); ++i)
            fFolderList.append(listSpecifyFolder->item(i)->text());
        break;
    }
    lbSearchFor->setText(TileText(TTile(FFileType)));
    lyBack->hide();
    {
        // Without the blocker, setting the stored state would fire toggled, and the handler would
        // save the settings and could show its message although the user clicked nothing.
        const QSignalBlocker quiet(ChkShowDupInMediaLib);
        ChkShowDupInMediaLib->setChecked(Settings.ScanOptions.contains(soShowDupInMediaLib));
    }
    // Offered only where a media library exists, as in the settings.
    ChkShowDupInMediaLib->setVisible(IsAnyMediaLibraryAvailable());
    lbStartOver->show();
    ltGetStarted->show();
    SetStep(3);
    for (QToolButton* tile : Tiles)
        tile->hide();
}

void TfmWizard::imgGetStartedClick()
{
    done(mrOk);
}

// ShowScanWizard answers false for this result, but a changed start-up choice is still saved by
// the destructor.
void TfmWizard::imgCloseClick()
{
    done(mrCancel);
}

void TfmWizard::lyBackClick()
{
    // Back is visible only in step 2, so the step before it is the first one.
    StartOver();
}

void TfmWizard::lbStartOverClick()
{
    StartOver();
}

void TfmWizard::lbSearchInClick()
{
    // Fills the page with the folders chosen so far, including those of a place tile, so they can
    // be extended or thinned out. After OK the location becomes the folder list, and the summary
    // says "Selected Folders".
    listSpecifyFolder->clear();
    listSpecifyFolder->addItems(fFolderList);
    ShowFolderPage(true);
}

void TfmWizard::bAddClick()
{
    QString folder;
    if (!SelectFolderChecked(Translate(QStringLiteral("Select Directory")), folder, false))
        return;
    // Entries are compared as exact text, so the ending slash has to be there first: "/data" and
    // "/data/" then count as the same folder. A repeated folder is dropped without a message.
    folder = IncludeTrailingChar(folder, QLatin1Char('/'));
    for (int i = 0; i < listSpecifyFolder->count(); ++i) {
        if (listSpecifyFolder->item(i)->text() == folder)
            return;
    }
    quint16 reason = 0;
    // System, application, temporary and trash folders are refused; a hidden folder is the user's.
    if (TKvnSpecialFolders::CheckSpecialPathName(folder, reason) &&
        reason != TKvnSpecialFolders::kReasonHidden) {
        if (mainWindow().ShowDropWarningSysApp)
            mainWindow().ShowDropWarningSysApp();
        return;
    }
    listSpecifyFolder->addItem(folder);
}

void TfmWizard::bRemoveClick()
{
    QListWidgetItem* item = listSpecifyFolder->currentItem();
    // The current item can remain set while nothing is selected, as after clearSelection below, so
    // both are tested.
    if (!item || !item->isSelected()) {
        TDialog::Message(
            Translate(QStringLiteral("No items selected. Please select the folder you want to remove.")) +
                kWizardIndent,
            mtInformation, {mbOK});
        return;
    }
    // Deleting the item also takes it out of the list widget. The selection is then cleared, so
    // that another press does not remove a neighbour the user never picked.
    delete item;
    listSpecifyFolder->clearSelection();
}

void TfmWizard::bClearClick()
{
    listSpecifyFolder->clear();
}

void TfmWizard::bOKClick()
{
    // Returns to the main page first, since SelectLocation changes only what that page shows.
    ShowFolderPage(false);
    SelectLocation(soFolderList);
}

void TfmWizard::bCancelClick()
{
    // The edits are dropped simply because fFolderList was not touched; the main page reappears at
    // the step it was left in, 2 or 3.
    ShowFolderPage(false);
}

void TfmWizard::chkDontShowWizardChange(bool checked)
{
    // Changes the setting in memory only; the destructor writes it out.
    Settings.LaunchWizard = !checked;
}

void TfmWizard::ChkShowDupInMediaLibChange(bool checked)
{
    Settings.ScanOptions.set(soShowDupInMediaLib, checked);
    // Saved at once, so the choice stays even if the wizard is closed without a scan. The message
    // appears only when the option is switched on.
    Settings.SaveSettings(false);
    if (checked)
        TfmTransparentMsg::ExecuteTransparentMsg(ShowML, true);
}
