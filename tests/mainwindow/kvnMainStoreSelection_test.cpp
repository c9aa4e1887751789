// The folder commands of the selection menu in the mail and contact modes: the folders are the
// store's, and the commands tick what they say, group by group.
#include "core/kvnDialog.h"
#include "core/kvnSettings.h"
#include "core/XdgSandbox.h"
#include "engine/results/kvnScanEngineViews.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "engine/scan/kvnScanSources.h"
#include "mainwindow/commands/kvnMainSelection.h"
#include "mainwindow/kvnMain.h"
#include "MainWindowFixture.h"
#include "support/HandmadeMailScanner.h"
#include "support/ScriptedDialog.h"
#include "views/dialogs/kvnSelectCustomFolder.h"
#include "views/results/kvnResultCells.h"
#include "views/results/kvnResultTableView.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// Hands the engine a mail scanner that the test has already filled; pictures play no part, so that
// factory gives null. The scanner is made with the object and shared, so open() and the engine
// work on one list of mails.
class StoreSources : public IScanSources
{
public:
    std::shared_ptr<kvntest::HandmadeMailScanner> scanner = std::make_shared<kvntest::HandmadeMailScanner>();
    std::shared_ptr<TScannerPictureBase> MakePictureScanner(quint8) override { return nullptr; }
    std::shared_ptr<IScanEnginePlugin> MakeMailScanner(quint8) override { return scanner; }
};

// The result: group, folder, and whether the user ticked it before the command.
struct Row
{
    int group;
    const char* folder;
    bool ticked;
};

// Group 4 has no member in Inbox/Work/ and keeps its tick; group 3 lies wholly below it.
const Row kRows[] = {
    {1, "Inbox/", false},      {1, "Inbox/Work/", false}, {2, "Inbox/", false},         {2, "Inbox/Work/", false},
    {3, "Inbox/Work/", false}, {3, "Inbox/Work/Old/", false}, {4, "Inbox/", false}, {4, "Inbox/Other/", true},
};
// The row the user focuses: a mail of Inbox/Work/.
constexpr int kFocused = 1;

// The settings, the scan engine and the scan sources are process-wide, so open() installs them and
// TearDown takes them out again. A test calls open(), then choose(), then compares ticks().
class StoreSelection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        ASSERT_NO_FATAL_FAILURE(UseFreshScanSettings(xdg.path() + "/logs"));
    }
    void TearDown() override
    {
        // The timer goes first, so it answers nothing during teardown. The window goes before the
        // engine it shows, and the global engine pointer is cleared before the engine is freed, so
        // it does not dangle.
        watch.stop();
        window.reset();
        SetScanEngine(nullptr);
        engine.reset();
        SetScanSources(nullptr);
        Settings.ResetToDefaults();
    }

    // The window in `mode` over the result, as a scan leaves it, with the row kFocused focused.
    void open(quint8 mode)
    {
        // A test calls this once per case, so what the last case left is taken down first, in the
        // order of TearDown.
        window.reset();
        SetScanEngine(nullptr);
        engine.reset();
        sources = std::make_shared<StoreSources>();
        SetScanSources(sources);
        QVector<TMailRecord>& items = sources->scanner->MutableItems();
        // Mail i, result item i and row i of kRows belong together: the mails go in here in table
        // order, and OutlookIndex below points each item at its mail.
        for (const Row& r : kRows) {
            TMailRecord m;
            m.DupGroup = r.group;
            m.Folder = kvntest::HandmadeMailScanner::folder(QString::fromLatin1(r.folder));
            m.Fields.Subject = QStringLiteral("Figures");
            m.Size = 100;
            items << m;
        }
        sources->scanner->RecountGroups();
        engine = std::make_unique<TScanEngine>(mode, Settings.CompareOptions);
        // Only the engine was given the mode; the settings must have followed before the window is
        // built.
        ASSERT_EQ(Settings.ComparisonMode(), mode);
        SetScanEngine(engine.get());
        window = std::make_unique<TfmMain>();
        for (int i = 0; i < int(std::size(kRows)); ++i) {
            auto item = std::make_unique<TFileItem>();
            item->Extra().Emails = std::make_unique<TEmailInfo>();
            item->Emails()->OutlookIndex = i;
            engine->Files().Append(std::move(item));
            ASSERT_TRUE(engine->UpdateItem(i).ok());
            TFileItem::SetSelected(engine->Files()[i], kRows[i].ticked);
        }
        // The items were appended after the window was built, so the table is told before focus()
        // looks for a row in it.
        emit TResultListEvents::Instance().ListChanged();
        ASSERT_NO_FATAL_FAILURE(focus(kFocused));
    }

    void focus(int index)
    {
        // The table may order its rows differently from the engine, so a row is found by the item
        // index it carries, not by its position.
        auto* table = Ui(window).find<TResultTableView>("sgFileList");
        QAbstractItemModel* rows = table->model();
        for (int row = 0; row < rows->rowCount(); ++row) {
            const QModelIndex at = rows->index(row, 0);
            if (at.data(OriginalIndexRole).toInt() == index)
                table->setCurrentIndex(at);
        }
        ASSERT_EQ(window->Selection().GetSelectedIndex(), index);
    }

    // The ticks as a string: x ticked, . not, per result item.
    QString ticks() const
    {
        QString out;
        for (int i = 0; i < EngineItemCount(); ++i)
            out += EngineItem(i)->fSelected ? QLatin1Char('x') : QLatin1Char('.');
        return out;
    }

    void choose(const char* entry)
    {
        // Visibility is checked only after the menu has been set up for the current mode and row.
        // A failed assertion leaves just this function, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        window->Selection().SetupSelectionMenu();
        auto* action = window->findChild<QAction*>(QLatin1String(entry));
        ASSERT_NE(action, nullptr) << entry;
        ASSERT_TRUE(action->isVisible()) << entry;
        action->trigger();
    }

    XdgSandbox xdg;
    QTemporaryDir runtime;
    ScopedScriptedDialog dialog;
    std::shared_ptr<StoreSources> sources;
    std::unique_ptr<TScanEngine> engine;
    std::unique_ptr<TfmMain> window;
    QTimer watch;
    QPointer<QWidget> answered;
    QStringList shown;
};

struct FolderCommandCase
{
    const char* entry;
    const char* ticks;
};

TEST_F(StoreSelection, folderCommandsTickWhatTheySayInEveryGroupWithAMemberThere)
{
    // Counting from 0, miSelFolder ticks items 1, 3 and 4; item 5 is in a subfolder. With
    // subfolders, group 3 lies wholly inside, so item 4 is kept and only item 5 is ticked. Item 7
    // is ticked in each string because it was before.
    const FolderCommandCase cases[] = {
        // Every mail of the folder in the groups that have one there, never a whole group.
        {"miSelFolder", ".x.xx..x"},
        {"miSelSub", ".x.x.x.x"},
        // Every other member of those groups; a group wholly in the folder keeps every mail.
        {"miAllButFolder", "x.x..x.x"},
        {"miAllButFolderSub", "x.x....x"},
    };
    for (quint8 mode : {quint8(4), quint8(5)})
        for (const FolderCommandCase& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.entry << " mode " << int(mode));
            ASSERT_NO_FATAL_FAILURE(open(mode));
            ASSERT_NO_FATAL_FAILURE(choose(c.entry));
            EXPECT_EQ(ticks(), QLatin1String(c.ticks));
            EXPECT_EQ(dialog->count(), 0u);
        }
}

TEST_F(StoreSelection, keepAllInACustomFolderTakesTheFolderThePickerAnswers)
{
    // Inbox/Work/ gives the same strings as the focused folder does in the test above. For
    // Inbox/Other/ only group 4 counts: item 7 lies there and loses its tick, item 6 gets one.
    // Cancel leaves the single tick of kRows.
    const struct
    {
        const char* folder; // empty: cancelled
        bool subfolders;
        const char* ticks;
    } cases[] = {
        {"Inbox/Work/", false, "x.x..x.x"},
        {"Inbox/Work/", true, "x.x....x"},
        {"Inbox/Other/", false, "......x."},
        {"", false, ".......x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        ASSERT_NO_FATAL_FAILURE(open(4));
        QStringList offered;
        answered = nullptr;
        // The handler of the case before holds references to that case's locals, so it is cut off
        // before a new one is connected.
        watch.disconnect();
        AnswerModalWindows(watch, answered, shown, [&](QWidget* modal) {
            auto* picker = qobject_cast<TfmSelectCustomFolder*>(modal);
            ASSERT_NE(picker, nullptr);
            for (int i = 0; i < picker->cbFolderList->count(); ++i)
                offered << picker->cbFolderList->itemText(i);
            if (!*c.folder) {
                picker->Cancel->click();
                return;
            }
            picker->SetSelectedFolder(QLatin1String(c.folder));
            picker->chkSubfoldes->setChecked(c.subfolders);
            picker->bOk->click();
        });
        // The picker is modal: this returns only once the handler above has answered it, so the
        // handler must be in place beforehand.
        ASSERT_NO_FATAL_FAILURE(choose("miAllButCustomFolder"));
        watch.stop();
        EXPECT_TRUE(offered.contains(QStringLiteral("Inbox/Work/"))) << offered.join(' ').toStdString();
        EXPECT_EQ(ticks(), QLatin1String(c.ticks));
    }
}

} // namespace
