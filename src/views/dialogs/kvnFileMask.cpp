/*
 * Lets the user tick groups of file masks and hands the ticked masks back as one text.
 * showSelector drives it: Prepare fills the list from the settings and ticks it from the field's
 * text, Run shows it, and after OK StoreList writes the groups back before TickedMasks reads the
 * answer. A row's text is the only record of its group, so adding, editing and deleting work on
 * the rows alone and are lost unless OK is pressed. Ticks are not stored in the settings. In the
 * music mode other lists are read, and StoreList leaves them as they are.
 */
#include "views/dialogs/kvnFileMask.h"

#include "core/kvnDialog.h"
#include "core/kvnFileMasks.h"
#include "core/kvnLanguages.h"
#include "core/kvnSettings.h"

#include <algorithm>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

// The music lists hold the formats the tag reader knows: they are ticked, never edited.
constexpr quint8 kMusicMode = 3;

TfmFileMask::TRunner& runner()
{
    // Starts empty, and Run reads an empty runner as "show the dialog for real".
    static TfmFileMask::TRunner instance;
    return instance;
}

// Blanks and control characters at both ends go.
QString trimmed(const QString& text)
{
    // The ends move towards each other and stop when they meet, so a text of blanks alone gives an
    // empty string. For two blanks, "*.txt" and one blank, from becomes 2, to goes from 8 to 7,
    // and mid takes 5 characters.
    qsizetype from = 0, to = text.size();
    while (from < to && text[from].unicode() <= 32)
        ++from;
    while (to > from && text[to - 1].unicode() <= 32)
        --to;
    return text.mid(from, to - from);
}

QString entryText(const QString& description, const QString& mask)
{
    // A group without a description is the bare mask with no bar, which entryName reads back as an
    // empty name.
    return description.isEmpty() ? mask : description + QStringLiteral(" | ") + mask;
}

// The group name of an entry: everything before the character that precedes the "|".
QString entryName(const QString& entry)
{
    // In "Images | *.png" the bar is at 7, so the first 6 characters are the name and the blank
    // before the bar is dropped. A bar at the very start would give -1, for which left() returns
    // the whole text; the lower bound of 0 gives an empty name instead.
    const qsizetype bar = entry.indexOf(QLatin1Char('|'));
    return bar < 0 ? QString() : entry.left(std::max<qsizetype>(0, bar - 1));
}

} // namespace

TfmFileMaskEditor::TfmFileMaskEditor(QWidget* parent) : TKvnForm(parent)
{
    setWindowTitle(QStringLiteral("File Mask Editor"));
    auto* grid = new QGridLayout(this);
    Label1 = new QLabel(QStringLiteral("Mask"), this);
    edMask = new QLineEdit(this);
    lDescription = new QLabel(QStringLiteral("Description"), this);
    edDescription = new QLineEdit(this);
    bOK = new QPushButton(QStringLiteral("OK"), this);
    bCancel = new QPushButton(QStringLiteral("Cancel"), this);
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(edMask, 0, 1, 1, 2);
    grid->addWidget(lDescription, 1, 0);
    grid->addWidget(edDescription, 1, 1, 1, 2);
    grid->addWidget(bOK, 2, 1);
    grid->addWidget(bCancel, 2, 2);
    bOK->setDefault(true);
    connect(bOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);
    resize(361, 116);
    if (TLanguageController* languages = TLanguageController::Instance())
        languages->AddToTranslateList(this);
}

QString TfmFileMaskEditor::ForbiddenCharacters(TMaskType type)
{
    // A folder mask may hold the separators and the colon that a file mask may not.
    return type == mtFileMask ? QStringLiteral("\"/:<>\\|") : QStringLiteral("\"<>|");
}

void TfmFileMaskEditor::accept()
{
    // The first forbidden character ends the check. Returning without the base call keeps the
    // editor open with its text, so the user can correct it.
    const QString forbidden = ForbiddenCharacters(MaskType);
    for (QChar c : edMask->text()) {
        if (forbidden.contains(c)) {
            TDialog::MessageOpenLog(
                Translate(QStringLiteral("Please remove the following symbols from the mask: ")) +
                    QLatin1Char(' ') + forbidden + QStringLiteral("    "),
                mtWarning, {mbOK});
            return;
        }
    }
    QDialog::accept();
}

TfmFileMask::TfmFileMask(bool include, QWidget* parent) : TKvnForm(parent), fInclude(include)
{
    setWindowTitle(
        Translate(include ? QStringLiteral("INCLUDE File Masks") : QStringLiteral("EXCLUDE File Masks")));
    auto* column = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    lbFileMask = new QListWidget(this);
    row->addWidget(lbFileMask, 1);
    auto* buttons = new QVBoxLayout;
    // Each call also appends its button to the column, so the order of the calls below is the
    // order on the screen.
    auto add = [this, buttons](const QString& text, void (TfmFileMask::*handler)()) {
        auto* button = new QPushButton(text, this);
        connect(button, &QPushButton::clicked, this, handler);
        buttons->addWidget(button);
        return button;
    };
    bAddMask = add(QStringLiteral("Add mask"), &TfmFileMask::bAddMaskClick);
    bEditMask = add(QStringLiteral("Edit"), &TfmFileMask::bEditMaskClick);
    bDelete = add(QStringLiteral("Delete"), &TfmFileMask::bDeleteClick);
    bSelectAll = add(QStringLiteral(" Select all "), &TfmFileMask::bSelectAllClick);
    bReverse = add(QStringLiteral(" Reverse selection "), &TfmFileMask::bReverseClick);
    bUnselectAll = add(QStringLiteral(" Unselect all "), &TfmFileMask::bUnselectAllClick);
    bRestoreDefaults = add(QStringLiteral("Restore Defaults"), &TfmFileMask::bRestoreDefaultsClick);
    buttons->addStretch();
    row->addLayout(buttons);
    column->addLayout(row, 1);
    btnOK = new QPushButton(QStringLiteral("OK"), this);
    column->addWidget(btnOK, 0, Qt::AlignHCenter);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    // itemChanged comes for a changed text as well as for a changed tick, and for changes made by
    // code unless the list's signals are blocked.
    connect(lbFileMask, &QListWidget::itemChanged, this, &TfmFileMask::lbFileMaskChangeCheck);
    connect(lbFileMask, &QListWidget::itemDoubleClicked, this, [this] { bEditMaskClick(); });
    resize(830, 380);
    if (TLanguageController* languages = TLanguageController::Instance())
        languages->AddToTranslateList(this);
}

bool TfmFileMask::IsMusicMode() const
{
    return Settings.ComparisonMode() == kMusicMode;
}

void TfmFileMask::Prepare(const QString& currentMasks)
{
    const bool music = IsMusicMode();
    for (QPushButton* b : {bSelectAll, bReverse, bUnselectAll})
        b->setVisible(music);
    for (QPushButton* b : {bAddMask, bEditMask, bDelete})
        b->setEnabled(!music);
    const QString& stored =
        music ? (fInclude ? Settings.IncludeMusicFileMasks : Settings.ExcludeMusicFileMasks)
              : (fInclude ? Settings.IncludeFileMasks : Settings.ExcludeFileMasks);
    Fill(Settings.TranslateMaskGroupNames(stored), false);
    // Fill's own blocker ended when it returned, so the ticking needs a new one; otherwise the
    // handler would untick groups while the loop is still setting them.
    const QSignalBlocker quiet(lbFileMask);
    for (int row = 0; row < lbFileMask->count(); ++row) {
        QListWidgetItem* item = lbFileMask->item(row);
        const QString masks = KvnFileMasks::MaskPart(item->text());
        // Every text contains the empty string, so a row without a mask part has to be excluded
        // explicitly or it would always be ticked.
        item->setCheckState(!masks.isEmpty() && currentMasks.contains(masks) ? Qt::Checked : Qt::Unchecked);
    }
    // The handler was silenced above, so the button is set here. An include list needs at least
    // one ticked group, while an exclude list may have none.
    if (fInclude)
        btnOK->setEnabled(!TickedMasks().isEmpty());
}

void TfmFileMask::Fill(const QString& commaText, bool tickAll)
{
    // AddEntry sets the tick on a row that is already in the list, which would call the change
    // handler for a half-filled list.
    const QSignalBlocker quiet(lbFileMask);
    lbFileMask->clear();
    for (const QString& entry : KvnFileMasks::FromCommaText(commaText))
        AddEntry(entry, tickAll);
}

void TfmFileMask::AddEntry(const QString& entry, bool ticked)
{
    // Constructing the item with the list as parent appends it and makes the list its owner.
    auto* item = new QListWidgetItem(entry, lbFileMask);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
}

QString TfmFileMask::TickedMasks() const
{
    QString masks;
    for (int row = 0; row < lbFileMask->count(); ++row) {
        const QListWidgetItem* item = lbFileMask->item(row);
        if (item->checkState() == Qt::Checked)
            masks += KvnFileMasks::MaskPart(item->text()) + QLatin1Char(';');
    }
    return masks;
}

void TfmFileMask::StoreList() const
{
    if (IsMusicMode())
        return;
    // Texts go back as displayed, with the group names Prepare had translated.
    QStringList entries;
    for (int row = 0; row < lbFileMask->count(); ++row)
        entries.append(lbFileMask->item(row)->text());
    (fInclude ? Settings.IncludeFileMasks : Settings.ExcludeFileMasks) = KvnFileMasks::ToCommaText(entries);
    Settings.SaveSettings(false);
}

void TfmFileMask::lbFileMaskChangeCheck(QListWidgetItem* changed)
{
    // Unticking another row below raises itemChanged again; the flag makes those nested calls
    // return at once.
    if (fInCheckHandler)
        return;
    fInCheckHandler = true;
    // "Any File" never stays ticked together with another group.
    if (!IsMusicMode() && changed && changed->checkState() == Qt::Checked) {
        // The rule works both ways: ticking a "*.*" group unticks all other rows, while ticking
        // "*.txt" unticks only the rows that hold "*.*".
        const bool anyFile = KvnFileMasks::MaskPart(changed->text()).contains(QLatin1String("*.*"));
        for (int row = 0; row < lbFileMask->count(); ++row) {
            QListWidgetItem* item = lbFileMask->item(row);
            if (item == changed)
                continue;
            if (anyFile || KvnFileMasks::MaskPart(item->text()).contains(QLatin1String("*.*")))
                item->setCheckState(Qt::Unchecked);
        }
    }
    if (fInclude)
        btnOK->setEnabled(!TickedMasks().isEmpty());
    fInCheckHandler = false;
}

void TfmFileMask::SetAllChecks(const std::function<bool(bool)>& newState)
{
    {
        // Only the widget's itemChanged is held back; the list's model still tells the view to
        // repaint. The button is then updated once, after the loop, instead of for each row.
        const QSignalBlocker quiet(lbFileMask);
        for (int row = 0; row < lbFileMask->count(); ++row) {
            QListWidgetItem* item = lbFileMask->item(row);
            item->setCheckState(newState(item->checkState() == Qt::Checked) ? Qt::Checked : Qt::Unchecked);
        }
    }
    if (fInclude)
        btnOK->setEnabled(!TickedMasks().isEmpty());
}

void TfmFileMask::bSelectAllClick()
{
    SetAllChecks([](bool) { return true; });
}

void TfmFileMask::bUnselectAllClick()
{
    SetAllChecks([](bool) { return false; });
}

void TfmFileMask::bReverseClick()
{
    SetAllChecks([](bool ticked) { return !ticked; });
}

void TfmFileMask::bRestoreDefaultsClick()
{
    // Only the rows change here; outside the music mode the settings follow when the selector is
    // closed with OK. Music defaults come all ticked for include and all unticked for exclude.
    if (IsMusicMode()) {
        Fill(KvnFileMasks::DefaultMusicFileMasks(), fInclude);
    } else if (fInclude) {
        Fill(KvnFileMasks::DefaultIncludeFileMasks(), false);
        const QSignalBlocker quiet(lbFileMask);
        // The default include list must have a first row, since item(0) is used without a test.
        lbFileMask->item(0)->setCheckState(Qt::Checked); // "Any File"
    } else {
        Fill(KvnFileMasks::DefaultExcludeFileMasks(), false);
    }
    // The include branches have just set ticks and an exclude list needs none, so the ticks are
    // not counted again.
    btnOK->setEnabled(true);
}

void TfmFileMask::bAddMaskClick()
{
    TfmFileMaskEditor editor(this);
    editor.setWindowTitle(Translate(QStringLiteral("Add File Mask")));
    editor.bOK->setText(Translate(QStringLiteral("Add")));
    if (Run(editor) != QDialog::Accepted)
        return;
    const QString mask = trimmed(editor.edMask->text());
    if (mask.isEmpty())
        return;
    // The new group goes to the end of the list unticked, so it takes part only after the user
    // ticks it.
    AddEntry(entryText(trimmed(editor.edDescription->text()), mask), false);
}

void TfmFileMask::bEditMaskClick()
{
    QListWidgetItem* item = lbFileMask->currentItem();
    if (!item)
        return;
    TfmFileMaskEditor editor(this);
    editor.setWindowTitle(Translate(QStringLiteral("Edit File Mask")));
    editor.bOK->setText(Translate(QStringLiteral("Save")));
    editor.edMask->setText(KvnFileMasks::MaskPart(item->text()));
    editor.edDescription->setText(entryName(item->text()));
    if (Run(editor) != QDialog::Accepted)
        return;
    const QString mask = trimmed(editor.edMask->text());
    // An emptied mask leaves the row as it was. Setting the text raises itemChanged, so a ticked
    // row whose mask becomes "*.*" unticks the others at once.
    if (!mask.isEmpty())
        item->setText(entryText(trimmed(editor.edDescription->text()), mask));
}

void TfmFileMask::bDeleteClick()
{
    // The item's destructor takes it out of the list, and with no current row this deletes null,
    // which does nothing.
    delete lbFileMask->currentItem();
}

void TfmFileMask::SetRunner(TRunner r)
{
    // Passing an empty function brings back the real dialogs.
    runner() = std::move(r);
}

int TfmFileMask::Run(QDialog& dialog)
{
    return runner() ? runner()(dialog) : dialog.exec();
}

namespace {

QString showSelector(bool include, const QString& currentMasks)
{
    TfmFileMask selector(include, DialogParent());
    selector.Prepare(currentMasks);
    // Any answer other than Accepted returns the field's text unchanged and skips StoreList, so
    // the edited groups go away with the selector.
    if (TfmFileMask::Run(selector) != QDialog::Accepted)
        return currentMasks;
    selector.StoreList();
    return selector.TickedMasks();
}

} // namespace

QString ShowIncludeFileMaskDialog(const QString& currentMasks)
{
    return showSelector(true, currentMasks);
}

QString ShowExcludeFileMaskDialog(const QString& currentMasks)
{
    return showSelector(false, currentMasks);
}
