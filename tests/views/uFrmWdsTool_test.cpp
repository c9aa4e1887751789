/*
 * Checks a window that lists the module versions known to DKMS and removes the ticked ones, along
 * with the tree widget behind it. List tests fill a TDriverListView with hand-made records and
 * look at its groups, order and ticks. Window tests go the whole way: DKMS output is loaded into
 * the list, rows are ticked, a scripted dialog answers the questions, and the list reloads.
 * Loading ends after the call that starts it, so those tests count the Refreshed signal. The DKMS
 * state has to be set before the window opens, and dialog answers queued before the command that
 * asks.
 */
#include "core/kvnSettings.h"
#include "core/XdgSandbox.h"
#include "platform/stores/Dkms.h"
#include "support/EventWait.h"
#include "support/FakeDkms.h"
#include "support/ScriptedDialog.h"
#include "support/ui/ScopedLanguage.h"
#include "tools/uFrmWdsTool.h"
#include "tools/uFrmWdsToolList.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <unistd.h>

using kvntest::FakeDkms;

namespace {

// Fixture for tests that drive the one shared window. A test calls open() once per window, since a
// second call on the same window would connect the counter twice and count a single reload as two.
class WdsToolTest : public ::testing::Test
{
protected:
    // Runs after the locals of the test body are gone, so the window outlives the test's FakeDkms
    // and dialog. It is also reached with no window open, after a skipped test or a test that
    // freed the window itself, so FreeInstance has to accept that.
    void TearDown() override { TfrmWdsTool::FreeInstance(); }

    // Opens the window as the main window does and waits for its first load.
    TfrmWdsTool* open()
    {
        TfrmWdsTool* window = TfrmWdsTool::ShowWdsTool();
        // Connected once ShowWdsTool has returned, so the first load must finish later, during the
        // wait below. A signal emitted inside ShowWdsTool would be missed and the wait would run
        // to its limit.
        QObject::connect(window, &TfrmWdsTool::Refreshed, [this] { ++refreshes; });
        // Relies on refreshes being 0 at the start. A count left from an earlier window would end
        // the wait at once, before this window has loaded anything.
        EXPECT_TRUE(waitUntil([this] { return refreshes > 0; }, waitLimitMs));
        return window;
    }
    // Runs a command that reloads the list and waits for the reload.
    void andWaitForReload(const std::function<void()>& command)
    {
        // Read before the command runs, so that a reload finishing inside the command still counts
        // as a new one.
        const int before = refreshes;
        command();
        EXPECT_TRUE(waitUntil([&] { return refreshes > before; }, waitLimitMs));
    }

    // Finds the row through its current group and returns nullptr when the version has no group or
    // no row in it. The null check sits in the loop condition, so an unknown version simply skips
    // the loop.
    static QTreeWidgetItem* row(TfrmWdsTool* window, const QString& oemInf)
    {
        QTreeWidgetItem* group = window->List()->GroupOf(oemInf);
        for (int r = 0; group && r < group->childCount(); ++r)
            if (group->child(r)->text(TDriverListView::cInf) == oemInf)
                return group->child(r);
        return nullptr;
    }
    static QStringList listed(TfrmWdsTool* window)
    {
        QStringList names;
        for (const TDriver& driver : window->List()->Drivers())
            names << driver.Info.OemInf;
        // Sorted by name, so the expected lists hold whatever the grouping and sort direction of
        // the view are.
        names.sort();
        return names;
    }
    static QStringList checked(const TDriverListView* list)
    {
        QStringList names;
        for (const TDriver& driver : list->CheckedDrivers())
            names << driver.Info.OemInf;
        names.sort();
        return names;
    }
    // Ticks a row as a click on its box does.
    static void tick(TfrmWdsTool* window, const QString& oemInf)
    {
        // ASSERT_NE leaves just this helper, not the calling test. After a missing row the test
        // carries on with nothing ticked and is reported as failed.
        QTreeWidgetItem* item = row(window, oemInf);
        ASSERT_NE(item, nullptr) << oemInf.toStdString();
        item->setCheckState(TDriverListView::cInf, Qt::Checked);
    }

    // Number of Refreshed signals seen from the current window. It has to go back to 0 when a test
    // replaces the window.
    int refreshes = 0;
    // Limit in milliseconds for each wait on a load. RealDkmsTest raises it in SetUp, before the
    // window opens.
    int waitLimitMs = 10'000;
};

// Two versions of one module (the newer built for a kernel) and a module with one version.
void addTwoModules(FakeDkms& dkms)
{
    dkms.addVersion("nvidia", "535.54.03", "nvidia", 100, "6.1.0-13-amd64", 200);
    dkms.addVersion("nvidia", "470.199.02", "nvidia", 100);
    dkms.addVersion("foo", "1.0", "foo", 10);
    // The status text is set apart from the versions added above, and the two have to agree. One
    // line names a kernel, so 535.54.03 is the one version that gets a kernel group.
    dkms.setStatus("nvidia/535.54.03, 6.1.0-13-amd64, x86_64: installed\n"
                   "nvidia/470.199.02: added\n"
                   "foo/1.0: added\n");
}

TEST_F(WdsToolTest, versionsOfAModuleShareAGroup_andSelectOldTicksAllButTheNewest)
{
    FakeDkms dkms;
    addTwoModules(dkms);
    TfrmWdsTool* window = open();
    TDriverListView* list = window->List();
    ASSERT_EQ(listed(window).size(), 3);

    // First grouped by kernels: the version built for a kernel apart from those built for none.
    EXPECT_EQ(list->GroupOf(QStringLiteral("nvidia/535.54.03"))->text(0), QStringLiteral("6.1.0-13-amd64"));
    // Two different modules share this group because neither is built for a kernel.
    EXPECT_EQ(list->GroupOf(QStringLiteral("nvidia/470.199.02")), list->GroupOf(QStringLiteral("foo/1.0")));

    list->SetSort(TDriverListView::cProvider);
    // Looked up after SetSort, because GroupOf answers for the current grouping, and the two
    // versions were in different groups until now.
    QTreeWidgetItem* nvidia = list->GroupOf(QStringLiteral("nvidia/535.54.03"));
    ASSERT_NE(nvidia, nullptr);
    EXPECT_EQ(nvidia->text(0), QStringLiteral("nvidia"));
    EXPECT_EQ(nvidia->childCount(), 2);
    EXPECT_EQ(list->GroupOf(QStringLiteral("nvidia/470.199.02")), nvidia);

    // 535.54.03 is newer than 470.199.02, so the older one alone gets a tick, and that tick is
    // what the delete button needs to be enabled.
    window->SelectOldButton()->click();
    EXPECT_EQ(checked(list), QStringList{QStringLiteral("nvidia/470.199.02")});
    EXPECT_EQ(row(window, QStringLiteral("nvidia/470.199.02"))->checkState(0), Qt::Checked);
    EXPECT_EQ(row(window, QStringLiteral("nvidia/535.54.03"))->checkState(0), Qt::Unchecked);
    EXPECT_TRUE(window->DeleteButton()->isEnabled());
}

TEST(WdsToolList, selectOld_comparesVersionsAsNumbers_andLeavesOtherTicksAlone)
{
    // OrigInf is what ties versions to one module. InstalledFor stays empty here, so the
    // comparison of versions alone decides what is old.
    const auto info = [](const char* module, const char* version) {
        TDriverInfo i;
        i.OrigInf = QString::fromLatin1(module);
        i.Version = QString::fromLatin1(version);
        i.OemInf = i.OrigInf + QLatin1Char('/') + i.Version;
        return i;
    };
    TDriverListView list;
    // Compared as text, 1.10 would come before 1.2 and 1.9, so 1.9 would be kept and 1.10 ticked.
    // Compared number by number, 10 is above 9 and 1.10 is kept.
    list.SetDrivers({info("a", "1.9"), info("a", "1.10"), info("a", "1.2"), info("b", "3.0"),
                     info("c", "2.0"), info("c", "2.00")});
    // Ticking everything and then reversing must end with no ticks, which checks both commands and
    // gives SelectOld a known start.
    list.SelectAll();
    list.ReverseSelection();
    EXPECT_TRUE(list.CheckedDrivers().isEmpty());
    // The user ticked the only version of b by hand; the rule does not undo that.
    for (int g = 0; g < list.topLevelItemCount(); ++g)
        for (int r = 0; r < list.topLevelItem(g)->childCount(); ++r)
            if (list.topLevelItem(g)->child(r)->text(0) == QLatin1String("b/3.0"))
                list.topLevelItem(g)->child(r)->setCheckState(0, Qt::Checked);

    list.SelectOld();
    QStringList names;
    for (const TDriver& driver : list.CheckedDrivers())
        names << driver.Info.OemInf;
    names.sort();
    // 1.10 is the newest a; 2.0 and 2.00 are the same version, so neither is older.
    EXPECT_EQ(names,
              QStringList({QStringLiteral("a/1.2"), QStringLiteral("a/1.9"), QStringLiteral("b/3.0")}));
}

// Removing the version a kernel loads would leave that kernel without the module: the rule keeps
// the newest installed version of each kernel, whatever newer versions are only added or built.
TEST(WdsToolList, selectOld_neverTicksTheNewestVersionInstalledForAKernel)
{
    const auto info = [](const char* version, QStringList installedFor) {
        TDriverInfo i;
        i.OrigInf = QStringLiteral("kvnbroken");
        i.Version = QString::fromLatin1(version);
        i.OemInf = i.OrigInf + QLatin1Char('/') + i.Version;
        i.InstalledFor = std::move(installedFor);
        return i;
    };
    const QString k1 = QStringLiteral("6.1.0-13-amd64");
    const QString k2 = QStringLiteral("6.1.0-17-amd64");
    // In the first case 1.1 is the newest and 1.0 is what k1 has installed, so both stay. In the
    // second, k1 keeps 1.0 and k2 keeps 1.1, which leaves 0.9. In the third, 1.1 is installed for
    // both kernels, so k1 no longer needs 1.0 and it is ticked.
    const struct
    {
        const char* name;
        TDriverInfoArray versions;
        QStringList ticked;
    } cases[] = {
        {"installedOldBesideBuiltNew", {info("1.0", {k1}), info("1.1", {})}, {}},
        {"eachKernelKeepsItsOwn",
         {info("0.9", {}), info("1.0", {k1}), info("1.1", {k2})},
         {QStringLiteral("kvnbroken/0.9")}},
        {"newerInstalledForTheSameKernel",
         {info("1.0", {k1}), info("1.1", {k1, k2})},
         {QStringLiteral("kvnbroken/1.0")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new list for each case, since SelectOld leaves existing ticks alone and those of the
        // previous case could otherwise show up in this one.
        TDriverListView list;
        list.SetDrivers(c.versions);
        list.SelectOld();
        QStringList names;
        for (const TDriver& driver : list.CheckedDrivers())
            names << driver.Info.OemInf;
        names.sort();
        EXPECT_EQ(names, c.ticked);
    }
}

// Every version shows its state; the tooltip names the kernels and the tool's warnings.
TEST(WdsToolList, stateColumn_showsTheStateAndGroupsByIt)
{
    TDriverInfo installed;
    installed.OemInf = QStringLiteral("kvnbroken/1.0");
    installed.State = QStringLiteral("installed");
    installed.KernelStates = {QStringLiteral("6.18.44 (x86_64): installed (WARNING! Diff between built and "
                                             "installed module!)")};
    TDriverInfo added;
    added.OemInf = QStringLiteral("kvnbroken/1.1");
    added.State = QStringLiteral("added");
    TDriverListView list;
    // Given in the opposite order to the one expected below, so the check on the groups proves
    // that they were sorted and not left as they came.
    list.SetDrivers({installed, added});
    list.SetSort(TDriverListView::cState);
    ASSERT_EQ(list.topLevelItemCount(), 2);
    EXPECT_EQ(list.topLevelItem(0)->text(0), QStringLiteral("added"));
    EXPECT_EQ(list.topLevelItem(1)->text(0), QStringLiteral("installed"));
    const QTreeWidgetItem* row = list.topLevelItem(1)->child(0);
    EXPECT_EQ(row->text(TDriverListView::cState), QStringLiteral("installed"));
    EXPECT_TRUE(row->toolTip(TDriverListView::cState).contains(QLatin1String("WARNING! Diff")));
    EXPECT_EQ(list.headerItem()->text(TDriverListView::cState), QStringLiteral("State"));
}

TEST_F(WdsToolTest, removeAsksFirst_thenRemovesTheTickedVersion_andReloads)
{
    FakeDkms dkms;
    addTwoModules(dkms);
    ScopedScriptedDialog dialog;
    TfrmWdsTool* window = open();
    tick(window, QStringLiteral("nvidia/470.199.02"));

    // The answer is queued first because the question is asked while btnDeleteClick runs.
    dialog->queueAnswer(mrNo);
    // No wait for a reload here: after a no the tool must not be run, and the checks below read
    // the state straight after the call. The tick has to survive, as the second attempt uses it
    // without ticking again.
    window->btnDeleteClick();
    EXPECT_EQ(dialog->last().message, QStringLiteral("Remove 1 module version(s)?"));
    EXPECT_EQ(dialog->last().type, mtConfirmation);
    EXPECT_TRUE(dkms.removals().isEmpty());
    EXPECT_EQ(checked(window->List()), QStringList{QStringLiteral("nvidia/470.199.02")});

    dialog->queueAnswer(mrYes);
    andWaitForReload([&] { window->DeleteButton()->click(); });
    // With --all, DKMS removes the version for every kernel it was built for, not just the running
    // one.
    EXPECT_EQ(dkms.removals(), QStringList{QStringLiteral("remove nvidia/470.199.02 --all")});
    EXPECT_EQ(listed(window), QStringList({QStringLiteral("foo/1.0"), QStringLiteral("nvidia/535.54.03")}));
    EXPECT_FALSE(window->IsBusy());
}

TEST_F(WdsToolTest, aFailedRemovalShowsTheToolsWords_abortStopsThere_ignoreGoesOn)
{
    // Removal of a/1.0 fails and b/1.0 would succeed. After abort one command has been run and
    // both versions are left; after ignore the second command runs too and just a/1.0 is left. The
    // recorded removals include the failed attempt.
    const struct
    {
        const char* name;
        int answer;
        QStringList removals;
        QStringList left;
    } cases[] = {
        {"abort",
         mrAbort,
         {QStringLiteral("remove a/1.0 --all")},
         {QStringLiteral("a/1.0"), QStringLiteral("b/1.0")}},
        {"ignore",
         mrIgnore,
         {QStringLiteral("remove a/1.0 --all"), QStringLiteral("remove b/1.0 --all")},
         {QStringLiteral("a/1.0")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDkms dkms;
        dkms.setStatus("a/1.0: added\nb/1.0: added\n");
        dkms.failRemovalOf(QStringLiteral("a/1.0"));
        ScopedScriptedDialog dialog;
        TfrmWdsTool* window = open();
        tick(window, QStringLiteral("a/1.0"));
        tick(window, QStringLiteral("b/1.0"));

        // Answers are used up in the order of the questions: yes to the confirmation, then the
        // case's answer to the failure message.
        dialog->queueAnswer(mrYes);
        dialog->queueAnswer(c.answer);
        // The list must reload after an abort as well, otherwise this wait fails in the first
        // case.
        andWaitForReload([&] { window->btnDeleteClick(); });
        // An assertion, not an expectation, because the next line reads the second request by
        // index.
        ASSERT_EQ(dialog->count(), 2u);
        const TDialogRequest failure = dialog->requests()[1];
        EXPECT_EQ(failure.message,
                  QStringLiteral(
                      "a/1.0: Error! The module/version combo: a-1.0 is not located in the DKMS tree.\r\n"));
        EXPECT_EQ(failure.type, mtError);
        EXPECT_EQ(failure.buttons, TMsgDlgButtons({mbAbort, mbIgnore}));
        EXPECT_EQ(dkms.removals(), c.removals);
        EXPECT_EQ(listed(window), c.left);

        // The window is a single instance, so it is freed here for the next case to open a new one
        // with its own FakeDkms. This happens while the current FakeDkms and dialog still exist.
        // The counter is reset so that open() waits for the new window's first load.
        TfrmWdsTool::FreeInstance();
        refreshes = 0;
    }
}

TEST_F(WdsToolTest, withoutRoot_theWindowSaysSo_andOffersNothingToRemove)
{
    FakeDkms dkms;
    addTwoModules(dkms);
    // Set before open(), as the window must already show the restricted form after its first load.
    dkms.setRoot(false);
    ScopedScriptedDialog dialog;
    TfrmWdsTool* window = open();

    // The versions are listed for information, without boxes to tick.
    EXPECT_EQ(listed(window).size(), 3);
    QTreeWidgetItem* item = row(window, QStringLiteral("nvidia/470.199.02"));
    ASSERT_NE(item, nullptr);
    // In Qt an item draws a check box when its check state role holds a value, so an invalid value
    // means no box at all, which differs from an unticked one.
    EXPECT_FALSE(item->data(0, Qt::CheckStateRole).isValid());
    EXPECT_FALSE(item->flags().testFlag(Qt::ItemIsUserCheckable));
    // isHidden reports whether the widget itself was hidden, so the answer does not depend on
    // whether its parent is on screen.
    EXPECT_FALSE(window->RootNote()->isHidden());
    EXPECT_TRUE(window->RootNote()->text().contains(QLatin1String("root")));
    EXPECT_TRUE(window->SelectOldButton()->isHidden());
    EXPECT_TRUE(window->DeleteButton()->isHidden());

    // The selection commands are called on the list directly, past the hidden buttons. They must
    // not put check states on rows that have no box.
    window->List()->SelectAll();
    window->List()->SelectOld();
    EXPECT_TRUE(window->List()->CheckedDrivers().isEmpty());
    // With nothing ticked the handler has to return before it asks, so no dialog request is
    // recorded and no answer needs to be queued.
    window->btnDeleteClick();
    EXPECT_EQ(dialog->count(), 0u);
    EXPECT_TRUE(dkms.removals().isEmpty());
}

TEST_F(WdsToolTest, textsFollowTheLanguage_theToolsNameStaysAsItIs)
{
    XdgSandbox xdg;
    Settings.TranslationLanguageCode = QStringLiteral("de");
    // The window title has a translation in this list on purpose. The last check then proves that
    // the title is kept as it is, and not merely that no translation was found.
    ScopedLanguage language(QStringLiteral("de"),
                            {QStringLiteral(";LangName=Deutsch"), QStringLiteral("Refresh=Aktualisieren"),
                             QStringLiteral("Select All=Alle auswählen"),
                             QStringLiteral("DKMS Cleanup Tool=DKMS-Aufräumwerkzeug")});
    FakeDkms dkms;
    TfrmWdsTool* window = open();
    EXPECT_EQ(window->findChild<QPushButton*>(QStringLiteral("btnRefresh"))->text(),
              QStringLiteral("Aktualisieren"));
    const QList<QAction*> menu = window->findChild<QMenu*>()->actions();
    ASSERT_FALSE(menu.isEmpty());
    EXPECT_EQ(menu[0]->text(), QStringLiteral("Alle auswählen"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("DKMS Cleanup Tool"));
}

// Switched while the window is open, the column titles follow, and back.
TEST_F(WdsToolTest, columnTitlesFollowASwitchOfTheLanguage)
{
    XdgSandbox xdg;
    ScopedLanguage language(QStringLiteral("de"), {QStringLiteral(";LangName=Deutsch"),
                                                   QStringLiteral("Module=Modul"), QStringLiteral("Size=Größe")});
    FakeDkms dkms;
    TfrmWdsTool* window = open();
    const QTreeWidgetItem* titles = window->List()->headerItem();
    ASSERT_EQ(titles->text(TDriverListView::cInf), QStringLiteral("Module"));
    ASSERT_TRUE(TLanguageController::Instance()->SetLanguage(QStringLiteral("de")).ok());
    // Lets events posted by the language switch reach the window before the titles are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(titles->text(TDriverListView::cInf), QStringLiteral("Modul"));
    EXPECT_EQ(titles->text(TDriverListView::cSize), QStringLiteral("Größe"));
    // Kernels has no entry in the translation above, so the title falls back to its source text.
    EXPECT_EQ(titles->text(TDriverListView::cClass), QStringLiteral("Kernels")) << "no translation given";
    ASSERT_TRUE(TLanguageController::Instance()->SetLanguage(QStringLiteral("en")).ok());
    QCoreApplication::processEvents();
    EXPECT_EQ(titles->text(TDriverListView::cInf), QStringLiteral("Module"));
}

// The real tool on this system: a throw-away module added in two versions, the older removed
// through the window. Needs root (DKMS writes /var/lib/dkms and /usr/src) and dkms itself.
class RealDkmsTest : public WdsToolTest
{
protected:
    // A skip in SetUp leaves out the test body, but TearDown still runs.
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "dkms add and remove need root; this run is not root";
        program = kvn::dkms::findDkmsProgram();
        if (program.isEmpty() || !QFileInfo(QStringLiteral("/var/lib/dkms")).isDir())
            GTEST_SKIP() << "DKMS is not installed (scripts/install-deps installs it)";
        // Set after both skip checks, so an empty name tells TearDown that there is nothing to
        // clean up. The process id keeps the name apart from that of another run on the same
        // machine.
        module = QStringLiteral("kvnwdstest%1").arg(::getpid());
        // The real tool reads every module the machine has, each in a shell of its own: a
        // listing takes seconds, and far longer on a busy machine with many modules.
        waitLimitMs = 300'000;
    }
    void TearDown() override
    {
        // The window goes first, before the modules it lists are removed below.
        WdsToolTest::TearDown();
        if (module.isEmpty())
            return;
        // Both versions are removed whether or not the test got as far as adding them or has
        // already removed one. The results are ignored, since a failure for an absent version is
        // expected.
        for (const char* version : {"1.0", "2.0"}) {
            const QString name = module + QLatin1Char('-') + QLatin1String(version);
            dkms({QStringLiteral("remove"), module + QLatin1Char('/') + QLatin1String(version),
                  QStringLiteral("--all")});
            // dkms add copied the source tree there; remove leaves it.
            QDir(QStringLiteral("/usr/src/") + name).removeRecursively();
        }
    }

    kvn::dkms::ToolRun dkms(const QStringList& arguments) const
    {
        return kvn::dkms::runTool(program, arguments, 300'000, 1 << 20);
    }
    // Writes a source tree holding just a dkms.conf and registers it with dkms add. That is enough
    // for the state added, as nothing is built. A failed assertion leaves this helper but not the
    // calling test.
    void addVersion(const QString& version)
    {
        const QString source = sources.filePath(version);
        ASSERT_TRUE(QDir().mkpath(source));
        QFile conf(source + QStringLiteral("/dkms.conf"));
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        conf.write(FakeDkms::confText(module, version, module));
        // Closed before dkms runs, so that the buffered text is in the file when the tool reads
        // it.
        conf.close();
        const kvn::dkms::ToolRun added = dkms({QStringLiteral("add"), source});
        ASSERT_TRUE(added.ok()) << added.output.toStdString() << added.errors.toStdString();
    }

    QString program;
    QString module;
    // Holds the source trees handed to dkms add. It is deleted with the fixture, after TearDown.
    QTemporaryDir sources;
};

TEST_F(RealDkmsTest, twoAddedVersions_theOlderIsRemovedThroughTheWindow_theNewerStays)
{
    addVersion(QStringLiteral("1.0"));
    addVersion(QStringLiteral("2.0"));
    const QString older = module + QStringLiteral("/1.0");
    const QString newer = module + QStringLiteral("/2.0");

    ScopedScriptedDialog dialog;
    TfrmWdsTool* window = open();
    ASSERT_TRUE(listed(window).contains(older));
    ASSERT_TRUE(listed(window).contains(newer));
    for (const TDriver& driver : window->List()->Drivers()) {
        if (driver.Info.OrigInf == module) {
            EXPECT_EQ(driver.Info.Provider, module);
            EXPECT_EQ(driver.Info.State, QStringLiteral("added"));
        }
    }

    // The rule picks our older version and not the newer one; other modules on this system are
    // left out of the removal whatever the rule says of them.
    window->SelectOldButton()->click();
    const QStringList picked = checked(window->List());
    EXPECT_TRUE(picked.contains(older));
    EXPECT_FALSE(picked.contains(newer));
    window->List()->UnselectAll();
    tick(window, older);
    // Has to stay an assertion placed before the yes is queued: if a module that belongs to this
    // machine were still ticked, going on would really remove it.
    ASSERT_EQ(checked(window->List()), QStringList{older});

    dialog->queueAnswer(mrYes);
    andWaitForReload([&] { window->DeleteButton()->click(); });
    // The confirmation is the one request expected. A second would be the message of a failed
    // removal.
    EXPECT_EQ(dialog->count(), 1u);
    EXPECT_FALSE(listed(window).contains(older));
    EXPECT_TRUE(listed(window).contains(newer));

    // Asks the tool itself, so the result does not rest on what the window shows. The colon ends
    // the version in a status line, so 1.0 cannot match a longer version such as 1.05.
    const kvn::dkms::ToolRun status = dkms({QStringLiteral("status")});
    ASSERT_TRUE(status.ok());
    EXPECT_FALSE(status.output.contains((older + QLatin1Char(':')).toUtf8()));
    EXPECT_TRUE(status.output.contains((newer + QLatin1Char(':')).toUtf8()));
}

} // namespace

namespace {

TEST(WdsToolList, groupTexts_bySortColumn)
{
    TDriverInfo info;
    info.OemInf = QStringLiteral("nvidia/535.54.03");
    info.DevClass = QStringLiteral("6.1.0-13-amd64");
    info.Provider = QStringLiteral("nvidia-current");
    info.Version = QStringLiteral("535.54.03");
    info.Date = QDateTime(QDate(2023, 7, 9), QTime(12, 0));
    // Sizes are in bytes with 1 KB as 1024, and a limit belongs to the group above it: 102400 is
    // 100 * 1024 and opens the second group, while 102399 is still in the first. A size of 0 also
    // falls into the first group, although its label starts at 10 KB. Labels are compared exactly,
    // including the leading space of the last one.
    const struct
    {
        const char* name;
        TDriverListView::TColumn column;
        qint64 size;
        const char* group;
    } cases[] = {
        {"module_firstLetterUpperCased", TDriverListView::cInf, 0, "N"},
        {"kernels", TDriverListView::cClass, 0, "6.1.0-13-amd64"},
        {"package", TDriverListView::cProvider, 0, "nvidia-current"},
        {"version", TDriverListView::cVersion, 0, "535.54.03"},
        {"month", TDriverListView::cDate, 0, "2023-07"},
        {"emptyIsSmallest", TDriverListView::cSize, 0, "10 - 100 KB"},
        {"justBelow100KB", TDriverListView::cSize, 102399, "10 - 100 KB"},
        {"at100KB", TDriverListView::cSize, 102400, "100 KB - 1 MB"},
        {"at1MB", TDriverListView::cSize, 1048576, "1 MB - 16 MB"},
        {"at16MB", TDriverListView::cSize, 16777216, "16 MB - 128 MB"},
        {"at128MB", TDriverListView::cSize, 134217728, " > 128 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        info.Size = c.size;
        EXPECT_EQ(TDriverListView::GroupText(info, c.column), QString::fromLatin1(c.group));
    }
    // A version without kernels gets a label of its own in place of an empty group title.
    info.DevClass.clear();
    EXPECT_EQ(TDriverListView::GroupText(info, TDriverListView::cClass), QStringLiteral("Not built"));
}

// Sorting by the same column again turns the order round, groups and rows alike; another column
// starts ascending. Ticks follow their versions through every regrouping.
TEST(WdsToolList, sortingAgainReverses_andTicksSurviveRegrouping)
{
    const auto info = [](const char* name, qint64 size) {
        TDriverInfo i;
        i.OemInf = QString::fromLatin1(name);
        i.OrigInf = i.OemInf.section(QLatin1Char('/'), 0, 0);
        i.Version = i.OemInf.section(QLatin1Char('/'), 1);
        i.Size = size;
        return i;
    };
    TDriverListView list;
    // Sizes chosen to fall into three different size groups: 50'000 is under 100 KB, 2'000'000
    // lies between 1 MB and 16 MB, and 200'000'000 is over 128 MB.
    list.SetDrivers({info("b/1", 200'000'000), info("a/1", 50'000), info("c/1", 2'000'000)});
    // Ticks whichever row comes first and remembers its name, so the test does not depend on the
    // initial order.
    list.topLevelItem(0)->child(0)->setCheckState(0, Qt::Checked);
    const QString ticked = list.topLevelItem(0)->child(0)->text(0);
    const auto order = [&list] {
        QStringList rows;
        for (int g = 0; g < list.topLevelItemCount(); ++g)
            for (int r = 0; r < list.topLevelItem(g)->childCount(); ++r)
                rows << list.topLevelItem(g)->child(r)->text(0);
        return rows;
    };

    // Groups must follow the sizes and not their labels. As text, the label of the largest group
    // starts with a space and would come first, and 1 MB would come before 10 - 100 KB.
    list.SetSort(TDriverListView::cSize);
    EXPECT_FALSE(list.Reverse());
    EXPECT_EQ(order(), QStringList({QStringLiteral("a/1"), QStringLiteral("c/1"), QStringLiteral("b/1")}));
    EXPECT_EQ(list.topLevelItem(0)->text(0), QStringLiteral("10 - 100 KB"));
    list.SetSort(TDriverListView::cSize);
    EXPECT_TRUE(list.Reverse());
    EXPECT_EQ(order(), QStringList({QStringLiteral("b/1"), QStringLiteral("c/1"), QStringLiteral("a/1")}));
    // A change of column must drop the reversed direction left by the second sort on size.
    list.SetSort(TDriverListView::cInf);
    EXPECT_FALSE(list.Reverse());
    EXPECT_EQ(order(), QStringList({QStringLiteral("a/1"), QStringLiteral("b/1"), QStringLiteral("c/1")}));
    ASSERT_EQ(list.CheckedDrivers().size(), 1);
    EXPECT_EQ(list.CheckedDrivers()[0].Info.OemInf, ticked);
}

} // namespace
