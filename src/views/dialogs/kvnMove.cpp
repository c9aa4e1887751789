/*
 * Asks where the ticked files should be moved and whether to keep their folder structure. The
 * constructor fills the fields from the settings or, for a plug-in with virtual files, leaves the
 * folder empty, and sbSelectClick puts a picked folder into the field. Closing goes through done,
 * which on Yes calls validate; that checks the folder, creates a local one where needed and saves
 * both choices. The window closes on Yes only when validate agrees.
 */
#include "views/dialogs/kvnMove.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnSettings.h"
#include "core/kvnSpecialFolders.h"
#include "core/ui/kvnWidgetUtils.h"
#include "engine/plugins/kvnPluginRegistry.h"
#include "platform/FileOps.h"
#include "platform/PathText.h"
#include "platform/PosixFs.h"
#include "views/dialogs/kvnDelete.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

void warn(const char* text)
{
    TDialog::MessageOpenLog(Translate(QString::fromLatin1(text)), mtWarning, {mbOK});
}

} // namespace

TfmMove::TfmMove(QWidget* parent) : TKvnForm(parent)
{
    setWindowTitle(QStringLiteral("Move Selected to Specified Folder"));
    auto* layout = new QVBoxLayout(this);
    edFolder = new QLineEdit;
    sbSelect = new QToolButton;
    sbSelect->setText(QStringLiteral("Browse"));
    chkKFS = new QCheckBox(QStringLiteral("Keep folder structure"));
    Text1 = new QLabel(QStringLiteral("Do you really want to move selected files?"));
    Text1->setStyleSheet(QStringLiteral("font-weight: bold"));
    Text2 = new QLabel(QStringLiteral("Your files will be saved to the folder you've selected above."));
    lbDiffer = new QLabel;
    lbDiffer->setWordWrap(true);
    lbDiffer->setStyleSheet(QStringLiteral("color: red"));
    lbDiffer->hide();
    auto* yes = Button1 = new QPushButton(QStringLiteral("Yes"));
    auto* no = Button2 = new QPushButton(QStringLiteral("No"));

    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(edFolder, 1);
    folderRow->addWidget(sbSelect);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(yes);
    buttons->addWidget(no);
    layout->addWidget(new QLabel(QStringLiteral("Select folder:")));
    layout->addLayout(folderRow);
    layout->addWidget(chkKFS);
    layout->addWidget(Text1);
    layout->addWidget(Text2);
    layout->addWidget(lbDiffer);
    layout->addLayout(buttons);

    connect(sbSelect, &QToolButton::clicked, this, &TfmMove::sbSelectClick);
    // The answers are mrYes and mrNo, not Accepted and Rejected, and done looks for mrYes to
    // decide whether to check.
    connect(yes, &QPushButton::clicked, this, [this] { done(mrYes); });
    connect(no, &QPushButton::clicked, this, [this] { done(mrNo); });

    const IScannerPluginRef plugin = GetCurrentScannerPlugin();
    const bool virtualFiles = CurrentPluginSupportsVirtualFiles();
    // A plug-in that cannot move files gets an empty, locked folder field and no structure option.
    if (virtualFiles && plugin && !plugin->SupportsMoveFiles()) {
        edFolder->clear();
        edFolder->setReadOnly(true);
        chkKFS->setChecked(false);
        chkKFS->setEnabled(false);
    } else {
        edFolder->setReadOnly(false);
        // The stored folder and the dated proposal are used for local files only; the proposal
        // comes in when nothing is stored.
        if (virtualFiles)
            edFolder->clear();
        else if (!Settings.DupMovePathToMove.isEmpty())
            edFolder->setText(Settings.DupMovePathToMove);
        else
            edFolder->setText(ProposedFolder(QDate::currentDate()));
        chkKFS->setEnabled(true);
        chkKFS->setChecked(Settings.DupMoveKeepFolderStructure);
    }
    if (TLanguageController* languages = TLanguageController::Instance())
        languages->AddToTranslateList(this);
}

void TfmMove::ShowTicked(const TTickedSummary& ticked)
{
    lbDiffer->setText(DifferFromKeptText(ticked.DifferFromKept));
    // With no differing files the label is hidden and takes no room, so the window is resized
    // after the change to fit either case.
    lbDiffer->setVisible(ticked.DifferFromKept > 0);
    adjustSize();
}

QString TfmMove::ProposedFolder(const QDate& today)
{
    // value(0) gives an empty text instead of failing when the list has no entry. The date is
    // written as year, month and day with leading zeros, so the names of such folders sort by day.
    const QString documents = TKvnSpecialFolders::GetDocumentsDirectory().value(0);
    return kvn::fs::joinPath(documents, QStringLiteral("KVN") + today.toString(QStringLiteral("yyyyMMdd")));
}

void TfmMove::sbSelectClick()
{
    if (CurrentPluginSupportsVirtualFiles()) {
        const IScannerPluginRef plugin = GetCurrentScannerPlugin();
        // The earlier pick is dropped first, so the test after SelectFolder can succeed only with
        // a folder from this call.
        fSelectVFolder.reset();
        const QString title = Translate(QStringLiteral("Select folder"));
        if (plugin && plugin->SelectFolder(title, title, true, {}, fSelectVFolder, {}) && fSelectVFolder)
            edFolder->setText(fSelectVFolder->DisplayPath());
        return;
    }
    // A separate variable receives the choice, so cancelling leaves the text in the field
    // untouched.
    QString folder;
    if (SelectFolderChecked(Translate(QStringLiteral("Select Directory")), folder, false))
        edFolder->setText(folder);
}

bool TfmMove::validate()
{
    const QString folder = edFolder->text();
    bool valid = true;
    if (folder.trimmed().isEmpty()) {
        warn("Folder must be specified");
        valid = false;
    }
    // Virtual folders are not tested as paths on the disk. For local ones makePath both creates
    // and checks, and it is reached only with a full path, so a refused relative name leaves
    // nothing behind. The text is not trimmed for this test: a blank before the "/" is refused
    // too.
    if (!CurrentPluginSupportsVirtualFiles()) {
        // A relative name would be made below whatever folder the program happened to start in.
        if (!folder.trimmed().isEmpty() && !folder.startsWith(QLatin1Char('/'))) {
            warn("The folder must be given as a full path, starting with \"/\"");
            valid = false;
        } else if (folder.trimmed().isEmpty() || !kvn::fs::makePath(folder)) {
            warn("Folder must exist");
            valid = false;
        }
    }
    Settings.DupMovePathToMove = folder;
    Settings.DupMoveKeepFolderStructure = chkKFS->isChecked();
    Settings.SaveSettings(false);
    return valid;
}

void TfmMove::done(int result)
{
    // Returning without the base call keeps the window open for another try. Every other result,
    // such as No or Escape, closes it without checking or saving.
    if (result == mrYes && !validate())
        return;
    TKvnForm::done(result);
}
