/*
 * Lets the user pick one folder of a mail store, or of a vCard store in the contact modes, and
 * returns its index in the caller's list. PickOlFolder builds a window for each call and hands it
 * to the caller's populate function, which fills the tree through the IOlFolderTree methods. Nodes
 * refer to folders by index, so tree and list have to be filled together. Adding a store runs the
 * populate function again and, when the list grew, keeps the new folder in the settings.
 */
#include "sources/ui/kvnOutlookExpressSelectFolder.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnSettings.h"
#include "core/ui/kvnWidgetUtils.h"
#include "views/dialogs/kvnMainFormPlace.h"

#include <algorithm>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The picker serves the contact modes too: its store is then a folder of vCard files.
bool contactMode()
{
    // Read on each call, so the texts and the choice of the settings list follow the mode in force
    // at that moment.
    const quint8 mode = Settings.ComparisonMode();
    return mode == 5 || mode == 13;
}

// The folder index a node carries; nodes are never removed while the window lives.
constexpr int kFolderIndexRole = Qt::UserRole + 1;
// The window's and the label's margins around the note that no store was found.
constexpr int kNoteMargin = 30;

} // namespace

TfmSelectOutlookExMailFolder::TfmSelectOutlookExMailFolder(QWidget* parent) : TKvnForm(parent)
{
    setWindowTitle(Translate(QStringLiteral("Please Select Mail Folder")));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(5);
    tvFolderList = new QTreeWidget(this);
    tvFolderList->setObjectName(QStringLiteral("tvFolderList"));
    tvFolderList->setHeaderHidden(true);
    tvFolderList->setColumnCount(1);
    tvFolderList->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tvFolderList->setDragEnabled(true);
    bOk = new QPushButton(Translate(QStringLiteral("OK")), this);
    bOk->setObjectName(QStringLiteral("bOk"));
    bOk->setDefault(true);
    // Nothing is chosen yet; the currentItemChanged handler below enables the button.
    bOk->setEnabled(false);
    Cancel = new QPushButton(Translate(QStringLiteral("Cancel")), this);
    Cancel->setObjectName(QStringLiteral("Cancel"));
    bAddStore = new QPushButton(Translate(QStringLiteral("Add Maildir...")), this);
    bAddStore->setObjectName(QStringLiteral("bAddStore"));
    bAddStore->setToolTip(Translate(QStringLiteral("Add a Maildir mail store by its folder")));
    bAddStore->setVisible(false);
    for (QPushButton* b : {bAddStore, bOk, Cancel})
        b->setMinimumWidth(80);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(5);
    buttons->addWidget(bAddStore);
    buttons->addStretch();
    buttons->addWidget(bOk);
    buttons->addWidget(Cancel);
    lbNoStore = new QLabel(this);
    lbNoStore->setObjectName(QStringLiteral("lbNoStore"));
    lbNoStore->setWordWrap(true);
    lbNoStore->setAlignment(Qt::AlignCenter);
    lbNoStore->setVisible(false);
    // The tree and the note have the same stretch and UpdateNoStoreNote shows one of them at a
    // time, so the visible one fills the room above the buttons.
    layout->addWidget(tvFolderList, 1);
    layout->addWidget(lbNoStore, 1);
    layout->addLayout(buttons);
    resize(316, 226);
    // OK only with a folder chosen; a double click chooses at once.
    connect(tvFolderList, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) { bOk->setEnabled(current != nullptr); });
    connect(tvFolderList, &QTreeWidget::itemDoubleClicked, this, [this] { done(mrOk); });
    // The button is enabled for any current node; one that carries a negative index leaves the
    // window open.
    connect(bOk, &QPushButton::clicked, this, [this] {
        if (SelectedFolderIndex() >= 0)
            done(mrOk);
    });
    connect(Cancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    connect(bAddStore, &QPushButton::clicked, this, [this] { AddStoreFolder(); });
    if (TLanguageController* languages = TLanguageController::Instance())
        languages->AddToTranslateList(this);
    AlignCenterOnMainForm(this);
}

// Deletes the items, so a TNode handed out earlier must not be used after this.
void TfmSelectOutlookExMailFolder::Clear()
{
    tvFolderList->clear();
}

// A TNode is the item's pointer in another type, and a null parent puts the node at the top level.
// Opening the parent as each child arrives leaves the whole tree unfolded.
IOlFolderTree::TNode TfmSelectOutlookExMailFolder::AddFolderNode(TNode AParent, const QString& AText,
                                                                 int AFolderIndex)
{
    auto* parent = reinterpret_cast<QTreeWidgetItem*>(AParent);
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tvFolderList);
    item->setText(0, AText);
    item->setToolTip(0, AText);
    item->setData(0, kFolderIndexRole, AFolderIndex);
    item->setIcon(0, QIcon::fromTheme(QStringLiteral("folder")));
    if (parent)
        parent->setExpanded(true);
    return reinterpret_cast<TNode>(item);
}

// The note takes the place of the tooltip that AddFolderNode set to the folder's name; a null node
// is ignored.
void TfmSelectOutlookExMailFolder::SetFolderNodeNote(TNode ANode, const QString& ANote)
{
    auto* item = reinterpret_cast<QTreeWidgetItem*>(ANode);
    if (!item)
        return;
    // Greyed but not disabled: its sub-folders stay choosable, and choosing it says why it is not.
    item->setToolTip(0, ANote);
    item->setForeground(0, tvFolderList->palette().brush(QPalette::Disabled, QPalette::Text));
}

// toInt gives 0, a valid index, for a node without the role, so whatever adds a node has to set it
// as AddFolderNode does.
int TfmSelectOutlookExMailFolder::SelectedFolderIndex() const
{
    const QTreeWidgetItem* item = tvFolderList->currentItem();
    return item ? item->data(0, kFolderIndexRole).toInt() : -1;
}

// Searches all levels from the top and takes the first match, which also enables OK through
// currentItemChanged. An unknown index leaves the choice as it was.
void TfmSelectOutlookExMailFolder::SelectFolderIndex(int AFolderIndex)
{
    for (QTreeWidgetItemIterator it(tvFolderList); *it; ++it) {
        if ((*it)->data(0, kFolderIndexRole).toInt() == AFolderIndex) {
            tvFolderList->setCurrentItem(*it);
            return;
        }
    }
}

// An empty function hides the button again. The constructor's Maildir texts stand unless a contact
// mode is on.
void TfmSelectOutlookExMailFolder::SetOnAddStore(std::function<QString(const QString&)> AOnAddStore)
{
    FOnAddStore = std::move(AOnAddStore);
    bAddStore->setVisible(bool(FOnAddStore));
    if (contactMode()) {
        bAddStore->setText(Translate(QStringLiteral("Add vCard Folder...")));
        bAddStore->setToolTip(Translate(QStringLiteral("Add a folder of vCard (.vcf) contacts")));
    }
}

// Has to run after each filling of the tree and after SetOnAddStore, since the note depends on
// both.
void TfmSelectOutlookExMailFolder::UpdateNoStoreNote()
{
    const bool none = tvFolderList->topLevelItemCount() == 0;
    if (none) {
        const bool contacts = contactMode();
        QString note = contacts ? Translate(QStringLiteral("No address book was found."))
                                : Translate(QStringLiteral("No mail store was found."));
        // The hint names the button, so it appears only when there is a handler and the button is
        // shown.
        if (FOnAddStore)
            note += QLatin1Char('\n') +
                    (contacts ? Translate(QStringLiteral("Add a folder of vCard contacts with \"Add vCard "
                                                         "Folder...\"."))
                              : Translate(QStringLiteral("Add the folder of a Maildir mail store with \"Add "
                                                         "Maildir...\".")));
        lbNoStore->setText(note);
        // Each sentence on a line of its own: the window grows to fit the longer one.
        const QFontMetrics metrics(lbNoStore->font());
        int widest = 0;
        for (const QString& line : note.split(QLatin1Char('\n')))
            widest = std::max(widest, metrics.horizontalAdvance(line));
        // With the initial width of 316, a widest line of 340 needs 370 and the window grows to
        // that; a line of 250 needs 280 and changes nothing. The window is never made narrower
        // here.
        const int room = widest + kNoteMargin;
        if (room > width()) {
            resize(room, height());
            AlignCenterOnMainForm(this);
        }
    }
    lbNoStore->setVisible(none);
    tvFolderList->setVisible(!none);
}

void TfmSelectOutlookExMailFolder::AddStoreFolder()
{
    if (!FOnAddStore)
        return;
    RememberFileDialogFolder(QDir::homePath());
    QString folder;
    const QString title = contactMode() ? Translate(QStringLiteral("Select a vCard Folder"))
                                        : Translate(QStringLiteral("Select a Maildir Folder"));
    if (!SelectFolderChecked(title, folder, true))
        return;
    // The handler answers with the reason of a refusal; an empty text means the store was taken.
    const QString refused = FOnAddStore(folder);
    if (!refused.isEmpty())
        TDialog::Message(refused + QStringLiteral("    "), mtWarning, {mbOK});
}

// Returns an index into AFolders as it stands after the last populate call, or -1 on Cancel or
// without a usable choice.
int TOlFolderPickerWindow::PickOlFolder(const QString& ATitle, const TOlPopulateFolderTree& APopulate,
                                        TOlFolderList& AFolders, const TOlAddStore& AAddStore)
{
    TfmSelectOutlookExMailFolder window(MainFormWidget());
    if (!ATitle.isEmpty())
        window.setWindowTitle(ATitle);
    APopulate(window, AFolders);
    if (AAddStore) {
        // Capturing by reference works because the handler belongs to the local window and runs
        // while this function is still in exec.
        window.SetOnAddStore([&](const QString& root) {
            const QString refused = AAddStore(root);
            if (!refused.isEmpty())
                return refused;
            // The tree shows a new store at once, its top folder chosen; the store is kept for the
            // next start. A store listed already adds no folder and is not kept twice.
            const int before = int(AFolders.size());
            APopulate(window, AFolders);
            window.UpdateNoStoreNote();
            // With 7 folders before and 10 after, index 7 is the first new one. This relies on the
            // populate function keeping the old folders in place and appending the new ones.
            if (AFolders.size() > before) {
                window.SelectFolderIndex(before);
                // The list is searched by plain text, so a relative path is made absolute before
                // it is compared and kept.
                const QString path = QFileInfo(root).absoluteFilePath();
                QStringList& kept = contactMode() ? Settings.ContactFolders : Settings.MaildirRoots;
                if (!kept.contains(path)) {
                    kept << path;
                    Settings.SaveSettings(false);
                }
            }
            return QString();
        });
    }
    // Without a way to add a store an empty tree is a dead end, so the window is not shown. With
    // one it opens, and the note explains what to do.
    if (AFolders.isEmpty() && !AAddStore) {
        TDialog::Message(Translate(QStringLiteral("The mail store holds no folder to choose.")) +
                             QStringLiteral("    "),
                         mtWarning, {mbOK});
        return -1;
    }
    window.UpdateNoStoreNote();
    if (window.exec() != mrOk)
        return -1;
    const int index = window.SelectedFolderIndex();
    // A double click closes the window without testing the index, so the range is checked here.
    return index >= 0 && index < AFolders.size() ? index : -1;
}

void InstallMailFolderPicker()
{
    // Registered by address, so it has to outlive this call; a static lasts until the program
    // ends.
    static TOlFolderPickerWindow picker;
    SetOlFolderPicker(&picker);
}
