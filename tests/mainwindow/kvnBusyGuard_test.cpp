// While an action runs, nothing else touches the result: every command the window offers is tried
// in the middle of each kind of action, as a user would (clicks, keys, shortcuts, context menus,
// drops, a folder from a second start, a deferred call), and none of them changes the result or
// starts other work. Closing during an action says what runs and stops it between two files.
#include "CommandWindows.h"
#include "ContactsScanned.h"
#include "core/kvnDialog.h"
#include "core/kvnScanLog.h"
#include "core/kvnShellQueue.h"
#include "core/ui/FMXBalloonHint.h"
#include "core/ui/FMXToolTips.h"
#include "engine/plugins/kvnPluginRegistry.h"
#include "engine/results/kvnScanEngineViews.h"
#include "engine/scan/kvnScanEngineForward.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "mainwindow/commands/kvnMainContactMerge.h"
#include "mainwindow/commands/kvnMainFileCommands.h"
#include "mainwindow/commands/kvnMainSelection.h"
#include "mainwindow/commands/kvnMainUndo.h"
#include "MainWindowFixture.h"
#include "platform/FileOps.h"
#include "platform/PosixFs.h"
#include "sources/uOutlookContactScanner.h"
#include "support/MailScanFixture.h"
#include "support/ShippedLanguage.h"
#include "support/ui/ScopedLanguage.h"
#include "views/dialogs/kvnDelete.h"
#include "views/dialogs/kvnMove.h"
#include "views/dialogs/kvnOperationFailures.h"
#include "views/dialogs/kvnProtection.h"
#include "views/dialogs/kvnRename.h"
#include "views/results/kvnResultCells.h"

#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QContextMenuEvent>
#include <QListWidget>
#include <QMimeData>
#include <QRadioButton>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>
#include <thread>

namespace {

// Each change a file action makes waits this long first, as on a slow disk, so that the window's
// events run between two files.
constexpr auto kSlowFileOp = std::chrono::milliseconds(60);

struct TResultState
{
    QList<PFileItem> items;
    QList<bool> ticked;
    QList<bool> processed;
    QStringList includes;
    quint8 mode = 0;
    int step = 0;
    int scanTag = 0;
    size_t questions = 0;

    bool operator==(const TResultState&) const = default;
};

class BusyGuard : public DuplicateTreeWindowTest
{
public:
    using DuplicateTreeWindowTest::window;

protected:
    void SetUp() override
    {
        answer = [this](QWidget* w) { answerModal(w); };
        ASSERT_NO_FATAL_FAILURE(DuplicateTreeWindowTest::SetUp());
        ASSERT_TRUE(other.isValid());
    }
    void TearDown() override
    {
        kvn::fs::setFaultInjection({});
        HideBalloonHint();
        HideToolTip();
        DuplicateTreeWindowTest::TearDown();
    }

    // The options windows of the commands say Yes; any other window that opens while the action
    // runs is noted and closed.
    void answerModal(QWidget* w)
    {
        if (AnswerCommandWindowYes(w, permanent, tree.path("moved")))
            return;
        if (auto* c = qobject_cast<TfmCheckSelection*>(w)) {
            c->btnCancel->click();
        } else {
            if (window && window->Frame().Locked())
                openedWhileBusy << w->metaObject()->className();
            w->close();
        }
    }

    void scanAndSelect()
    {
        ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep3(*window));
        window->Selection().miAutoSelectClick(smSelectAllLeaveOldest);
        ASSERT_EQ(window->FileCommands().SelectedCount(), 3);
        Settings.ShowConfMessages = false;
    }

    void slowFileSystem()
    {
        kvn::fs::setFaultInjection([](const char*, const QString&) {
            std::this_thread::sleep_for(kSlowFileOp);
            return 0;
        });
    }

    TResultState resultState() const
    {
        TResultState state;
        for (int i = 0; i < EngineItemCount(); ++i) {
            const PFileItem item = EngineItem(i);
            state.items << item;
            state.ticked << FileItemSelected(item);
            state.processed << FileItemProcessed(item);
        }
        state.includes = EngineIncludeFilePaths();
        state.mode = Settings.ComparisonMode();
        state.step = window->Frame().ActiveStep();
        state.scanTag = window->Scan().StartTag();
        state.questions = dialog->count();
        return state;
    }

    // Every way a user has into the window, tried once.
    void tryEveryCommand()
    {
        TfmMain& w = *window;
        // Every button in sight, by a click of the pointer.
        for (QAbstractButton* button : w.findChildren<QAbstractButton*>()) {
            if (button->isVisible())
                QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        }
        // Every shortcut of the window's commands.
        for (QAction* action : w.findChildren<QAction*>()) {
            for (const QKeySequence& keys : action->shortcuts())
                QTest::keySequence(&w, keys);
        }
        // The result views: a tick by the space bar, the Delete key, a double click, the context
        // menu.
        for (QAbstractItemView* view : w.findChildren<QAbstractItemView*>()) {
            if (!view->isVisible())
                continue;
            QTest::keyClick(view, Qt::Key_Space);
            QTest::keyClick(view, Qt::Key_Delete);
            const QPoint inside =
                view->visualRect(view->model() ? view->model()->index(0, 1) : QModelIndex()).center();
            QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, inside);
            QContextMenuEvent menu(QContextMenuEvent::Mouse, inside, view->viewport()->mapToGlobal(inside));
            QApplication::sendEvent(view->viewport(), &menu);
        }
        // A folder dropped on the window and on its folder lists.
        QMimeData folder;
        folder.setUrls({QUrl::fromLocalFile(other.path())});
        QList<QWidget*> targets{&w};
        for (QListWidget* list : w.findChildren<QListWidget*>())
            targets << list->viewport();
        for (QWidget* target : targets) {
            QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &folder, Qt::LeftButton, {});
            QApplication::sendEvent(target, &enter);
            QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &folder, Qt::LeftButton, {});
            QApplication::sendEvent(target, &drop);
        }
        // A folder handed over by a second start.
        ASSERT_TRUE(TShellQueue::Write({other.path()}).ok());
        w.CheckShellQueue();
        // A command deferred to the next tick of the window's timer.
        w.Scan().RunTimer().Defer([this] { deferredRan = true; });
    }

    // Runs `action`; in its middle (after `afterItems` items) the check runs once.
    void duringAction(const std::function<void()>& action, const std::function<void()>& check,
                      int afterItems = 0)
    {
        bool checked = false;
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            TBusyState& busy = window->Frame().Busy();
            if (checked || !busy.Busy() || busy.Kind() != TBusyState::TKind::Action ||
                busy.Done() < afterItems)
                return;
            checked = true;
            check();
        });
        probe.start(0);
        action();
        probe.stop();
        ASSERT_TRUE(checked) << "the action let no event run in its middle";
    }

    // Every way in, tried in the middle of the action: the result, the mode, the step and the
    // questions asked stay as they were, no window opens, no deferred call runs.
    void tryEveryCommandAndCheck()
    {
        const TResultState before = resultState();
        QSet<QWidget*> windowsBefore;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible())
                windowsBefore << top;
        tryEveryCommand();
        EXPECT_TRUE(resultState() == before) << "a command touched the result";
        EXPECT_FALSE(deferredRan) << "a deferred call ran under the action";
        EXPECT_TRUE(window->Frame().Locked());
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && !windowsBefore.contains(top)) {
                leftOpen << top->metaObject()->className();
                top->close();
            }
        }
    }

    // After the action: nothing was opened under it, and what waited for the window (the deferred
    // call, the handed-over folder) ran once it was free.
    void expectNothingStartedAndTheWaitingRan()
    {
        EXPECT_TRUE(leftOpen.isEmpty()) << leftOpen.join(", ").toStdString();
        EXPECT_TRUE(openedWhileBusy.isEmpty()) << openedWhileBusy.join(", ").toStdString();
        EXPECT_FALSE(window->Frame().Locked());
        EXPECT_TRUE(waitUntil([this] { return deferredRan; }));
        EXPECT_TRUE(waitUntil([this] { return !window->Frame().Busy().HasWaitingCalls(); }));
        EXPECT_TRUE(TShellQueue::TakeAll().isEmpty())
            << "the handed-over folder was taken once the window was free";
    }

    // The close of the window's title bar, as the window manager sends it.
    void closeAsTheWindowManager(QCloseEvent& close)
    {
        QSpontaneKeyEvent::setSpontaneous(&close);
        qApp->notify(window.get(), &close);
    }

    QTemporaryDir other;
    bool permanent = false;
    bool deferredRan = false;
    QStringList openedWhileBusy;
    QStringList leftOpen;
};

struct ActionKind
{
    const char* name;
    // Runs before the action (an undo needs a batch to undo).
    std::function<void(BusyGuard&)> prepare;
    std::function<void(BusyGuard&)> run;
    bool permanent = false;
};

void PrintTo(const ActionKind& c, std::ostream* os)
{
    *os << c.name;
}

void deleteTicked(BusyGuard& t);

const ActionKind kActionKinds[] = {
    {"moveToTrash", {}, [](BusyGuard& t) { deleteTicked(t); }},
    {"deletePermanently", {}, [](BusyGuard& t) { deleteTicked(t); }, true},
    {"move", {}, [](BusyGuard& t) { t.window->FileCommands().MoveSelected(); }},
    {"rename", {}, [](BusyGuard& t) { t.window->FileCommands().RenameSelected(); }},
    {"links", {}, [](BusyGuard& t) { t.window->FileCommands().ReplaceWithSymbolicLinks(); }},
    {"undo", [](BusyGuard& t) { deleteTicked(t); }, [](BusyGuard& t) { t.window->Undo().UndoLast(); }},
};

void deleteTicked(BusyGuard& t)
{
    t.window->FileCommands().DeleteSelected();
}

class DuringAction : public BusyGuard, public ::testing::WithParamInterface<ActionKind>
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(BusyGuard::SetUp());
        permanent = GetParam().permanent;
        ASSERT_TRUE(QDir().mkpath(tree.path("moved")));
        ASSERT_NO_FATAL_FAILURE(scanAndSelect());
        if (GetParam().prepare)
            GetParam().prepare(*this);
        slowFileSystem();
    }
};

TEST_P(DuringAction, noCommandChangesTheResultOrStartsWork)
{
    duringAction([this] { GetParam().run(*this); }, [this] { tryEveryCommandAndCheck(); });
    ASSERT_NO_FATAL_FAILURE(expectNothingStartedAndTheWaitingRan());
}

INSTANTIATE_TEST_SUITE_P(BusyGuard, DuringAction, ::testing::ValuesIn(kActionKinds),
                         [](const ::testing::TestParamInfo<ActionKind>& info) { return info.param.name; });

// The crash a user met: the step-2 "Import List" of a running delete replaced the list under it.
// The button is deaf and grey while the delete runs, and answers again afterwards.
TEST_F(BusyGuard, importListIsClosedWhileADeleteRunsAndOpenAfterwards)
{
    ASSERT_NO_FATAL_FAILURE(scanAndSelect());
    slowFileSystem();
    QAbstractButton* import = nullptr;
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
        if (button->isVisible() && button->text().contains(QStringLiteral("Import")))
            import = button;
    bool menuOpened = true;
    duringAction([this] { deleteTicked(*this); },
                 [&] {
                     for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
                         if (button->isVisible() && button->text().contains(QStringLiteral("Import")))
                             import = button;
                     ASSERT_TRUE(import) << "the step-2 import button is in sight during the action";
                     EXPECT_FALSE(import->isEnabled());
                     // Enabled by hand, as a command that forgot the busy state would: still deaf.
                     import->setEnabled(true);
                     QTest::mouseClick(import, Qt::LeftButton);
                     menuOpened = QApplication::activePopupWidget() != nullptr;
                     if (QWidget* popup = QApplication::activePopupWidget())
                         popup->close();
                 });
    EXPECT_FALSE(menuOpened);
    EXPECT_EQ(window->FileCommands().SelectedCount(), 0);
}

// A lock taken inside an action (an import's, a refresh's) ends without freeing the window.
TEST_F(BusyGuard, aNestedLockLeavesTheWindowLocked)
{
    ASSERT_NO_FATAL_FAILURE(scanAndSelect());
    {
        const TMainFrame::TBusyLock outer(window->Frame(), TMainFrame::TResultChange{});
        {
            const TMainFrame::TBusyLock inner(window->Frame(), TMainFrame::TStartButton::Running);
        }
        EXPECT_TRUE(window->Frame().Locked());
        EXPECT_TRUE(window->Frame().Busy().HoldsBack(Ui(window).button("crbStart")));
    }
    EXPECT_FALSE(window->Frame().Locked());
    EXPECT_FALSE(window->Frame().Busy().HoldsBack(Ui(window).button("crbStart")));
}

// Closing in the middle of an action: the question names it and how far it is; No lets it run
// to its end; Yes stops it between two files, keeps what was done, says so in the log and
// closes the window.
TEST_F(BusyGuard, closingDuringAMoveToTheTrashAsksAndYesStopsBetweenTwoFiles)
{
    ASSERT_NO_FATAL_FAILURE(scanAndSelect());
    slowFileSystem();
    window->show();
    std::optional<TDialogRequest> asked;
    dialog->queueAnswer(mrYes);
    duringAction([this] { deleteTicked(*this); },
                 [&] {
                     QCloseEvent close;
                     closeAsTheWindowManager(close);
                     EXPECT_FALSE(close.isAccepted()) << "the window closed under the action";
                     asked = dialog->last();
                 },
                 1);
    ASSERT_TRUE(asked.has_value());
    EXPECT_TRUE(
        asked->message.startsWith(QStringLiteral("Korvane is still busy: Deleting files (1 of 3 done).")))
        << asked->message.toStdString();
    EXPECT_TRUE(asked->message.contains(QStringLiteral("the Trash can put them back")));
    // Stopped after the file it was working on: one or two of three went, the rest stayed.
    int gone = 0;
    for (const char* rel : {"copies/pic.jpg", "copies/deep/pic.jpg", "other/notes.txt"})
        gone += !kvn::fs::exists(tree.path(rel));
    EXPECT_GE(gone, 1);
    EXPECT_LT(gone, 3);
    for (const char* rel : {"keep/pic.jpg", "keep/notes.txt"})
        EXPECT_TRUE(kvn::fs::exists(tree.path(rel))) << rel;
    EXPECT_TRUE(waitUntil([this] { return !window->isVisible(); }))
        << "the window closes once the action ended";
}

TEST_F(BusyGuard, closingDuringAnActionAndAnsweringNoLetsItFinish)
{
    ASSERT_NO_FATAL_FAILURE(scanAndSelect());
    slowFileSystem();
    window->show();
    dialog->queueAnswer(mrNo);
    duringAction([this] { window->FileCommands().RenameSelected(); },
                 [&] {
                     QCloseEvent close;
                     closeAsTheWindowManager(close);
                     EXPECT_FALSE(close.isAccepted());
                 });
    EXPECT_TRUE(
        dialog->last().message.startsWith(QStringLiteral("Korvane is still busy: Renaming files (")));
    for (const char* rel : {"copies/old_pic.jpg", "copies/deep/old_pic.jpg", "other/old_notes.txt"})
        EXPECT_TRUE(kvn::fs::exists(tree.path(rel))) << rel;
    EXPECT_TRUE(window->isVisible());
}

// The same question in the user's language, with the action's own words and figures.
TEST_F(BusyGuard, closingDuringAnActionAsksInTheChosenLanguage)
{
    window.reset();
    Settings.TranslationLanguageCode = QStringLiteral("fr");
    std::optional<ScopedLanguage> french(std::in_place, QStringLiteral("fr"),
                                         kvntest::ShippedLanguageLines("fr"));
    window = std::make_unique<TfmMain>();
    ASSERT_NO_FATAL_FAILURE(scanAndSelect());
    ASSERT_TRUE(QDir().mkpath(tree.path("moved")));
    slowFileSystem();
    window->show();
    dialog->queueAnswer(mrNo);
    duringAction([this] { window->FileCommands().MoveSelected(); },
                 [&] {
                     QCloseEvent close;
                     closeAsTheWindowManager(close);
                     EXPECT_FALSE(close.isAccepted());
                 });
    const QString asked = dialog->last().message;
    EXPECT_TRUE(asked.startsWith(QStringLiteral("Korvane est encore occupé : Déplacement des fichiers (")))
        << asked.toStdString();
    EXPECT_TRUE(asked.contains(QStringLiteral("Les fichiers déjà déplacés sont dans ") + tree.path("moved")))
        << asked.toStdString();
    EXPECT_TRUE(asked.contains(QStringLiteral("Voulez-vous l'arrêter et fermer ?")));
    window.reset();
    french.reset();
}

// A contact merge: the "Contacts" mode over a vCard folder of two equal contacts, one ticked.
TEST_F(BusyGuard, noCommandTouchesTheResultDuringAContactMerge)
{
    const auto cleanUp = qScopeGuard([this] {
        window.reset();
        ClearScannerPlugins();
        EngineFree();
        SetScanSources(nullptr);
    });
    ASSERT_NO_FATAL_FAILURE(ScanTwoEqualContacts(other.filePath("contacts"), window));
    Settings.ShowConfMessages = false;

    duringAction([this] { window->ContactMerge().MergeContacts(); }, [this] { tryEveryCommandAndCheck(); });
    ASSERT_NO_FATAL_FAILURE(expectNothingStartedAndTheWaitingRan());
}

// A move one file at a time says how far it is on the status line while it runs.
TEST_F(BusyGuard, aRunningMoveShowsHowFarItIs)
{
    ASSERT_NO_FATAL_FAILURE(scanAndSelect());
    ASSERT_TRUE(QDir().mkpath(tree.path("moved")));
    slowFileSystem();
    QString status;
    duringAction([this] { window->FileCommands().MoveSelected(); },
                 [&] { status = window->Frame().StatusInfo(); }, 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Moving files \\([12]/3\\)$")).match(status).hasMatch())
        << status.toStdString();
}

} // namespace
