// The picture command of the result and the layout of step 3 as the window changes its size.
#include "core/kvnSettings.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/results/kvnScanEngineViews.h"
#include "mainwindow/kvnMain.h"
#include "mainwindow/results/kvnMainResults.h"
#include "mainwindow/widgets/kvnWrapRow.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "MainWindowFixture.h"
#include "support/EventWait.h"
#include "support/ScriptedDialog.h"
#include "support/TreeBuilder.h"
#include "views/results/kvnPicturePreview.h"
#include "views/results/kvnResultTableModel.h"
#include "views/results/kvnResultTableView.h"

#include <gtest/gtest.h>
#include <memory>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QSplitter>
#include <QTest>
#include <QToolButton>

namespace {

// Selects the table row of the item at `path`; false when the result has no such item.
bool SelectRowOf(TfmMain& window, const QString& path)
{
    for (int i = 0; i < EngineItemCount(); ++i) {
        if (FileItemFullName(EngineItem(i)) != path)
            continue;
        // An item's place in the result list is used as its row in the table model, so the loop
        // index serves for both.
        const QModelIndex at = Ui(window).find<TResultTableView>("sgFileList")->ResultModel()->index(i, 1);
        Ui(window).find<TResultTableView>("sgFileList")->setCurrentIndex(at);
        // The current cell and the selection are separate in Qt; the flags drop any earlier
        // selection and take the whole row, not just one cell.
        Ui(window).find<TResultTableView>("sgFileList")->selectionModel()->select(at, QItemSelectionModel::ClearAndSelect |
                                                            QItemSelectionModel::Rows);
        return true;
    }
    return false;
}

// ---- Picture preview of the focused row ------------------------------------------------------

class PicturePreviewCommand : public DuplicateTreeFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(DuplicateTreeFixture::SetUp());
        // Two copies of a real picture beside the tree's pattern files (whose .jpg is none).
        QImage picture(31, 17, QImage::Format_RGB32);
        // A new QImage has undefined pixels. Filling it once and saving it twice gives two files
        // with the same picture.
        picture.fill(Qt::darkMagenta);
        for (const char* rel : {"shots/shot.png", "shots/old/shot.png"}) {
            tree.file(rel); // the folders
            // Saving replaces the pattern file just made with a real PNG; QImage does not create
            // missing folders itself.
            ASSERT_TRUE(picture.save(tree.path(rel), "PNG"));
        }
        AnswerModalWindows(watch, answered, shown, [this](QWidget* modal) {
            if (auto* picture = qobject_cast<TfmPicturePreview*>(modal)) {
                // The text is read before the click, because the dialog does not outlive its
                // closing.
                infos << picture->lPictureInfo->text();
                picture->btnClose->click();
            }
        });
        window = std::make_unique<TfmMain>();
        ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep3(*window, 7));
    }

    // Runs the command the way the context menu does: deferred, once the menu has closed.
    void runPreviewCommand()
    {
        window->Scan().RunTimer().Defer([w = window.get()] { w->Results().ShowPicturePreviewDeferred(); });
        // Waiting here lets the caller check the outcome at once, and keeps the window alive until
        // the deferred call, which holds a plain pointer to it, has run.
        ASSERT_TRUE(waitUntil([&] { return !window->Scan().RunTimer().HasPendingCall(); }));
    }

    // One entry for each preview dialog that opened, so an empty list means that none did.
    QStringList infos;
};

TEST_F(PicturePreviewCommand, showsTheFocusedPictureOrSaysWhyNot)
{
    const QString errorText =
        QStringLiteral("Error when reading the specified picture file.\r\nThis is not a "
                       "valid image file or its format is not currently supported.");
    const struct
    {
        const char* name;
        // Relative to the tree's root; a null pointer leaves the table without a selection.
        const char* row; // none: no row selected
        QStringList infos;
        bool error;
    } cases[] = {
        {"a picture", "shots/old/shot.png", {"Width: 31 px; Height: 17 px"}, false},
        {"a file named as a picture that is none", "copies/pic.jpg", {}, true},
        {"no row", nullptr, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one window and one fixture, so what the previous case recorded is
        // cleared first.
        infos.clear();
        shown.clear();
        answered = nullptr;
        // The count keeps growing over the cases, so each compares with its own start: the second
        // goes from 0 to 1, and the third has to stay at 1.
        const size_t asked = dialog->count();
        // Without this the last case would still have the row of the case before it selected.
        Ui(window).find<TResultTableView>("sgFileList")->clearSelection();
        if (c.row) {
            ASSERT_TRUE(SelectRowOf(*window, tree.path(c.row)));
        }
        ASSERT_NO_FATAL_FAILURE(runPreviewCommand());
        EXPECT_EQ(infos, c.infos);
        EXPECT_EQ(dialog->count(), asked + (c.error ? 1 : 0));
        if (c.error) {
            EXPECT_EQ(dialog->last().message, errorText);
        }
        // The dialog has to be destroyed and not merely hidden, or each use of the command would
        // leave another one in the window.
        EXPECT_TRUE(window->findChildren<TfmPicturePreview*>().isEmpty());
    }
}

// ---- Layout of step 3 ------------------------------------------------------------------------

class ResultLayout : public MainWindowFixture
{
protected:
    void TearDown() override
    {
        // A test here changes the language in the shared Settings; resetting it keeps later tests
        // independent of the order they run in.
        Settings.TranslationLanguageCode = QStringLiteral("en");
        MainWindowFixture::TearDown();
    }
    // Gives null when the parent is not a TWrapRow, which the first layout test checks before it
    // uses the result.
    TWrapRow* bar() const { return qobject_cast<TWrapRow*>(Ui(window).widget("layCategoryVisible")->parentWidget()); }
    // One button stands for the whole category bar.
    int captionPixels() const { return Ui(window).button("btnAllFiles")->font().pixelSize(); }
    // Every category caption is whole and none is condensed.
    void expectWholeCaptions() const
    {
        for (const QPushButton* button : CategoryButtons(*window)) {
            EXPECT_EQ(button->font().stretch(), int(QFont::Unstretched))
                << button->objectName().toStdString();
            // The caption needs its own width plus 12 pixels, measured in the font the button has
            // at this moment.
            EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()) + 12)
                << button->objectName().toStdString();
        }
    }
};

TEST_F(ResultLayout, categoryCaptionsShrinkToAReadableSizeThenTakeALineOfTheirOwn)
{
    TWrapRow* row = bar();
    ASSERT_NE(row, nullptr);
    const auto* switches = row->findChild<QWidget*>(QStringLiteral("layViewSwitches"));
    ASSERT_NE(switches, nullptr);
    // The width the switches take from the line when they stand next to the categories, including
    // the gap between the two.
    const int beside = switches->sizeHint().width() + row->Row()->spacing();
    const int full = window->Results().CategoryBarWidth(20);
    const int smallest = window->Results().CategoryBarWidth(14);
    // The middle case needs a width strictly between these two; with equal widths there would be
    // nothing to shrink.
    ASSERT_LT(smallest, full);
    const struct
    {
        // The width of the whole row. With full 800, smallest 600 and beside 100 the rooms are
        // 950, 800 and 680: the first fits at 20 pixels, the second leaves 700 for the captions
        // and makes them shrink, and the third is too narrow even for the smallest beside the
        // switches, so the row wraps.
        int room;
        // A range, because the exact size between the limits depends on the width of the font in
        // use.
        int minPixels, maxPixels;
        bool wrapped;
    } cases[] = {
        {full + beside + 50, 20, 20, false},
        {(full + smallest) / 2 + beside, 14, 19, false},
        {smallest + beside - 20, 14, 20, true},
        {full + beside + 50, 20, 20, false}, // and back
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.room);
        row->resize(c.room, row->height());
        // The row is refitted directly, so the checks need not wait for a resize to be delivered.
        row->Refit();
        EXPECT_GE(captionPixels(), c.minPixels);
        EXPECT_LE(captionPixels(), c.maxPixels);
        EXPECT_EQ(row->Wrapped(), c.wrapped);
        // Once wrapped, the captions have a line to themselves and the switches no longer take any
        // of its width.
        EXPECT_LE(window->Results().CategoryBarWidth(captionPixels()) + (c.wrapped ? 0 : beside), c.room);
        expectWholeCaptions();
    }
}

TEST_F(ResultLayout, aResizeOfTheWindowLaysTheCategoryBarOutAgain)
{
    window->resize(1600, 800);
    window->show();
    window->Frame().SetActiveStep(3, true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Captions as long as a long language has them do not fit beside the switches at 900.
    for (QPushButton* button : CategoryButtons(*window))
        button->setText(button->text() + QStringLiteral(" plus"));
    // As a switch of the language announces its new captions.
    QEvent languageChange(QEvent::LanguageChange);
    QCoreApplication::sendEvent(window.get(), &languageChange);
    // Runs the event loop for a moment, so that layout work posted by the change is done before
    // the size is read.
    QTest::qWait(50);
    const int widePixels = captionPixels();
    EXPECT_EQ(widePixels, 20);
    EXPECT_FALSE(bar()->Wrapped());
    expectWholeCaptions();
    window->resize(900, 600);
    // Smaller captions and a second line are both valid ways to fit, and which one is used depends
    // on the font.
    ASSERT_TRUE(waitUntil([&] { return captionPixels() < widePixels || bar()->Wrapped(); }));
    expectWholeCaptions();
    window->resize(1600, 800);
    // On the way back both have to be undone, so the conditions are joined by "and" here.
    ASSERT_TRUE(waitUntil([&] { return captionPixels() == widePixels && !bar()->Wrapped(); }));
    expectWholeCaptions();
}

TEST_F(ResultLayout, theStepThreeButtonTakesTheFontOfTheLanguageAndFitsItsCaption)
{
    const struct
    {
        const char* language;
        int pixels;
    } cases[] = {{"en", 20}, {"de", 18}, {"it", 18}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        Settings.TranslationLanguageCode = QString::fromLatin1(c.language);
        // A click on another step lays the step-3 button out again.
        Ui(window).button("cbStep2")->click();
        // Ends each case on step 1, so that the click on step 2 is a real change of step in the
        // next one too.
        Ui(window).button("cbStep1")->click();
        const QFont font = Ui(window).button("cbStep3")->font();
        EXPECT_EQ(font.pixelSize(), c.pixels);
        // The caption is measured in the font just read, with 14 pixels added, so a change of font
        // without a new width is noticed.
        EXPECT_GE(Ui(window).button("cbStep3")->width(),
                  QFontMetrics(font).horizontalAdvance(Ui(window).button("cbStep3")->text()) + 14);
    }
}

class PreviewPanelLayout : public DuplicateTreeFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(DuplicateTreeFixture::SetUp());
        window = std::make_unique<TfmMain>();
        window->resize(1800, 900);
        window->show();
        ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep3(*window));
        if (Ui(window).widget("PreviewPanel")->isHidden()) {
            // setChecked() does not emit clicked, so the handler is called explicitly after it.
            Ui(window).toolButton("btnPreview")->setChecked(true);
            window->Results().btnPreviewClick();
        }
        ASSERT_TRUE(waitUntil([&] { return Ui(window).widget("PreviewPanel")->isVisible(); }));
    }
};

TEST_F(PreviewPanelLayout, thePanelNeverCoversTheFirstThreeColumns)
{
    QSplitter* split = Ui(window).splitter("PreviewSplitter");
    ASSERT_TRUE(split);
    const QHeaderView* header = Ui(window).find<TResultTableView>("sgFileList")->horizontalHeader();
    int firstThree = 0;
    int counted = 0;
    // Columns are taken in the order seen on screen, which can differ from the model's, and hidden
    // ones take no space and are not counted.
    for (int visual = 0; visual < header->count() && counted < 3; ++visual) {
        const int logical = header->logicalIndex(visual);
        if (!header->isSectionHidden(logical)) {
            firstThree += header->sectionSize(logical);
            ++counted;
        }
    }
    // The handle belongs to neither pane, so only the rest is shared between the table and the
    // panel.
    const int area = split->width() - split->handleWidth();
    // With an area of 1700 and three columns of 600 together, the panel may take 1700 - 600 - 20 =
    // 1080.
    const int widest = area - firstThree - 20;
    ASSERT_GT(widest, Ui(window).widget("PreviewPanel")->minimumWidth()) << "the window leaves the panel room to shrink";
    // The panel dragged over nearly the whole result.
    split->setSizes({1, area - 1});
    // The splitter may adjust the sizes it is given, so this makes sure the panel really starts
    // out too wide.
    ASSERT_GT(Ui(window).widget("PreviewPanel")->width(), widest);
    // The window is laid out again as after a change of its size.
    QResizeEvent resized(window->size(), window->size());
    QCoreApplication::sendEvent(window.get(), &resized);
    EXPECT_LE(Ui(window).widget("PreviewPanel")->width(), widest);
    // The lower bound makes sure the panel is narrowed and not squeezed away.
    EXPECT_GE(Ui(window).widget("PreviewPanel")->width(), 250);
}

} // namespace
