/*
 * Asks how the ticked items are to be deleted, and leaves the deleting to the caller. The
 * constructor builds two halves, one for the trash and one for permanent deletion, then picks the
 * wording, the enabled halves and the preselected choice from the comparison mode and the current
 * scanner plugin. ShowTicked is a separate step after construction that adds the number of items
 * and, if needed, a warning about differing sizes. Yes and No end the window with mrYes or mrNo,
 * and the choice is then read from the radio buttons.
 */
#include "views/dialogs/kvnDelete.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnSettings.h"
#include "core/kvnUtils.h"
#include "engine/actions/kvnFileActions.h"
#include "engine/plugins/kvnPluginRegistry.h"

#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The empty-folder scan mode, and the cloud modes whose stores keep no per-drive trash.
constexpr quint8 kEmptyFolderMode = 14;
constexpr quint8 kGoogleDriveMode = 9;
constexpr quint8 kDropboxMode = 11;

// The strings are the English keys handed to Translate. They are read with fromLatin1, so they
// must not hold characters outside Latin-1.
struct TDeleteTexts
{
    const char* caption;
    const char* toBin;
    const char* permanently;
    const char* warning1;
    const char* warning2;
    const char* question;
};

// A file goes to the trash of its own file system, whatever its path: the texts name neither a
// path limit nor a per-drive switch.
const TDeleteTexts kFileTexts{"Delete files",
                              "Move Files to the Trash",
                              "Delete Files Permanently",
                              "Slower option, the files can be restored from the Trash",
                              "Faster option, deletes files without placing them into the Trash",
                              "Do you really want to delete the selected files?"};
const TDeleteTexts kFolderTexts{
    "Delete folders",
    "Move Folders to the Trash",
    "Delete Folders Permanently",
    "Slower option, the folders can be restored from the Trash",
    "Faster option, deletes folders without placing them into the Trash",
    "Do you really want to delete the selected folders?"};

// Made without a parent: the caller has to put the button into a layout that belongs to a widget,
// which then owns it. The theme's picture is used when there is one, else the style's standard
// one.
QToolButton* pictureButton(const QString& themeName, QStyle::StandardPixmap fallback)
{
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(QIcon::fromTheme(themeName, QApplication::style()->standardIcon(fallback)));
    // The pictures of the design are 96 pixels square.
    button->setIconSize(QSize(96, 96));
    return button;
}

QLabel* warningLabel()
{
    auto* label = new QLabel;
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setStyleSheet(QStringLiteral("color: red; font-size: 11pt"));
    return label;
}

QRadioButton* bigRadio()
{
    auto* radio = new QRadioButton;
    radio->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 13pt"));
    return radio;
}

} // namespace

TfmDelete::TfmDelete(QWidget* parent) : TKvnForm(parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* halves = new QHBoxLayout;

    // The half gets its parent only when the row of halves joins the window's layout below.
    // Keeping each choice in a widget of its own lets the constructor disable picture, radio
    // button and texts in one call.
    layInBin = new QWidget;
    auto* inBin = new QVBoxLayout(layInBin);
    imgBin = pictureButton(QStringLiteral("user-trash"), QStyle::SP_TrashIcon);
    rbMoveToRecycleBin = bigRadio();
    lbBinEnabled = new QLabel(QStringLiteral("(Files on another file system go to that file system's own "
                                             "Trash)"));
    lbBinEnabled->setWordWrap(true);
    lbBinEnabled->setAlignment(Qt::AlignHCenter);
    txtWarning1 = warningLabel();
    inBin->addWidget(imgBin, 0, Qt::AlignHCenter);
    inBin->addWidget(rbMoveToRecycleBin, 0, Qt::AlignHCenter);
    inBin->addWidget(lbBinEnabled);
    inBin->addWidget(txtWarning1);
    inBin->addStretch();

    layNotToBin = new QWidget;
    auto* notToBin = new QVBoxLayout(layNotToBin);
    imgBinNo = pictureButton(QStringLiteral("edit-delete"), QStyle::SP_DialogDiscardButton);
    rbDeletePermanently = bigRadio();
    txtWarning2 = warningLabel();
    notToBin->addWidget(imgBinNo, 0, Qt::AlignHCenter);
    notToBin->addWidget(rbDeletePermanently, 0, Qt::AlignHCenter);
    notToBin->addWidget(txtWarning2);
    notToBin->addStretch();

    // The two choices sit in separate halves: only a group makes them exclusive.
    auto* choice = new QButtonGroup(this);
    choice->addButton(rbMoveToRecycleBin);
    choice->addButton(rbDeletePermanently);

    halves->addWidget(layInBin);
    halves->addWidget(layNotToBin);
    layout->addLayout(halves);

    // This line and the warning under it stay hidden until ShowTicked has figures to show, so a
    // window opened without that call has no empty rows.
    lbTicked = new QLabel;
    lbTicked->setAlignment(Qt::AlignHCenter);
    lbTicked->hide();
    lbDiffer = warningLabel();
    lbDiffer->hide();
    layout->addWidget(lbTicked);
    layout->addWidget(lbDiffer);

    lbConfirm = new QLabel;
    lbConfirm->setStyleSheet(QStringLiteral("font-weight: bold"));
    lbConfirm->setAlignment(Qt::AlignHCenter);
    bYes = new QPushButton(QStringLiteral("Yes"));
    bNo = new QPushButton(QStringLiteral("No"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(bYes);
    buttons->addWidget(bNo);
    buttons->addStretch();
    layout->addWidget(lbConfirm);
    layout->addLayout(buttons);

    connect(imgBin, &QToolButton::clicked, this, &TfmDelete::imgBinClick);
    connect(imgBinNo, &QToolButton::clicked, this, &TfmDelete::imgBinNoClick);
    // The answer closes the window directly; the radio buttons are left for the caller to read.
    connect(bYes, &QPushButton::clicked, this, [this] { done(mrYes); });
    connect(bNo, &QPushButton::clicked, this, [this] { done(mrNo); });
    if (TLanguageController* languages = TLanguageController::Instance())
        languages->AddToTranslateList(this);

    const quint8 mode = Settings.FComparisonMode;
    const IScannerPluginRef plugin = GetCurrentScannerPlugin();
    // Without a plugin the items count as files. The value also decides the wording in ShowTicked,
    // so it has to be set before that is called.
    fFolders = plugin && plugin->ScannerType() == kEmptyFolderMode;
    const TDeleteTexts& texts = fFolders ? kFolderTexts : kFileTexts;
    // Reads the key as Latin-1 and looks up its translation; the tables above hold only keys.
    auto tr = [](const char* text) { return Translate(QString::fromLatin1(text)); };
    setWindowTitle(tr(texts.caption));
    rbMoveToRecycleBin->setText(tr(texts.toBin));
    rbDeletePermanently->setText(tr(texts.permanently));
    txtWarning1->setText(tr(texts.warning1));
    txtWarning2->setText(tr(texts.warning2));
    lbConfirm->setText(tr(texts.question));
    // The cloud test looks at the comparison mode in the settings, while the folder test above
    // asks the plugin.
    const bool cloud = mode == kGoogleDriveMode || mode == kDropboxMode;
    txtWarning1->setVisible(!cloud);
    txtWarning2->setVisible(!cloud);
    // The remark is about the trash of local file systems; a cloud keeps its own.
    lbBinEnabled->setVisible(!cloud);

    // The trash is the starting choice; the block below may move it to permanent deletion. Without
    // a plugin that block is skipped, and both halves stay enabled with the trash chosen.
    rbMoveToRecycleBin->setChecked(true);
    // A source whose items are the local files themselves (a media library's tracks) offers the
    // trash as the file modes do, and keeps it as the choice.
    if (plugin && !KvnActionPlan::PluginItemsAreLocalFiles()) {
        // The plugin says which halves can be used. Outside the cloud modes permanent deletion
        // becomes the preselected choice whenever it is supported, even if the trash is too: a
        // plugin that supports both opens with rbDeletePermanently checked, while the same answers
        // in a cloud mode leave rbMoveToRecycleBin checked.
        layNotToBin->setEnabled(plugin->SupportsDeleteFiles());
        layInBin->setEnabled(plugin->SupportsMoveToTrash());
        // A cloud file deleted permanently is gone from every device of the account: the trash
        // stays the choice until the user picks the other.
        if (layNotToBin->isEnabled() && !cloud)
            rbDeletePermanently->setChecked(true);
    }
}

// Can be called again with new figures: both lines are rewritten each time, and the warning is
// hidden again when nothing differs.
void TfmDelete::ShowTicked(const TTickedSummary& ticked)
{
    const QString count = FormatNumberGrouped(ticked.Count);
    // Folders get the count alone; the freed size is given for files only. Blanks around the
    // formatted size are cut so that it sits cleanly in the sentence.
    lbTicked->setText(fFolders ? Translate(QStringLiteral("Ticked: %1 folder(s)")).arg(count)
                               : Translate(QStringLiteral("Ticked: %1 file(s), freeing %2"))
                                     .arg(count, FormatFileSize(ticked.SpaceFreed).trimmed()));
    lbTicked->show();
    lbDiffer->setText(DifferFromKeptText(ticked.DifferFromKept));
    // With a count of 0 the text has been set but is not shown; from 1 on the warning appears.
    lbDiffer->setVisible(ticked.DifferFromKept > 0);
    // The window fits what it now says.
    adjustSize();
}

// The number is put in after the translation, so the key is the same for any count. A translation
// has to keep the %1, or the number is lost.
QString DifferFromKeptText(int count)
{
    return Translate(QStringLiteral("%1 of the ticked files differ in size from the file kept in their group: "
                                    "their contents are not the same."))
        .arg(FormatNumberGrouped(count));
}

// Words the matter as a question, where DifferFromKeptText only states it. The count is filled in
// the same way, after the translation.
QString DeleteDifferingQuestion(int count)
{
    return Translate(QStringLiteral("%1 of the files to delete permanently differ in size from the file kept "
                                    "in their group: they are no copies of it. Delete them permanently all the "
                                    "same?"))
        .arg(FormatNumberGrouped(count));
}

// Checking this radio button unchecks the other through their button group. The picture sits
// inside its half, so it takes no clicks while that half is disabled.
void TfmDelete::imgBinClick()
{
    rbMoveToRecycleBin->setChecked(true);
}

void TfmDelete::imgBinNoClick()
{
    rbDeletePermanently->setChecked(true);
}
