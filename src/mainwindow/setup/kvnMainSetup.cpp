// The step-1 page: its controls and their wiring, what it hands to the scan, and how it follows
// the window's lock and the scan mode's row of controls.
#include "mainwindow/setup/kvnMainSetup.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "mainwindow/help/kvnMainHelp.h"
#include "mainwindow/widgets/kvnHoverHint.h"
#include "mainwindow/kvnMainContext.h"
#include "mainwindow/kvnMainEvents.h"
#include "mainwindow/frame/kvnModeControls.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "mainwindow/setup/kvnFolderListBox.h"
#include "platform/FileName.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

namespace {

// The hint refresh of the empty folder lists.
constexpr int kSetupHintRefreshMs = 300;
// The largest number a size limit takes: 1 TB in the largest unit is beyond any single file.
constexpr double kSetupSizeLimitMaximum = 1024.0 * 1024.0;

// Set by tests: the window writes the folders it lists to this file, one per line, whenever the
// list changes, so that a test driving real processes can see what the window shows.
constexpr const char* kFolderListFileVariable = "KORVANE_FOLDER_LIST_FILE";

// The arrow starts hidden and lets mouse clicks through to the list below. The fixed size holds
// the label at 32 by 24 even if the icon yields a smaller pixmap.
QLabel* makeSetupArrow(const QString& resource, QWidget* parent)
{
    auto* arrow = new QLabel(parent);
    arrow->setPixmap(QIcon(resource).pixmap(QSize(32, 24)));
    arrow->setFixedSize(32, 24);
    arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    arrow->hide();
    return arrow;
}

QLabel* makeSetupHint(QWidget* parent)
{
    auto* hint = new QLabel(parent);
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(false);
    // The hint lies over the list: a click on it is a click on the empty list.
    hint->setAttribute(Qt::WA_TransparentForMouseEvents);
    return hint;
}

// The order of the entries matters: CheckSizeLimits() and ScanRequest() pass the index, not the
// text, to SizeLimitBytes(). B is 0 and KB, the preselected one, is 1, so a new unit must not
// shift the others without a matching change there.
void fillSetupSizeUnits(QComboBox* box)
{
    box->addItems({QStringLiteral("B"), QStringLiteral("KB"), QStringLiteral("MB"), QStringLiteral("GB")});
    box->setCurrentIndex(1);
}

} // namespace

TMainSetup::TMainSetup(QWidget& window) : fWindow(window) {}

TMainSetup::~TMainSetup() = default;

// Builds one folder list with its add button, caption, hint and arrows, and stores the pointers in
// the members for that side. Tag 1 is the include side; any other value gives the exclude side.
// The area has no parent until Build() puts it in the page's grid.
QWidget* TMainSetup::BuildFolderArea(int tag)
{
    auto* area = new QWidget;
    auto* areaColumn = new QVBoxLayout(area);
    areaColumn->setContentsMargins(0, 0, 0, 0);
    auto* addRow = new QHBoxLayout;
    auto* add = new QPushButton(QStringLiteral("+"), area);
    add->setFixedWidth(32);
    auto* caption = new QLabel(area);
    addRow->addWidget(add);
    addRow->addWidget(caption, 1);
    areaColumn->addLayout(addRow);
    auto* list = new TFolderListBox(area);
    areaColumn->addWidget(list, 1);
    const QString suffix = tag == 1 ? QString() : QStringLiteral("2");
    add->setObjectName(QStringLiteral("btnAddFolder") + suffix);
    caption->setObjectName(QStringLiteral("lbAddFolder") + suffix);
    list->setObjectName(tag == 1 ? QStringLiteral("lbInclude") : QStringLiteral("lbExclude"));
    area->setObjectName(tag == 1 ? QStringLiteral("layInclude") : QStringLiteral("layExclude"));
    connect(add, &QPushButton::clicked, this, [this, tag] { lSelectFoldersDClick(tag); });
    (tag == 1 ? layInclude : layExclude) = area;
    (tag == 1 ? btnAddFolder : btnAddFolder2) = add;
    (tag == 1 ? lbAddFolder : lbAddFolder2) = caption;
    (tag == 1 ? lbInclude : lbExclude) = list;
    // The hint and arrows are children of the viewport, not of the list, so they lie over the area
    // where the items are drawn. They are in no layout here, so their positions have to be set
    // separately.
    QWidget* viewport = list->viewport();
    (tag == 1 ? txtInfoInc : txtInfoExc) = makeSetupHint(viewport);
    (tag == 1 ? layArrowLInc : layArrowLExc) =
        makeSetupArrow(QStringLiteral(":/mainwindow/DropArrowL"), viewport);
    (tag == 1 ? layArrowRInc : layArrowRExc) =
        makeSetupArrow(QStringLiteral(":/mainwindow/DropArrowR"), viewport);
    if (tag == 1) {
        txtInfoInc->setObjectName(QStringLiteral("txtInfoInc"));
        layArrowLInc->setObjectName(QStringLiteral("layArrowLInc"));
        layArrowRInc->setObjectName(QStringLiteral("layArrowRInc"));
    } else {
        txtInfoExc->setObjectName(QStringLiteral("txtInfoExc"));
        layArrowLExc->setObjectName(QStringLiteral("layArrowLExc"));
        layArrowRExc->setObjectName(QStringLiteral("layArrowRExc"));
    }
    // This comes after the members are set, because eventFilter() recognises a list by comparing
    // it with lbInclude and lbExclude.
    ConnectFolderList(list, tag);
    return area;
}

// Creates the whole page and returns it without a parent, so the caller has to place it. The order
// counts: both folder areas come first, and SizeCheckChanged() and BuildTips() run only once the
// controls of both filter rows exist.
QWidget* TMainSetup::Build()
{
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->addWidget(BuildFolderArea(1), 0, 0);
    grid->addWidget(BuildFolderArea(2), 0, 1);
    CreateCloudRefreshButtons();

    bClear = new QPushButton(QStringLiteral("Clear List"), page);
    bClear->setObjectName(QStringLiteral("bClear"));
    connect(bClear, &QPushButton::clicked, this, &TMainSetup::bClearClick);
    grid->addWidget(bClear, 1, 1, Qt::AlignRight);

    auto* filters = new QGridLayout;
    // The references let one lambda fill the members of either row. The signal is textEdited,
    // which fires for typing but not for setText() or clear(), so masks set from code do not reach
    // MaskTextChanged().
    auto maskRow = [this, filters](int row, const QString& caption, QLineEdit*& field, QPushButton*& select,
                                   const QString& name) {
        filters->addWidget(new QLabel(caption), row, 0);
        field = new QLineEdit;
        select = new QPushButton(QStringLiteral("Select..."));
        field->setObjectName(QStringLiteral("ed") + name);
        select->setObjectName(QStringLiteral("b") + name);
        filters->addWidget(field, row, 1);
        filters->addWidget(select, row, 2);
        QLineEdit* edit = field;
        connect(field, &QLineEdit::textEdited, this, [this, edit] { MaskTextChanged(edit); });
    };
    filters->addWidget(new QLabel(QStringLiteral("Select File Types")), 0, 0, 1, 3);
    maskRow(1, QStringLiteral("Include:"), edIncFileTypes, bIncFileTypes, QStringLiteral("IncFileTypes"));
    maskRow(2, QStringLiteral("Exclude:"), edExcFileTypes, bExcFileTypes, QStringLiteral("ExcFileTypes"));
    connect(bIncFileTypes, &QPushButton::clicked, this, &TMainSetup::bIncFileTypesClick);
    connect(bExcFileTypes, &QPushButton::clicked, this, &TMainSetup::bExcFileTypesClick);

    filters->addWidget(new QLabel(QStringLiteral("Select File Size Limits")), 0, 3, 1, 3);
    // Size rows use columns 3 to 5 of the same grid, beside the mask rows in columns 0 to 2. With
    // no decimals the number is whole, and the range keeps it from going negative.
    auto sizeRow = [this, filters](int row, const QString& caption, QCheckBox*& check,
                                   QDoubleSpinBox*& number, QComboBox*& unit, const QString& name) {
        check = new QCheckBox(caption);
        number = new QDoubleSpinBox;
        check->setObjectName(QStringLiteral("chk") + name);
        number->setObjectName(QStringLiteral("nb") + name);
        number->setDecimals(0);
        number->setRange(0, kSetupSizeLimitMaximum);
        unit = new QComboBox;
        unit->setObjectName(QStringLiteral("cb") + name);
        fillSetupSizeUnits(unit);
        filters->addWidget(check, row, 3);
        filters->addWidget(number, row, 4);
        filters->addWidget(unit, row, 5);
        connect(check, &QCheckBox::toggled, this, &TMainSetup::SizeCheckChanged);
    };
    sizeRow(1, QStringLiteral("Minimum File Size"), chkMinSize, nbMinSize, cbMinSize,
            QStringLiteral("MinSize"));
    sizeRow(2, QStringLiteral("Maximum File Size"), chkMaxSize, nbMaxSize, cbMaxSize,
            QStringLiteral("MaxSize"));
    grid->addLayout(filters, 2, 0, 1, 2);

    auto* profiles = new QHBoxLayout;
    btnSaveProfile = new QPushButton(QStringLiteral("Save Profile"), page);
    btnLoadProfile = new QPushButton(QStringLiteral("Load Profile"), page);
    btnSaveProfile->setObjectName(QStringLiteral("btnSaveProfile"));
    btnLoadProfile->setObjectName(QStringLiteral("btnLoadProfile"));
    btnSaveProfile->setToolTip(QStringLiteral("Save scan profile"));
    btnLoadProfile->setToolTip(QStringLiteral("Load scan profile"));
    // The work is handed to the scan's run timer instead of being called inside the click handler.
    // The handler reads fContext directly, so Attach() must have run before this button or the
    // load button can be clicked.
    connect(btnSaveProfile, &QPushButton::clicked, this, [this] {
        Logger().WriteLog(QStringLiteral("Click menu: Save profile to file"));
        fContext->scan.RunTimer().Defer([this] { SaveScanFile(1); });
    });
    connect(btnLoadProfile, &QPushButton::clicked, this, [this] {
        Logger().WriteLog(QStringLiteral("Click menu: Import profile Scan"));
        fContext->scan.RunTimer().Defer([this] { LoadScanFile(1); });
    });
    profiles->addStretch();
    profiles->addWidget(btnSaveProfile);
    profiles->addWidget(btnLoadProfile);
    grid->addLayout(profiles, 3, 0, 1, 2);
    // Row 0 takes the spare height, so the folder lists grow with the window while the filters and
    // buttons keep theirs.
    grid->setRowStretch(0, 1);
    edIncFileTypes->setText(QStringLiteral("*.*"));
    // The boxes start unticked and have sent no toggled signal yet, so the handler is called once
    // by hand to set the starting state.
    SizeCheckChanged();

    // Each start gives one call of the handler after 300 ms; starting it again while it is pending
    // begins the wait anew.
    HideTxtDropFodersTimer.setSingleShot(true);
    HideTxtDropFodersTimer.setInterval(kSetupHintRefreshMs);
    connect(&HideTxtDropFodersTimer, &QTimer::timeout, this, &TMainSetup::HideTxtDropFodersTimerTimer);
    BuildTips();
    return page;
}

// Only the address is kept, so the context must outlive its use here. Build() must have run before
// the first busyChanged arrives, because Lock() and Unlock() touch the controls without checking
// them.
void TMainSetup::Attach(const TMainContext& context)
{
    fContext = &context;
    connect(&context.events, &TMainEvents::busyChanged, this,
            [this](bool busy) { busy ? Lock() : Unlock(); });
}

// Wires one list to the page. Handlers make the list active before they go on, since calls such as
// bRemoveClick() and AnimateDropArrows() are not told which list is meant.
void TMainSetup::ConnectFolderList(TFolderListBox* list, int tag)
{
    list->installEventFilter(this);
    connect(list, &TFolderListBox::backgroundClicked, this, [this, tag] {
        SetActiveFolderList(tag);
        lSelectFoldersDClick(tag);
    });
    connect(list, &TFolderListBox::itemClickedOn, this, [this, tag] { SetActiveFolderList(tag); });
    connect(list, &QListWidget::itemSelectionChanged, this, [this, list] { FolderListChanged(list); });
    connect(list, &TFolderListBox::deleteIconClicked, this, [this, list, tag](int row) {
        SetActiveFolderList(tag);
        // NoUpdate moves the current row and leaves the selection alone. With rows 0 and 2
        // selected, a click on the icon of row 4 makes 4 current while 0 and 2 stay selected.
        list->setCurrentRow(row, QItemSelectionModel::NoUpdate);
        bRemoveClick();
    });
    connect(list, &TFolderListBox::itemDoubleClicked, this, [this, tag] {
        SetActiveFolderList(tag);
        bRemoveClick();
    });
    connect(list, &TFolderListBox::foldersDropped, this,
            [this, tag](const QStringList& paths) { DropOnList(tag, paths); });
    connect(list, &TFolderListBox::dragEntered, this, [this, tag] {
        SetActiveFolderList(tag);
        AnimateDropArrows(true);
    });
    connect(list, &TFolderListBox::dragEnded, this, [this] { AnimateDropArrows(false); });
}

bool TMainSetup::eventFilter(QObject* watched, QEvent* event)
{
    // Ctrl+A in a list selects all its folders.
    if (event->type() == QEvent::KeyPress && (watched == lbInclude || watched == lbExclude)) {
        // The casts here are sound because the test above has settled both the event type and that
        // the watched object is one of the two lists.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_A && key->modifiers().testFlag(Qt::ControlModifier)) {
            auto* list = static_cast<QListWidget*>(watched);
            list->selectAll();
            // Called directly because the selection signal may not come: in an empty list, for
            // example, there is nothing to select. Returning true then keeps the key from the
            // list's own handling.
            FolderListChanged(list);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// The tips are set up before a context need exist: fContext is tested when a tip is shown, not
// when it is built. Until Attach() has run, entering a control shows nothing.
void TMainSetup::BuildTips()
{
    auto showTip = [this](QWidget* control, QPointF point, TBalloonArrowType arrow, int kind) {
        if (fContext)
            fContext->help.ShowTip(control, point, arrow, kind);
    };
    new TEnterHint(lbExclude, [this] { lbExcludeMouseEnter(); });
    for (QPushButton* select : {bIncFileTypes, bExcFileTypes}) {
        // The mask field and its button share one tip, anchored at the button's top right corner.
        // The width is read when the tip is shown, so it follows the layout: a button 80 wide
        // gives the point (80, 0).
        QLineEdit* field = select == bIncFileTypes ? edIncFileTypes : edExcFileTypes;
        for (QWidget* mask : std::initializer_list<QWidget*>{field, select})
            new TEnterHint(
                mask, [select, showTip] { showTip(select, QPointF(select->width(), 0), atLeftBottom, 2); });
    }
}

// A false fShowExcludeBalloon mutes a single mouse enter: this call shows nothing but sets the
// flag, so the next one shows the balloon. The mode's masterFolders setting picks which of the two
// tips appears.
void TMainSetup::lbExcludeMouseEnter()
{
    if (fShowExcludeBalloon && fContext)
        fContext->help.ShowTip(lbExclude, QPointF(30, 30), atRightTop,
                               CurrentModeProfile().masterFolders ? 13 : 1);
    fShowExcludeBalloon = true;
}

// Disables more than Unlock() enables again. After an unlock the mask fields, their buttons and
// the size boxes stay disabled until ApplyModeControls() runs with locked false.
void TMainSetup::Lock()
{
    for (QWidget* control : std::initializer_list<QWidget*>{bClear, edIncFileTypes, edExcFileTypes,
                                                            bIncFileTypes, bExcFileTypes, chkMinSize,
                                                            chkMaxSize, btnSaveProfile, btnLoadProfile})
        control->setEnabled(false);
}

// Enabling the filters here would ignore the scan mode, and a mode without masks or sizes would
// end up with usable fields.
void TMainSetup::Unlock()
{
    // The masks and size boxes come back with the mode's row of controls.
    for (QWidget* control : std::initializer_list<QWidget*>{bClear, btnSaveProfile, btnLoadProfile})
        control->setEnabled(true);
}

// Applies what the scan mode allows, with the lock taking precedence: a mode with masks still gets
// disabled fields while locked is true. Read-only is separate from enabled, so read-only masks can
// stay enabled with their select buttons still working.
void TMainSetup::ApplyModeControls(const TModeControls& row, bool locked)
{
    ShowCloudRefreshButtons();
    edIncFileTypes->setReadOnly(row.masksReadOnly);
    edExcFileTypes->setReadOnly(row.masksReadOnly);
    for (QWidget* w :
         std::initializer_list<QWidget*>{edIncFileTypes, edExcFileTypes, bIncFileTypes, bExcFileTypes})
        w->setEnabled(row.masks && !locked);
    for (QCheckBox* check : {chkMinSize, chkMaxSize}) {
        check->setEnabled(row.sizes && !locked);
        // A mode without size limits also loses its ticks, so ScanRequest() sends 0 for both and
        // CheckSizeLimits() passes. A lock alone leaves the ticks as they were.
        if (!row.sizes)
            check->setChecked(false);
    }
}

// An include field left empty is filled with the mode's default masks by the next ScanRequest().
void TMainSetup::ClearMasks()
{
    edIncFileTypes->clear();
    edExcFileTypes->clear();
}

// Compares the limits only when both boxes are ticked, and in bytes rather than by the bare
// numbers: a maximum of 900 KB with a minimum of 1 MB is refused although 900 is more than 1.
// Equal limits pass. On failure the user has already been told when false is returned.
bool TMainSetup::CheckSizeLimits()
{
    if (chkMinSize->isChecked() && chkMaxSize->isChecked() &&
        SizeLimitBytes(nbMaxSize->value(), cbMaxSize->currentIndex()) <
            SizeLimitBytes(nbMinSize->value(), cbMinSize->currentIndex())) {
        TDialog::Message(
            Translate(QStringLiteral("Maximum file size must be greater than or equal to the minimum "
                                     "file size. Please correct values in search filter.")),
            mtInformation, {mbOK});
        return false;
    }
    return true;
}

// Excluded folders do not count: with an empty include list the answer is false whatever the other
// list holds.
bool TMainSetup::HasIncludeFolders() const
{
    return lbInclude->count() > 0;
}

// Collects the page's state for a scan. It is not a pure read: an empty include mask is replaced
// in the field itself, so the user sees the mask that is used. The limits are not compared here;
// that is the job of CheckSizeLimits().
TScanRequest TMainSetup::ScanRequest()
{
    if (edIncFileTypes->text().isEmpty())
        edIncFileTypes->setText(CurrentModeProfile().musicTags ? DefaultMusicMasks() : QStringLiteral("*.*"));
    TScanRequest request;
    request.mode = Settings.ComparisonMode();
    request.masterMode = Settings.IsMasterMode();
    request.includeFolders = IncludeFolders();
    request.excludeFolders = ExcludeFolders();
    request.includeMasks = edIncFileTypes->text();
    request.excludeMasks = edExcFileTypes->text();
    // The value 0 stands for no limit. An unticked box gives 0 even if its number still shows 500,
    // and a ticked box with the number 0 gives the same result.
    request.minSize =
        chkMinSize->isChecked() ? SizeLimitBytes(nbMinSize->value(), cbMinSize->currentIndex()) : 0;
    request.maxSize =
        chkMaxSize->isChecked() ? SizeLimitBytes(nbMaxSize->value(), cbMaxSize->currentIndex()) : 0;
    return request;
}

// Only removes the items; the refresh that FolderListChanged() does for each list is a separate
// step, available through ListsChanged().
void TMainSetup::ClearLists()
{
    lbInclude->clear();
    lbExclude->clear();
}

void TMainSetup::UpdateLists()
{
    UpdateItems(lbInclude);
    UpdateItems(lbExclude);
}

// For changes made from code, such as filling a list, which need not alter the selection and so
// may send no selection signal.
void TMainSetup::ListsChanged()
{
    FolderListChanged(lbInclude);
    FolderListChanged(lbExclude);
}

// Replaces the page's filters and folders with the wizard's answer; nothing of the earlier lists
// is kept. The folders arrive as one text with a line for each.
void TMainSetup::TakeWizardAnswer(const QString& masks, const QString& folders)
{
    edIncFileTypes->setText(masks);
    edExcFileTypes->clear();
    lbExclude->clear();
    lbInclude->clear();
    for (const QString& line : folders.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Trimming also drops a trailing carriage return, and a line of blanks becomes empty and
        // is skipped. The text "/a", a blank line and "  /b " gives the two folders "/a" and "/b".
        const QString folder = line.trimmed();
        if (!folder.isEmpty())
            AddItemsBoxWithIconDelete(lbInclude, folder);
    }
    // Both refreshes wait until the lists are complete, so they run once for the whole answer
    // instead of once for each folder.
    UpdateLists();
    ListsChanged();
    chkMinSize->setChecked(false);
    chkMaxSize->setChecked(false);
}

// Does nothing unless the environment variable is set. Only the include list is written, and an
// empty list gives an empty file, which tells a reader that no folders are shown.
void TMainSetup::WriteFolderListFile() const
{
    const QString target = qEnvironmentVariable(kFolderListFileVariable);
    if (target.isEmpty())
        return;
    QByteArray bytes;
    for (const QString& folder : IncludeFolders())
        bytes += kvn::platform::encodeFileName(folder) + '\n';
    // QSaveFile writes to a temporary file and puts it in place on commit, so a process reading
    // the target sees the old list or the full new one, never half of it. The first step that
    // fails ends the chain, leaves the target as it was and gives only a warning.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush() ||
        !file.commit())
        qWarning("Korvane: cannot write %s: %s", qPrintable(target), qPrintable(file.errorString()));
}
