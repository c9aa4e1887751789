/*
 * Runs the window that lists DKMS module versions and removes the ticked ones. A reload works on
 * the thread pool and comes back through FWatcher to RefreshFinished, which fills the list on the
 * GUI thread. Removals go one package at a time, each on a worker while a local event loop keeps
 * the window painted, and end in a reload. FBusy is the shared gate: the three button commands
 * return while it is set, and UpdateButtons derives the buttons from it, the root check and the
 * ticks.
 */
#include "tools/uFrmWdsTool.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "tools/uFrmWdsToolList.h"

#include <algorithm>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QtConcurrent>
#include <QTimer>
#include <QVBoxLayout>

// Turns null by itself when the window is destroyed, so ShowWdsTool makes a new one after
// FreeInstance.
QPointer<TfrmWdsTool> TfrmWdsTool::FInstance;

namespace {

// The window's client size at first showing: the list's columns and the button panel side by side.
constexpr int kWidth = 924;
constexpr int kWdsToolHeight = 480;
constexpr int kPanelWidth = 156;
// The first load waits until the window has been painted once.
constexpr int kFirstLoadDelayMs = 50;

// What a removal hands from its worker to the GUI thread; the output becomes the text of the
// failure message.
struct TRemoval
{
    bool ok = false;
    QString output;
};

// Runs one removal on a worker while the window keeps painting; the window's busy flag keeps
// every other command out meanwhile.
TRemoval removeWaiting(const QString& oemInf)
{
    QFutureWatcher<TRemoval> watcher;
    QEventLoop loop;
    // Connected before the future is set, so that a removal that ends at once cannot finish
    // unnoticed.
    QObject::connect(&watcher, &QFutureWatcher<TRemoval>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run([oemInf] {
        TRemoval removal;
        removal.ok = DeleteDriverPackage(oemInf, removal.output);
        return removal;
    }));
    // Clicks and keys are held back while this loop runs; painting and other events go on.
    if (!watcher.isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return watcher.result();
}

} // namespace

TfrmWdsTool* TfrmWdsTool::ShowWdsTool()
{
    if (!FInstance) {
        FInstance = new TfrmWdsTool;
        // The window has no parent to delete it, so it goes when the application is about to quit,
        // while the application object still exists.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, FInstance.data(), &TfrmWdsTool::FreeInstance);
        // The window is the timer's receiver: destroyed before the delay ends, it gets no call.
        QTimer::singleShot(kFirstLoadDelayMs, FInstance, &TfrmWdsTool::btnRefreshClick);
    }
    FInstance->show();
    FInstance->raise();
    FInstance->activateWindow();
    return FInstance;
}

TfrmWdsTool* TfrmWdsTool::Instance()
{
    return FInstance;
}

void TfrmWdsTool::FreeInstance()
{
    delete FInstance.data();
}

TfrmWdsTool::TfrmWdsTool(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmWdsTool"));
    setModal(false);
    resize(kWidth, kWdsToolHeight);

    ListBox = new TDriverListView;
    ListBox->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ListBox, &QWidget::customContextMenuRequested, this, &TfrmWdsTool::ShowSelectionMenu);
    connect(ListBox, &TDriverListView::SelectionChanged, this, &TfrmWdsTool::UpdateButtons);

    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("Layout1"));
    panel->setFixedWidth(kPanelWidth);
    auto* buttons = new QVBoxLayout(panel);
    // Makes a button, wires it and puts it below the earlier ones, so the order of the calls is
    // the order on the panel.
    const auto button = [&](const char* name, const char* text, void (TfrmWdsTool::*click)()) {
        auto* b = new QPushButton(QString::fromLatin1(text));
        b->setObjectName(QString::fromLatin1(name));
        connect(b, &QPushButton::clicked, this, click);
        buttons->addWidget(b);
        return b;
    };
    btnRefresh = button("btnRefresh", "Refresh", &TfrmWdsTool::btnRefreshClick);
    btnSelectOld = button("btnSelectOld", "Select Old Versions", &TfrmWdsTool::btnSelectOldClick);
    btnDelete = button("btnDelete", "Remove Selected", &TfrmWdsTool::btnDeleteClick);
    txtNeedsRoot = new QLabel(QStringLiteral("Removing module versions needs root privileges."));
    txtNeedsRoot->setObjectName(QStringLiteral("txtNeedsRoot"));
    txtNeedsRoot->setWordWrap(true);
    txtNeedsRoot->setStyleSheet(QStringLiteral("color: darkred;"));
    buttons->addWidget(txtNeedsRoot);
    Wait = new QProgressBar;
    Wait->setObjectName(QStringLiteral("Wait"));
    // An empty range makes the bar a moving busy sign, as the length of the work is unknown.
    Wait->setRange(0, 0);
    Wait->setTextVisible(false);
    Wait->hide();
    buttons->addWidget(Wait);
    buttons->addStretch(1);

    auto* row = new QHBoxLayout(this);
    row->addWidget(ListBox, 1);
    row->addWidget(panel);

    pmSelection = new QMenu(this);
    pmSelection->addAction(QStringLiteral("Select All"), ListBox, &TDriverListView::SelectAll);
    pmSelection->addAction(QStringLiteral("Reverse Selection"), ListBox, &TDriverListView::ReverseSelection);
    pmSelection->addAction(QStringLiteral("Unselect All"), ListBox, &TDriverListView::UnselectAll);

    connect(&FWatcher, &QFutureWatcher<TDriverInfoArray>::finished, this, &TfrmWdsTool::RefreshFinished);

    // Removing writes to the DKMS tree and the kernels' module folders: without root the list is
    // for reading only, and the window says so instead of offering what would fail.
    FCanRemove = CanRemoveDriverPackages();
    // Must come after the buttons are made: a change here makes the list emit SelectionChanged,
    // which runs UpdateButtons.
    ListBox->SetCheckable(FCanRemove);
    btnSelectOld->setVisible(FCanRemove);
    btnDelete->setVisible(FCanRemove);
    txtNeedsRoot->setVisible(!FCanRemove);
    UpdateButtons();

    if (TLanguageController* languages = TLanguageController::Instance())
        languages->AddToTranslateList(this);
    // Set after the translation so that the tool's name stays as it is.
    setWindowTitle(QStringLiteral("DKMS Cleanup Tool"));
}

TfrmWdsTool::~TfrmWdsTool()
{
    // A running reload is not cancelled; destroying the window blocks until it has ended.
    FWatcher.waitForFinished();
}

void TfrmWdsTool::closeEvent(QCloseEvent* event)
{
    // Refusing the close keeps the window and its list; a reload under way goes on and fills the
    // hidden list.
    event->ignore();
    hide();
}

void TfrmWdsTool::SetBusy(bool busy)
{
    FBusy = busy;
    Wait->setVisible(busy);
    UpdateButtons();
}

void TfrmWdsTool::UpdateButtons()
{
    btnRefresh->setEnabled(!FBusy);
    btnSelectOld->setEnabled(!FBusy && FCanRemove && !ListBox->Drivers().isEmpty());
    btnDelete->setEnabled(!FBusy && FCanRemove && !ListBox->CheckedDrivers().isEmpty());
}

void TfrmWdsTool::btnRefreshClick()
{
    if (FBusy)
        return;
    SetBusy(true);
    // Emptied at once, so that no outdated version can be ticked while the worker reads the new
    // list.
    ListBox->SetDrivers({});
    // Captures nothing: the worker builds its own list and touches no widget.
    FWatcher.setFuture(QtConcurrent::run([] {
        TDriverInfoArray list;
        GetDriverList(list);
        return list;
    }));
}

void TfrmWdsTool::RefreshFinished()
{
    // The list is filled before the busy state ends because SetDrivers emits no SelectionChanged;
    // the button update inside SetBusy has to see the new versions.
    ListBox->SetDrivers(FWatcher.result());
    SetBusy(false);
    FitColumns();
    emit Refreshed();
}

void TfrmWdsTool::FitColumns()
{
    // Kernel lists and package names run long: the window widens to show every column whole, as far
    // as the screen allows; the list scrolls sideways beyond that.
    const int missing = ListBox->header()->length() - ListBox->viewport()->width();
    if (missing <= 0)
        return;
    const QScreen* shown = screen();
    // The widest client area whose frame still fits the screen. With a 1920 pixel screen, a client
    // width of 924 and a frame 2 pixels wider, it is 1920 - 926 + 924 = 1918; 260 missing pixels
    // then give a width of 1184.
    const int room =
        shown ? shown->availableGeometry().width() - frameGeometry().width() + width() : width();
    // The inner maximum keeps a window already wider than the room from being shrunk.
    resize(std::min(width() + missing, std::max(room, width())), height());
}

void TfrmWdsTool::btnSelectOldClick()
{
    if (FBusy)
        return;
    ListBox->SelectOld();
}

void TfrmWdsTool::btnDeleteClick()
{
    if (FBusy || !FCanRemove)
        return;
    // A copy, so the loop below does not depend on what happens to the list meanwhile.
    const QVector<TDriver> checked = ListBox->CheckedDrivers();
    if (checked.isEmpty())
        return;
    const QString question = Translate(QStringLiteral("Remove %1 module version(s)?")).arg(checked.size());
    if (TDialog::Message(question, mtConfirmation, {mbYes, mbNo}) != mrYes)
        return;

    // Set for the whole batch, since both the waiting loop and the message boxes handle events
    // between removals.
    SetBusy(true);
    for (const TDriver& driver : checked) {
        const TRemoval removal = removeWaiting(driver.Info.OemInf);
        if (removal.ok)
            continue;
        const QString failure = driver.Info.OemInf + QLatin1String(": ") + removal.output;
        if (TDialog::Message(failure, mtError, {mbAbort, mbIgnore}) == mrAbort)
            break;
    }
    // Reloaded after an abort too: versions removed before it must not stay listed.
    SetBusy(false);
    // Works only after the busy state has ended, as it returns at once while that is set.
    btnRefreshClick();
}

void TfrmWdsTool::ShowSelectionMenu(const QPoint& at)
{
    if (FCanRemove && !ListBox->Drivers().isEmpty())
        pmSelection->popup(ListBox->viewport()->mapToGlobal(at));
}
