// The controls of the main window and their wiring.
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "mainwindow/kvnFolderListBox.h"
#include "mainwindow/kvnMain.h"
#include "mainwindow/kvnMainHelp.h"
#include "mainwindow/kvnWrapRow.h"
#include "mainwindow/scan/kvnMainScan.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

// The artwork lives in the widget library, which the linker would drop without this reference;
// Q_INIT_RESOURCE cannot stand inside a namespace.
static void initMainWindowResources()
{
    Q_INIT_RESOURCE(mainwindow);
}

namespace {

// The hint refresh of the empty folder lists.
constexpr int kDropHintRefreshMs = 300;
// The largest number a size limit takes: 1 TB in the largest unit is beyond any single file.
constexpr double kSizeLimitMaximum = 1024.0 * 1024.0;

QLabel* makeArrow(const QString& resource, QWidget* parent)
{
    auto* arrow = new QLabel(parent);
    arrow->setPixmap(QIcon(resource).pixmap(QSize(32, 24)));
    arrow->setFixedSize(32, 24);
    arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    arrow->hide();
    return arrow;
}

QLabel* makeHint(QWidget* parent)
{
    auto* hint = new QLabel(parent);
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(false);
    // The hint lies over the list: a click on it is a click on the empty list.
    hint->setAttribute(Qt::WA_TransparentForMouseEvents);
    return hint;
}

// A button whose face is a row of labels: as wide as they need, never less.
class TLabelRowButton : public QToolButton
{
public:
    using QToolButton::QToolButton;
    QSize sizeHint() const override
    {
        return layout() ? QToolButton::sizeHint().expandedTo(layout()->sizeHint()) : QToolButton::sizeHint();
    }
    QSize minimumSizeHint() const override
    {
        return layout() ? QToolButton::minimumSizeHint().expandedTo(layout()->minimumSize())
                        : QToolButton::minimumSizeHint();
    }
};

void fillUnits(QComboBox* box)
{
    box->addItems({QStringLiteral("B"), QStringLiteral("KB"), QStringLiteral("MB"), QStringLiteral("GB")});
    box->setCurrentIndex(1);
}

} // namespace

void TfmMain::BuildForm()
{
    initMainWindowResources();
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);

    // The step buttons and the mode button share a line while it holds them both.
    auto* headerRow = new TWrapRow(central);
    headerRow->setObjectName(QStringLiteral("layHeader"));
    auto* steps = new QWidget(headerRow);
    auto* header = new QHBoxLayout(steps);
    header->setContentsMargins(0, 0, 0, 0);
    headerRow->Row()->addWidget(steps, 0, Qt::AlignLeft);
    cbStep1 = new QPushButton(central);
    cbStep2 = new QPushButton(central);
    cbStep3 = new QPushButton(central);
    int step = 1;
    for (QPushButton* button : {cbStep1, cbStep2, cbStep3}) {
        button->setObjectName(QStringLiteral("cbStep%1").arg(step));
        button->setFlat(true);
        const int tag = step++;
        connect(button, &QPushButton::clicked, this, [this, tag] { cbStepClick(tag); });
        header->addWidget(button);
    }
    auto* modeBar = new QWidget(headerRow);
    header = new QHBoxLayout(modeBar);
    header->setContentsMargins(0, 0, 0, 0);
    header->addStretch();
    headerRow->Row()->addWidget(modeBar, 1);
    btnScanMode = new TLabelRowButton(central);
    btnScanMode->setObjectName(QStringLiteral("btnScanMode"));
    btnScanMode->setMinimumWidth(300);
    auto* modeRow = new QHBoxLayout(btnScanMode);
    modeRow->setContentsMargins(8, 2, 8, 2);
    lbScanMode = new QLabel(QStringLiteral("Scan Mode"), btnScanMode);
    lbScanMode->setObjectName(QStringLiteral("lbScanMode"));
    lcScanModeCaption = new QLabel(btnScanMode);
    lcScanModeCaption->setObjectName(QStringLiteral("lcScanModeCaption"));
    for (QLabel* label : {lbScanMode, lcScanModeCaption})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    modeRow->addWidget(lbScanMode);
    modeRow->addWidget(lcScanModeCaption, 1);
    btnScanMode->setMinimumHeight(32);
    connect(btnScanMode, &QToolButton::clicked, this, &TfmMain::btnScanModeClick);
    header->addWidget(btnScanMode);
    fHelp = std::make_unique<TMainHelp>(*this);
    fHelp->Build(header);
    connect(fHelp.get(), &TMainHelp::settingsRequested, this, [this] { btnSettingsClick(true); });
    connect(fHelp.get(), &TMainHelp::assistantRequested, this, &TfmMain::bWizardClick);
    column->addWidget(headerRow);

    pmScanMode = new QMenu(this);
    pmScanMode->setObjectName(QStringLiteral("pmScanMode"));
    // Menu order of the entries; a mode appears only once its sources are part of the program.
    for (quint8 mode : {0, 1, 2, 4, 5, 3, 6, 7, 8, 9, 10, 11, 12, 13, 14}) {
        QAction* entry = pmScanMode->addAction(ScanModeMenuText(mode));
        entry->setData(mode);
        entry->setCheckable(true);
        entry->setVisible(OfferedModes().contains(mode));
        connect(entry, &QAction::triggered, this, [this, mode] { miScanModeCommonClick(mode); });
    }

    tcMain = new QStackedWidget(central);
    tcMain->setObjectName(QStringLiteral("tcMain"));
    layMainBody = tcMain;
    tcMain->addWidget(BuildStep1());
    txtStep2Zero =
        new QLabel(QStringLiteral("Please RETURN to Step 1\nto START YOUR SCAN FOR DUPLICATE FILES"));
    txtStep2Zero->setObjectName(QStringLiteral("txtStep2Zero"));
    txtStep2Zero->setAlignment(Qt::AlignCenter);
    tcMain->addWidget(txtStep2Zero);
    txtStep3Placeholder = new QLabel;
    txtStep3Placeholder->setObjectName(QStringLiteral("txtStep3Placeholder"));
    txtStep3Placeholder->setAlignment(Qt::AlignCenter);
    tcMain->addWidget(txtStep3Placeholder);
    column->addWidget(tcMain, 1);

    auto* footer = new QHBoxLayout;
    StatusText = new QLabel(central);
    StatusText->setObjectName(QStringLiteral("StatusText"));
    footer->addWidget(StatusText, 1);
    crbStart = new QPushButton(QStringLiteral("START  SCAN"), central);
    crbStart->setObjectName(QStringLiteral("crbStart"));
    crbStart->setMinimumSize(220, 48);
    connect(crbStart, &QPushButton::clicked, this, [this] { crbStartClick(crbStart); });
    footer->addWidget(crbStart);
    column->addLayout(footer);
    setCentralWidget(central);
    BuildScanRunForm();
    BuildActionCommands();

    HideTxtDropFodersTimer.setSingleShot(true);
    HideTxtDropFodersTimer.setInterval(kDropHintRefreshMs);
    connect(&HideTxtDropFodersTimer, &QTimer::timeout, this, &TfmMain::HideTxtDropFodersTimerTimer);
    BuildListCommands();
    BuildTipBalloons();
}

QWidget* TfmMain::BuildStep1()
{
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);

    auto buildList = [this, grid](int tag) {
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
        grid->addWidget(area, 0, tag - 1);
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
        QWidget* viewport = list->viewport();
        (tag == 1 ? txtInfoInc : txtInfoExc) = makeHint(viewport);
        (tag == 1 ? layArrowLInc : layArrowLExc) =
            makeArrow(QStringLiteral(":/mainwindow/DropArrowL"), viewport);
        (tag == 1 ? layArrowRInc : layArrowRExc) =
            makeArrow(QStringLiteral(":/mainwindow/DropArrowR"), viewport);
        if (tag == 1) {
            txtInfoInc->setObjectName(QStringLiteral("txtInfoInc"));
            layArrowLInc->setObjectName(QStringLiteral("layArrowLInc"));
            layArrowRInc->setObjectName(QStringLiteral("layArrowRInc"));
        } else {
            txtInfoExc->setObjectName(QStringLiteral("txtInfoExc"));
            layArrowLExc->setObjectName(QStringLiteral("layArrowLExc"));
            layArrowRExc->setObjectName(QStringLiteral("layArrowRExc"));
        }
        ConnectFolderList(list, tag);
    };
    buildList(1);
    buildList(2);
    CreateCloudRefreshButtons();

    bClear = new QPushButton(QStringLiteral("Clear List"), page);
    bClear->setObjectName(QStringLiteral("bClear"));
    connect(bClear, &QPushButton::clicked, this, &TfmMain::bClearClick);
    grid->addWidget(bClear, 1, 1, Qt::AlignRight);

    auto* filters = new QGridLayout;
    auto maskRow = [this, filters](int row, const QString& caption, QLineEdit*& field,
                                   QPushButton*& select, const QString& name) {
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
    connect(bIncFileTypes, &QPushButton::clicked, this, &TfmMain::bIncFileTypesClick);
    connect(bExcFileTypes, &QPushButton::clicked, this, &TfmMain::bExcFileTypesClick);

    filters->addWidget(new QLabel(QStringLiteral("Select File Size Limits")), 0, 3, 1, 3);
    auto sizeRow = [this, filters](int row, const QString& caption, QCheckBox*& check,
                                   QDoubleSpinBox*& number, QComboBox*& unit, const QString& name) {
        check = new QCheckBox(caption);
        number = new QDoubleSpinBox;
        check->setObjectName(QStringLiteral("chk") + name);
        number->setObjectName(QStringLiteral("nb") + name);
        number->setDecimals(0);
        number->setRange(0, kSizeLimitMaximum);
        unit = new QComboBox;
        unit->setObjectName(QStringLiteral("cb") + name);
        fillUnits(unit);
        filters->addWidget(check, row, 3);
        filters->addWidget(number, row, 4);
        filters->addWidget(unit, row, 5);
        connect(check, &QCheckBox::toggled, this, &TfmMain::SizeCheckChanged);
    };
    sizeRow(1, QStringLiteral("Minimum File Size"), chkMinSize, nbMinSize, cbMinSize, QStringLiteral("MinSize"));
    sizeRow(2, QStringLiteral("Maximum File Size"), chkMaxSize, nbMaxSize, cbMaxSize, QStringLiteral("MaxSize"));
    grid->addLayout(filters, 2, 0, 1, 2);

    auto* profiles = new QHBoxLayout;
    btnSaveProfile = new QPushButton(QStringLiteral("Save Profile"), page);
    btnLoadProfile = new QPushButton(QStringLiteral("Load Profile"), page);
    btnSaveProfile->setObjectName(QStringLiteral("btnSaveProfile"));
    btnLoadProfile->setObjectName(QStringLiteral("btnLoadProfile"));
    btnSaveProfile->setToolTip(QStringLiteral("Save scan profile"));
    btnLoadProfile->setToolTip(QStringLiteral("Load scan profile"));
    connect(btnSaveProfile, &QPushButton::clicked, this, [this] {
        Logger().WriteLog(QStringLiteral("Click menu: Save profile to file"));
        fScan->RunTimer().Defer([this] { SaveScanFile(1); });
    });
    connect(btnLoadProfile, &QPushButton::clicked, this, [this] {
        Logger().WriteLog(QStringLiteral("Click menu: Import profile Scan"));
        fScan->RunTimer().Defer([this] { LoadScanFile(1); });
    });
    profiles->addStretch();
    profiles->addWidget(btnSaveProfile);
    profiles->addWidget(btnLoadProfile);
    grid->addLayout(profiles, 3, 0, 1, 2);
    grid->setRowStretch(0, 1);
    edIncFileTypes->setText(QStringLiteral("*.*"));
    SizeCheckChanged();
    return page;
}

void TfmMain::ConnectFolderList(TFolderListBox* list, int tag)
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

bool TfmMain::eventFilter(QObject* watched, QEvent* event)
{
    ResultButtonHint(watched, event);
    // Ctrl+A in a list selects all its folders.
    if (event->type() == QEvent::KeyPress && (watched == lbInclude || watched == lbExclude)) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_A && key->modifiers().testFlag(Qt::ControlModifier)) {
            auto* list = static_cast<QListWidget*>(watched);
            list->selectAll();
            FolderListChanged(list);
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}
