/*
 * Edits CurrentSearchFilter, which is loaded into the controls on construction and written back by
 * Search or by closing with Yes or OK. Search leaves the window open and hands the filter and
 * FLastSearchPosition to the callback, while the filter button closes the window and leaves the
 * filtering to the caller. Saving a changed filter sets the position back to zero, so the next
 * search covers the list from its start. The callback and the start position have to be set before
 * the window runs, as ShowSearchFilterDialog does.
 */
#include "views/dialogs/kvnSearchFilterDlg.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnSettings.h"
#include "core/kvnUtils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// The largest size the number box takes: 10^15 as the single-precision box of the design held it.
constexpr double kMaxFileSize = 999999986991104.0;

// Shared by the key filter and the clean-up of edited text, so typing and pasting follow one rule.
// It judges single characters, not their order: "1,3-5" passes, and so does "-,-".
bool isGroupPatternChar(QChar c)
{
    return c.isDigit() || c == QLatin1Char(',') || c == QLatin1Char('-');
}

} // namespace

TfmSearchFilterDlg::TfmSearchFilterDlg(QWidget* parent) : TKvnForm(parent)
{
    setWindowTitle(QStringLiteral("Search / Filter Duplicates"));
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("File name:")), 0, 0);
    edtFileNamePattern = new QLineEdit(QStringLiteral("*"));
    grid->addWidget(edtFileNamePattern, 0, 1, 1, 4);
    auto* nameHint = new QLabel(
        QStringLiteral("Use symbol \"*\" for any string and symbol \"?\" for any single character."));
    nameHint->setWordWrap(true);
    grid->addWidget(nameHint, 1, 0, 1, 5);

    cbFileDate = new QCheckBox(QStringLiteral("Date between:"));
    ceStartDate = new QDateEdit;
    ceEndDate = new QDateEdit;
    ceStartDate->setCalendarPopup(true);
    ceEndDate->setCalendarPopup(true);
    // Dates and numbers in the program's language, as the rest of the window reads.
    setLocale(DisplayLocale());
    ceStartDate->setDisplayFormat(GetDateTimeFormatString(false));
    ceEndDate->setDisplayFormat(GetDateTimeFormatString(false));
    txtAnd = new QLabel(QStringLiteral("and"));
    grid->addWidget(cbFileDate, 2, 0);
    grid->addWidget(ceStartDate, 2, 1);
    grid->addWidget(txtAnd, 2, 2);
    grid->addWidget(ceEndDate, 2, 3, 1, 2);

    cbFileSize = new QCheckBox(QStringLiteral("File size:"));
    cbSizeCompare = new QComboBox;
    // The order matters: the index is cast to TSizeSearchCondition when saving and set from the
    // filter when loading, so moving an entry changes what stored filters mean.
    cbSizeCompare->addItems(
        {QStringLiteral("equal"), QStringLiteral("larger than"), QStringLiteral("less than")});
    nbFileSize = new QDoubleSpinBox;
    nbFileSize->setDecimals(0);
    nbFileSize->setRange(0, kMaxFileSize);
    nbFileSize->setAlignment(Qt::AlignRight);
    cbSizeMeasure = new QComboBox;
    // Tied by index to TSizeSearchMeathure in the same way, so new units must not shift the
    // existing ones.
    cbSizeMeasure->addItems(
        {QStringLiteral("B"), QStringLiteral("KB"), QStringLiteral("MB"), QStringLiteral("GB")});
    cbSizeMeasure->setCurrentIndex(1);
    grid->addWidget(cbFileSize, 3, 0);
    grid->addWidget(cbSizeCompare, 3, 1);
    grid->addWidget(nbFileSize, 3, 2, 1, 2);
    grid->addWidget(cbSizeMeasure, 3, 4);

    cbDupGroup = new QCheckBox(QStringLiteral("Duplicate Group:"));
    edtDupGroupPattern = new QLineEdit;
    // Lets eventFilter see each key before the edit box does, so an unwanted character never
    // appears.
    edtDupGroupPattern->installEventFilter(this);
    tDupGroupHint =
        new QLabel(QStringLiteral("Use symbol \",\" to separate groups and \"-\" to set a group range."));
    tDupGroupHint->setWordWrap(true);
    // The hint comes and goes with the group check box; its room stays, so that the buttons
    // below it do not jump up and down under the pointer.
    QSizePolicy keepRoom = tDupGroupHint->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    tDupGroupHint->setSizePolicy(keepRoom);
    grid->addWidget(cbDupGroup, 4, 0);
    grid->addWidget(edtDupGroupPattern, 4, 1, 1, 4);
    grid->addWidget(tDupGroupHint, 5, 0, 1, 5);

    auto* buttons = new QHBoxLayout;
    btnSearch = new QPushButton(QStringLiteral("Search"));
    btnFilter = new QPushButton(QStringLiteral("Filter Duplicate List"));
    btnCancel = new QPushButton(QStringLiteral("Cancel"));
    buttons->addWidget(btnSearch);
    buttons->addWidget(btnFilter);
    buttons->addStretch();
    buttons->addWidget(btnCancel);
    grid->addLayout(buttons, 6, 0, 1, 5);

    connect(cbFileDate, &QCheckBox::toggled, this, &TfmSearchFilterDlg::UpdateEnabled);
    connect(cbFileSize, &QCheckBox::toggled, this, &TfmSearchFilterDlg::UpdateEnabled);
    connect(cbDupGroup, &QCheckBox::toggled, this, &TfmSearchFilterDlg::UpdateEnabled);
    // textEdited fires for the user's changes but not for setText, so the clean-up can rewrite the
    // box without calling itself again.
    connect(edtDupGroupPattern, &QLineEdit::textEdited, this, &TfmSearchFilterDlg::CleanGroupPatternText);
    connect(btnSearch, &QPushButton::clicked, this, &TfmSearchFilterDlg::btnSearchClick);
    connect(btnFilter, &QPushButton::clicked, this, [this] { done(mrYes); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });

    if (TLanguageController* languages = TLanguageController::Instance())
        languages->AddToTranslateList(this);
    // Has to follow the creation of all the controls it fills. UpdateEnabled is then called
    // directly because a check box that stays unticked emits no toggled signal, and its controls
    // would otherwise remain enabled.
    LoadSettingsFromFilter();
    UpdateEnabled();
}

// Disabling does not clear anything: switched-off criteria keep their values, and
// SaveSettingsToFilter stores these along with the check box state.
void TfmSearchFilterDlg::UpdateEnabled()
{
    const bool byDate = cbFileDate->isChecked();
    ceStartDate->setEnabled(byDate);
    txtAnd->setEnabled(byDate);
    ceEndDate->setEnabled(byDate);
    const bool bySize = cbFileSize->isChecked();
    cbSizeCompare->setEnabled(bySize);
    nbFileSize->setEnabled(bySize);
    cbSizeMeasure->setEnabled(bySize);
    edtDupGroupPattern->setEnabled(cbDupGroup->isChecked());
    tDupGroupHint->setVisible(cbDupGroup->isChecked());
}

// Catches what the key filter cannot, such as pasted text: "1a,2" becomes "1,2".
void TfmSearchFilterDlg::CleanGroupPatternText()
{
    const QString text = edtDupGroupPattern->text();
    QString kept = text;
    kept.removeIf([](QChar c) { return !isGroupPatternChar(c); });
    // Characters are only removed, so equal lengths mean equal texts. Skipping setText in that
    // case keeps the cursor where the user is typing, as setText moves it to the end.
    if (kept.size() != text.size())
        edtDupGroupPattern->setText(kept);
}

bool TfmSearchFilterDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edtDupGroupPattern && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Lets shortcuts such as Ctrl+V reach the edit box; what they insert is cleaned afterwards
        // by CleanGroupPatternText.
        if (key->modifiers() & (Qt::AltModifier | Qt::ControlModifier))
            return false;
        if (key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete)
            return false;
        const QString text = key->text();
        // Keys without a character (arrows, Home) pass; a character must belong to a pattern.
        if (text.isEmpty() || !text[0].isPrint())
            return false;
        // True swallows the key, false passes it on: "7" reaches the box, "x" does not.
        return !isGroupPatternChar(text[0]);
    }
    return TKvnForm::eventFilter(watched, event);
}

void TfmSearchFilterDlg::LoadSettingsFromFilter()
{
    // A reference, so the default dates below are written into the filter itself and not just
    // shown.
    TSearchFilterFiles& f = CurrentSearchFilter;
    // A filter that never had a date range gets today's, which the date boxes show: an unchanged
    // window then counts as unchanged.
    if (!f.fStartDate.isValid())
        f.fStartDate = QDate::currentDate();
    if (!f.fEndDate.isValid())
        f.fEndDate = QDate::currentDate();
    edtFileNamePattern->setText(f.fFileNamePattern);
    cbFileDate->setChecked(f.fSearchByDate);
    ceStartDate->setDate(f.fStartDate);
    ceEndDate->setDate(f.fEndDate);
    cbFileSize->setChecked(f.fSearchBySize);
    cbSizeCompare->setCurrentIndex(f.fSizeCondition);
    // Exact for sizes within the box's range, as a double holds every whole number up to 2^53,
    // about 9 * 10^15.
    nbFileSize->setValue(double(f.fFileSize));
    cbSizeMeasure->setCurrentIndex(f.fSizeMeasure);
    cbDupGroup->setChecked(f.fSearchByDupGroup);
    edtDupGroupPattern->setText(f.fDupGroupPattern);
}

void TfmSearchFilterDlg::SaveSettingsToFilter()
{
    TSearchFilterFiles& f = CurrentSearchFilter;
    const QString pattern = edtFileNamePattern->text().trimmed();
    const QString groups = edtDupGroupPattern->text().trimmed();
    const auto size = qint64(nbFileSize->value()); // whole units, cut toward zero
    // Must be compared before the assignments below, which would make both sides equal. The texts
    // are compared trimmed, so adding a blank at the end of the name pattern alone does not
    // restart the search.
    const bool changed = pattern != f.fFileNamePattern || cbFileDate->isChecked() != f.fSearchByDate ||
                         ceStartDate->date() != f.fStartDate || ceEndDate->date() != f.fEndDate ||
                         cbFileSize->isChecked() != f.fSearchBySize ||
                         cbSizeCompare->currentIndex() != f.fSizeCondition || size != f.fFileSize ||
                         cbSizeMeasure->currentIndex() != f.fSizeMeasure ||
                         cbDupGroup->isChecked() != f.fSearchByDupGroup || groups != f.fDupGroupPattern;
    if (changed)
        FLastSearchPosition = 0;
    f.SetFileNamePattern(pattern);
    // Shows the pattern as the setter stored it, so the box and the filter agree afterwards; the
    // group pattern is treated likewise.
    edtFileNamePattern->setText(f.fFileNamePattern);
    f.fSearchByDate = cbFileDate->isChecked();
    f.fStartDate = ceStartDate->date();
    f.fEndDate = ceEndDate->date();
    f.fSearchBySize = cbFileSize->isChecked();
    f.fSizeCondition = TSizeSearchCondition(cbSizeCompare->currentIndex());
    f.fFileSize = size;
    f.fSizeMeasure = TSizeSearchMeathure(cbSizeMeasure->currentIndex());
    f.fSearchByDupGroup = cbDupGroup->isChecked();
    f.SetDupGroupPattern(groups);
    edtDupGroupPattern->setText(f.fDupGroupPattern);
}

void TfmSearchFilterDlg::btnSearchClick()
{
    // Without a callback the button does nothing, and the filter is not saved either.
    if (!FOnSearchButtonClick)
        return;
    // Comes before the loop because it may reset FLastSearchPosition, which the first call has to
    // see.
    SaveSettingsToFilter();
    for (;;) {
        // True from the callback ends the search and leaves the window open, so another click can
        // search again.
        if (FOnSearchButtonClick(FLastSearchPosition, CurrentSearchFilter))
            return;
        const int answer =
            TDialog::Message(Translate(QStringLiteral(
                                 "Search Match Not Found.\r\nRestart the search from the beginning of the "
                                 "Duplicate List?")),
                             mtConfirmation, {mbYes, mbNo});
        if (answer != mrYes)
            return;
        // The next round searches from the start of the list. If that fails too the question
        // returns, so the loop ends only with a match or an answer other than Yes.
        FLastSearchPosition = 0;
    }
}

void TfmSearchFilterDlg::done(int result)
{
    // Cancel drops edits made since the last save, but a filter already stored by Search in this
    // window stays stored.
    if (result == mrYes || result == mrOk)
        SaveSettingsToFilter();
    TKvnForm::done(result);
}

int ShowSearchFilterDialog(int AStartFrom, TKvnFilterCallBack ACallback, QWidget* parent)
{
    TfmSearchFilterDlg dialog(parent);
    dialog.SetSearchCallback(std::move(ACallback));
    dialog.SetLastSearchPosition(AStartFrom);
    const int result = dialog.exec();
    // Runs after every answer, Cancel included, because Search may have changed the filter while
    // the window was open.
    Settings.SaveSettings(false);
    // The filter button gives 1 and Cancel gives 2; closing the window with Escape also gives 2.
    return result == mrOk ? 0 : result == mrYes ? 1 : 2;
}
