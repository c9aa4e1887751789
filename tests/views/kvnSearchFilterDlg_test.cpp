// The search / filter window: enabling, the group pattern typed, storing into the filter and the
// search that starts again from the top when the user agrees.
#include "core/XdgSandbox.h"
#include "support/ScriptedDialog.h"
#include "support/ui/ScopedLanguage.h"
#include "views/dialogs/kvnSearchFilterDlg.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// The window reads from and stores into the global CurrentSearchFilter, so each test starts from a
// default filter and leaves one behind; otherwise a pattern stored by one test would fill the next
// window.
class SearchFilterWindow : public ::testing::Test
{
protected:
    void SetUp() override { CurrentSearchFilter = TSearchFilterFiles{}; }
    void TearDown() override { CurrentSearchFilter = TSearchFilterFiles{}; }
};

TEST_F(SearchFilterWindow, criteriaControls_followTheirBoxes)
{
    TfmSearchFilterDlg dialog;
    EXPECT_FALSE(dialog.nbFileSize->isEnabled());
    EXPECT_FALSE(dialog.ceStartDate->isEnabled());
    // The dialog is not shown here, so isVisible() would be false for every child; isVisibleTo()
    // asks whether the hint would appear together with the window.
    EXPECT_FALSE(dialog.tDupGroupHint->isVisibleTo(&dialog));
    dialog.cbFileSize->setChecked(true);
    dialog.cbDupGroup->setChecked(true);
    EXPECT_TRUE(dialog.nbFileSize->isEnabled());
    EXPECT_TRUE(dialog.cbSizeMeasure->isEnabled());
    EXPECT_FALSE(dialog.ceEndDate->isEnabled()) << "the date box was left alone";
    EXPECT_TRUE(dialog.edtDupGroupPattern->isEnabled());
    EXPECT_TRUE(dialog.tDupGroupHint->isVisibleTo(&dialog));
}

// The window keeps one layout whatever is ticked: no control moves under the pointer.
// Dates read as in the program's language, not the system's: the window and the filter's label.
TEST_F(SearchFilterWindow, datesFollowTheProgramsLanguage)
{
    XdgSandbox xdg;
    Settings.TranslationLanguageCode = QStringLiteral("fr");
    ScopedLanguage french(QStringLiteral("fr"), {QStringLiteral(";LangName=Français"),
                                                 QStringLiteral("Date between:=Date entre :")});
    // A day above 12 cannot pass for a month, so 14/12/2025 proves the day-first order of French,
    // where a month-first format would give 12/14/2025.
    const QDate day(2025, 12, 14);
    CurrentSearchFilter.fSearchByDate = true;
    CurrentSearchFilter.fStartDate = day;
    CurrentSearchFilter.fEndDate = day;
    TfmSearchFilterDlg dialog;
    dialog.ceStartDate->setDate(day);
    EXPECT_EQ(dialog.ceStartDate->text(), QStringLiteral("14/12/2025"));
    EXPECT_TRUE(CurrentSearchFilter.SearchFilterToTextLabel().contains(QStringLiteral("Date entre : 14/12/2025")))
        << CurrentSearchFilter.SearchFilterToTextLabel().toStdString();
}

TEST_F(SearchFilterWindow, tickingACriterion_movesNoControl)
{
    TfmSearchFilterDlg dialog;
    dialog.show();
    QApplication::processEvents();
    const QList<QWidget*> controls = {dialog.edtFileNamePattern, dialog.cbDupGroup, dialog.edtDupGroupPattern,
                                      dialog.btnSearch, dialog.btnFilter, dialog.btnCancel};
    // Positions are mapped to the dialog because a widget's own geometry is relative to its
    // parent: a control carried along by a moving container would look unmoved.
    auto geometry = [&] {
        QVector<QRect> rects;
        for (QWidget* w : controls)
            rects << QRect(w->mapTo(&dialog, QPoint(0, 0)), w->size());
        return rects;
    };
    const QSize windowSize = dialog.size();
    const QVector<QRect> before = geometry();
    for (QCheckBox* box : {dialog.cbDupGroup, dialog.cbFileDate, dialog.cbFileSize}) {
        SCOPED_TRACE(box->text().toStdString());
        for (bool on : {true, false}) {
            box->setChecked(on);
            // Layout changes are carried out through posted events, so they have to be processed
            // before measuring; without this a shift could be missed.
            QApplication::processEvents();
            EXPECT_EQ(dialog.size(), windowSize);
            EXPECT_EQ(geometry(), before);
        }
    }
    dialog.cbDupGroup->setChecked(true);
    QApplication::processEvents();
    EXPECT_TRUE(dialog.tDupGroupHint->isVisible());
    // geometry() is given in the parent's coordinates, so this comparison needs the hint and the
    // button to share a parent.
    EXPECT_FALSE(dialog.tDupGroupHint->geometry().intersects(dialog.btnSearch->geometry()));
}

TEST_F(SearchFilterWindow, groupPattern_takesDigitsAndSeparatorsOnly)
{
    TfmSearchFilterDlg dialog;
    dialog.cbDupGroup->setChecked(true);
    // Real key presses take the path a user's typing takes. Of "1a,2-x 3" the letters and the
    // blank are dropped, and the digits, the comma and the hyphen remain.
    QTest::keyClicks(dialog.edtDupGroupPattern, QStringLiteral("1a,2-x 3"));
    EXPECT_EQ(dialog.edtDupGroupPattern->text(), QStringLiteral("1,2-3"));
    // Editing keys must still get through, and a range left open such as "1,2-" has to be allowed
    // while the user is typing.
    QTest::keyClick(dialog.edtDupGroupPattern, Qt::Key_Backspace);
    EXPECT_EQ(dialog.edtDupGroupPattern->text(), QStringLiteral("1,2-"));
}

TEST_F(SearchFilterWindow, storing_cleansTheTextsAndRestartsAChangedSearch)
{
    TfmSearchFilterDlg dialog;
    // Any position other than 0 will do: a restart shows as 0, so 7 tells a kept position from a
    // reset one.
    dialog.SetLastSearchPosition(7);
    dialog.SaveSettingsToFilter();
    EXPECT_EQ(dialog.LastSearchPosition(), 7) << "nothing changed: the search goes on";

    dialog.edtFileNamePattern->setText(QStringLiteral("  *.jpg "));
    dialog.cbDupGroup->setChecked(true);
    // The closing comma is an unfinished part. Storing drops it from the filter and also from the
    // field, so both read "12-15".
    dialog.edtDupGroupPattern->setText(QStringLiteral("12-15,"));
    dialog.cbFileSize->setChecked(true);
    dialog.nbFileSize->setValue(3);
    // The list index is used as the measure itself, so the entries must stand in the order of the
    // enum values.
    dialog.cbSizeMeasure->setCurrentIndex(ssmMBytes);
    dialog.SaveSettingsToFilter();
    EXPECT_EQ(dialog.LastSearchPosition(), 0);
    EXPECT_EQ(CurrentSearchFilter.fFileNamePattern, QStringLiteral("*.jpg"));
    EXPECT_EQ(CurrentSearchFilter.fDupGroupPattern, QStringLiteral("12-15"));
    EXPECT_EQ(dialog.edtDupGroupPattern->text(), QStringLiteral("12-15"));
    // 3 << 20 is 3145728 bytes, exactly 3 MB, and group 13 lies within 12-15. The next check
    // changes only the group, to 16, so the refusal can come from nothing but the group pattern.
    EXPECT_TRUE(CurrentSearchFilter.IsFileSatisfy(QStringLiteral("/p/a.jpg"), 3 << 20, {}, 13));
    EXPECT_FALSE(CurrentSearchFilter.IsFileSatisfy(QStringLiteral("/p/a.jpg"), 3 << 20, {}, 16));

    dialog.edtFileNamePattern->clear();
    dialog.SaveSettingsToFilter();
    EXPECT_EQ(dialog.edtFileNamePattern->text(), QStringLiteral("*")) << "an empty pattern means every name";
}

TEST_F(SearchFilterWindow, noMatch_asksAndStartsAgainFromTheTop)
{
    ScopedScriptedDialog questions;
    // The question is asked inside btnSearchClick(), so its answer has to be queued before the
    // click.
    questions->queueAnswer(mrYes);
    TfmSearchFilterDlg dialog;
    std::vector<int> startedAt;
    // The position goes in by reference: the callback reads where to start and writes where the
    // next search begins. Failing from any start but 0 forces the question once, and the second
    // run, from the top, succeeds.
    dialog.SetSearchCallback([&](int& from, const TSearchFilterFiles&) {
        startedAt.push_back(from);
        if (from != 0)
            return false;
        from = 3; // found item 2: the next search goes on after it
        return true;
    });
    dialog.SetLastSearchPosition(5);
    dialog.btnSearchClick();
    // The search runs from 5, fails, is confirmed with Yes and runs again from 0; the 3 written by
    // the callback is then the position kept.
    EXPECT_EQ(startedAt, (std::vector<int>{5, 0}));
    ASSERT_EQ(questions->count(), 1u);
    EXPECT_EQ(questions->last().message,
              QStringLiteral("Search Match Not Found.\r\nRestart the search from the "
                             "beginning of the Duplicate List?"));
    EXPECT_EQ(dialog.LastSearchPosition(), 3);

    // This time the search starts at 3 and fails again, but No prevents a second run, so 3 is also
    // the last start recorded.
    questions->queueAnswer(mrNo);
    dialog.btnSearchClick();
    EXPECT_EQ(startedAt.back(), 3);
    EXPECT_EQ(dialog.LastSearchPosition(), 3) << "declined: the position stays";
}

TEST_F(SearchFilterWindow, onlyFilterOrOk_storeTheControls)
{
    // The filter is reset for each result, so the pattern can only have come from this round's
    // done(): mrCancel must leave it out and mrYes must store it.
    for (const int result : {int(mrCancel), int(mrYes)}) {
        CurrentSearchFilter = TSearchFilterFiles{};
        TfmSearchFilterDlg dialog;
        dialog.edtFileNamePattern->setText(QStringLiteral("*.png"));
        dialog.done(result);
        EXPECT_EQ(CurrentSearchFilter.fFileNamePattern == QStringLiteral("*.png"), result == mrYes)
            << result;
    }
}

// Shows the window modally; once it is up, `act` runs on it (it must close it).
int runModal(const std::function<void(TfmSearchFilterDlg&)>& act)
{
    // ShowSearchFilterDialog() blocks until the window closes, so the action is queued first and
    // runs from the window's own event loop, when it is the active modal widget.
    QTimer::singleShot(0, [act] {
        auto* dialog = qobject_cast<TfmSearchFilterDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        act(*dialog);
    });
    return ShowSearchFilterDialog(4, [](int&, const TSearchFilterFiles&) { return true; });
}

TEST_F(SearchFilterWindow, modalRun_answersByButtonAndSavesTheFilterWithTheSettings)
{
    XdgSandbox sandbox;
    const int filtered = runModal([](TfmSearchFilterDlg& d) {
        EXPECT_EQ(d.LastSearchPosition(), 4);
        d.edtFileNamePattern->setText(QStringLiteral("*.raw"));
        d.btnFilter->click();
    });
    // The answers tell the ways out apart: 1 for the filter button, 2 for Cancel and, at the end,
    // 0 for mrOk.
    EXPECT_EQ(filtered, 1);
    EXPECT_EQ(CurrentSearchFilter.fFileNamePattern, QStringLiteral("*.raw"));
    // Reading the file's bytes shows that the filter reached the disk, not just the global record.
    QFile saved(Settings.GetSettingsFileName());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly)) << saved.fileName().toStdString();
    EXPECT_TRUE(saved.readAll().contains("*.raw"));

    const int cancelled = runModal([](TfmSearchFilterDlg& d) {
        d.edtFileNamePattern->setText(QStringLiteral("*.other"));
        d.btnCancel->click();
    });
    EXPECT_EQ(cancelled, 2);
    EXPECT_EQ(CurrentSearchFilter.fFileNamePattern, QStringLiteral("*.raw"));
    EXPECT_EQ(runModal([](TfmSearchFilterDlg& d) { d.done(mrOk); }), 0);
}

// Opened again, the window has the size it had: its wrapped hints take the same lines each time.
TEST_F(SearchFilterWindow, openedAgain_keepsItsSize)
{
    XdgSandbox sandbox;
    QList<QSize> sizes;
    for (int round = 0; round < 3; ++round) {
        runModal([&](TfmSearchFilterDlg& d) {
            QApplication::processEvents();
            sizes << d.size();
            d.btnCancel->click();
        });
    }
    // The sizes are added inside the queued action, which stops early if it finds no window; the
    // count is checked before the list is indexed.
    ASSERT_EQ(sizes.size(), 3);
    EXPECT_EQ(sizes[1], sizes[0]);
    EXPECT_EQ(sizes[2], sizes[0]);
}

} // namespace
