// The please-wait window, the overlay of the main window and the picture window, each over a
// stand-in main window; the picture files are written by the tests.
#include "core/kvnDialog.h"
#include "core/kvnSettings.h"
#include "support/EventWait.h"
#include "support/FakeMainWindow.h"
#include "support/ScriptedDialog.h"
#include "support/ui/ModalDriver.h"
#include "views/results/kvnPicturePreview.h"
#include "views/dialogs/kvnTransparentMsg.h"
#include "views/dialogs/kvnWaitProgress.h"

#include <gtest/gtest.h>
#include <memory>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// A main window as the small windows see it: a widget that is also the window's services.
class StandInMainForm : public QWidget, public kvntest::FakeMainWindow
{
public:
    // Shown at once with a fixed size, so the small windows have a visible form to sit on. The
    // label is a Qt child and is deleted with the form.
    StandInMainForm()
    {
        setGeometry(120, 80, 900, 640);
        modeCaption = new QLabel(QStringLiteral("Music"), this);
        modeCaption->setObjectName(QStringLiteral("lcScanModeCaption"));
        show();
    }
    // Public so that a test can change the scan mode text that the overlay's refused-drop message
    // repeats.
    QLabel* modeCaption = nullptr;
};

// ---- Please-wait window --------------------------------------------------------------------

class WaitProgress : public ::testing::Test
{
protected:
    // The window and its nesting are reached through static methods and outlive a test. A test
    // that stops at a failed ASSERT would otherwise leave its open levels to the next one.
    void TearDown() override { TfmWaitProgress::ClearProgress(); }
    StandInMainForm main;
};

// Each ExecuteWaitProgress needs its own CloseWaitProgress. With two calls open, the first close
// leaves the shared window alone and the second frees it.
TEST_F(WaitProgress, nestedCallsKeepTheWindowUntilTheLastCloseAndThenGiveTheMainFormBack)
{
    TfmWaitProgress::ExecuteWaitProgress(QStringLiteral("outer"));
    // A QPointer turns null when its object is deleted, so the test can later see that the window
    // was freed and not merely hidden.
    QPointer<TfmWaitProgress> shown = TfmWaitProgress::Instance();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_TRUE(shown->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(shown->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(shown->size(), QSize(207, 191));

    TfmWaitProgress::ExecuteWaitProgress(QStringLiteral("inner"));
    EXPECT_EQ(TfmWaitProgress::Instance(), shown.data()) << "one window for all callers";

    TfmWaitProgress::CloseWaitProgress();
    EXPECT_TRUE(TfmWaitProgress::IsProgress());
    ASSERT_TRUE(shown) << "the outer caller still waits";
    EXPECT_TRUE(shown->isVisible());

    // Another window has come to the front meanwhile; the last close gives the main form back.
    QWidget elsewhere;
    elsewhere.setGeometry(10, 10, 100, 100);
    elsewhere.show();
    elsewhere.activateWindow();
    // The main form must really have lost the activation first, or the last check would pass
    // without the close doing anything.
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &elsewhere; }));
    TfmWaitProgress::CloseWaitProgress();
    EXPECT_FALSE(TfmWaitProgress::IsProgress());
    EXPECT_FALSE(shown) << "freed with the last close";
    EXPECT_EQ(TfmWaitProgress::Instance(), nullptr);
    // Activation arrives through events, so it is waited for and not read at once.
    EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &main; }));
}

TEST_F(WaitProgress, sitsInTheMiddleOfTheMainForm)
{
    TfmWaitProgress::ExecuteWaitProgress(QString());
    const TfmWaitProgress* shown = TfmWaitProgress::Instance();
    ASSERT_TRUE(shown);
    // Both rectangles are in screen coordinates, as both widgets are top-level windows. The length
    // adds the two axes, so a limit of 2 leaves room for one pixel of rounding in each.
    const QPoint offset = shown->geometry().center() - main.frameGeometry().center();
    EXPECT_LE(offset.manhattanLength(), 2) << offset.x() << "," << offset.y();
}

// The texts behave as a stack: each call adds one on top, each close takes the newest away, and
// the status is the first text from the bottom that is not empty. With "", "", "third", "fourth"
// and one close, "", "", "third" remain and "third" is shown. With "", "second" and one close only
// "" is left, so the label is hidden.
TEST_F(WaitProgress, theStatusIsTheOldestTextThatIsNotEmpty)
{
    const struct
    {
        const char* name;
        QStringList pushed;
        int closes;
        QString status;
    } cases[] = {
        {"oldest wins", {"first", "second"}, 0, "first"},
        {"an empty oldest gives way", {"", "second"}, 0, "second"},
        {"all empty", {"", ""}, 0, ""},
        {"the top popped", {"first", "second"}, 1, "first"},
        {"the text popped with the top", {"", "second"}, 1, ""},
        {"deeper stack", {"", "", "third", "fourth"}, 1, "third"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& text : c.pushed)
            TfmWaitProgress::ExecuteWaitProgress(text);
        for (int i = 0; i < c.closes; ++i)
            TfmWaitProgress::CloseWaitProgress();
        const TfmWaitProgress* shown = TfmWaitProgress::Instance();
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->lbStatus->text(), c.status);
        // isHidden gives the label's own state, while isVisible would also be false under a hidden
        // parent.
        EXPECT_EQ(shown->lbStatus->isHidden(), c.status.isEmpty());
        // The strip stays hidden: the window shows the indicator alone.
        EXPECT_FALSE(shown->Rectangle1->isVisible());
        EXPECT_FALSE(shown->lbStatProgress->isVisible());
        EXPECT_TRUE(shown->AniIndicator1->isVisible());
        // The cases push more than they close. A text left over would be older than those of the
        // next case and would win as its status.
        TfmWaitProgress::ClearProgress();
    }
}

TEST_F(WaitProgress, clearEndsEveryLevelAndTheNextCallStartsAfresh)
{
    for (const char* text : {"a", "b", "c"})
        TfmWaitProgress::ExecuteWaitProgress(QString::fromLatin1(text));
    TfmWaitProgress::ClearProgress();
    EXPECT_FALSE(TfmWaitProgress::IsProgress());
    EXPECT_EQ(TfmWaitProgress::Instance(), nullptr);

    // Had the clear kept the three levels, the single close below would not free the window; had
    // it kept the texts, the status would be "a".
    TfmWaitProgress::ExecuteWaitProgress(QStringLiteral("again"));
    ASSERT_TRUE(TfmWaitProgress::Instance());
    EXPECT_EQ(TfmWaitProgress::Instance()->lbStatus->text(), "again") << "no text of before is left";
    TfmWaitProgress::CloseWaitProgress();
    EXPECT_EQ(TfmWaitProgress::Instance(), nullptr) << "one close ends one call";
}

// Surplus closes must not be counted. Otherwise the two here would leave the count at -2, and the
// next call would bring it to -1 instead of 1.
TEST_F(WaitProgress, aCloseWithoutAWindowLeavesNoDebtForTheNextCall)
{
    TfmWaitProgress::CloseWaitProgress();
    TfmWaitProgress::CloseWaitProgress();
    EXPECT_FALSE(TfmWaitProgress::IsProgress());
    EXPECT_EQ(TfmWaitProgress::Instance(), nullptr);

    TfmWaitProgress::ExecuteWaitProgress(QStringLiteral("work"));
    EXPECT_TRUE(TfmWaitProgress::IsProgress());
    ASSERT_TRUE(TfmWaitProgress::Instance());
    TfmWaitProgress::CloseWaitProgress();
    EXPECT_FALSE(TfmWaitProgress::IsProgress());
    EXPECT_EQ(TfmWaitProgress::Instance(), nullptr);
}

// Uses no fixture, because the main form has to be destroyed in the middle of the test.
TEST(WaitProgressAlone, aWindowGoneWithItsMainFormLeavesNoTextForTheNextOne)
{
    {
        // The block ends without a CloseWaitProgress, so the form's destruction alone takes the
        // window away.
        StandInMainForm main;
        TfmWaitProgress::ExecuteWaitProgress(QStringLiteral("left behind"));
        ASSERT_TRUE(TfmWaitProgress::Instance());
    }
    EXPECT_EQ(TfmWaitProgress::Instance(), nullptr) << "freed with the main form";
    StandInMainForm next;
    // An empty text gives way to any older one that is not empty, so a surviving "left behind"
    // would show up as the status.
    TfmWaitProgress::ExecuteWaitProgress(QString());
    ASSERT_TRUE(TfmWaitProgress::Instance());
    EXPECT_EQ(TfmWaitProgress::Instance()->lbStatus->text(), QString());
    TfmWaitProgress::CloseWaitProgress();
    // One close is enough only if the level opened under the first form was dropped with it.
    EXPECT_EQ(TfmWaitProgress::Instance(), nullptr);
}

// No main form exists here, so the window has nothing to centre on and must come up all the same.
TEST(WaitProgressAlone, worksWithoutAMainWindow)
{
    TfmWaitProgress::ExecuteWaitProgress(QStringLiteral("start-up"));
    ASSERT_TRUE(TfmWaitProgress::Instance());
    EXPECT_TRUE(TfmWaitProgress::Instance()->isVisible());
    TfmWaitProgress::CloseWaitProgress();
    EXPECT_EQ(TfmWaitProgress::Instance(), nullptr);
}

// ---- Overlay ---------------------------------------------------------------------------------

class TransparentMsg : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // An overlay that is not modal stays open after its test. It is deleted while the main
        // form still exists; when there is none, Current() is null and the delete does nothing.
        delete TfmTransparentMsg::Current();
        // The language is global and textSizesFollowTheInterfaceLanguage changes it.
        Settings.TranslationLanguageCode = QStringLiteral("en");
    }
    StandInMainForm main;
};

// The modal call must return at once too: with no overlay on screen there would be nothing to
// click to end it.
TEST(TransparentMsgAlone, withoutAMainWindowNothingIsShownAndTheAnswerIsCancel)
{
    for (bool modal : {false, true}) {
        EXPECT_EQ(TfmTransparentMsg::ExecuteTransparentMsg(DaDDisable, modal), mrCancel);
        EXPECT_EQ(TfmTransparentMsg::Current(), nullptr);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

TEST_F(TransparentMsg, eachKindShowsItsMessageOverTheWholeMainForm)
{
    const struct
    {
        TranspMsgType kind;
        bool mediaLibrary;
        bool arrow;
        bool dropRefused;
    } cases[] = {
        {ShowML, true, true, false},
        {DaDDisable, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.kind));
        // Without modal the call returns mrCancel straight away and leaves the overlay open, which
        // is why it can be examined afterwards.
        EXPECT_EQ(TfmTransparentMsg::ExecuteTransparentMsg(c.kind, false), mrCancel);
        TfmTransparentMsg* overlay = TfmTransparentMsg::Current();
        ASSERT_TRUE(overlay);
        EXPECT_TRUE(overlay->isVisible());
        EXPECT_EQ(overlay->size(), main.size());
        EXPECT_EQ(overlay->layShowMLMsg->isVisible(), c.mediaLibrary);
        EXPECT_EQ(overlay->imgGreenArrow->isVisible(), c.arrow);
        EXPECT_EQ(overlay->layDaDDisable->isVisible(), c.dropRefused);
        EXPECT_EQ(overlay->imgBkGroundClik->geometry(), overlay->rect()) << "the backdrop covers it all";
        // The arrow keeps its distance from the right edge. For a form 900 wide this gives x = 900
        // - 111 - 23 = 766.
        EXPECT_EQ(overlay->imgGreenArrow->pos(), QPoint(main.width() - 111 - 23, 29));
        EXPECT_EQ(overlay->imgBackground->geometry().center(), overlay->rect().center());
    }
}

TEST_F(TransparentMsg, theRefusedDropNamesTheScanModeOfTheMainForm)
{
    // Set before the request, so that the message is built with "Photos" and not with the "Music"
    // of the constructor.
    main.modeCaption->setText(QStringLiteral("Photos"));
    TfmTransparentMsg::ExecuteTransparentMsg(DaDDisable, false);
    ASSERT_TRUE(TfmTransparentMsg::Current());
    EXPECT_EQ(TfmTransparentMsg::Current()->labDaDDisableTitle->text(),
              "Oops, you're using the Photos Scan Mode.");
    EXPECT_EQ(
        TfmTransparentMsg::Current()->labDaDDisable_Body_2->text(),
        "To continue using the current scan mode, click on \"Add Folder\" to add the appropriate folders.");
}

TEST_F(TransparentMsg, aNewRequestFreesTheOverlayStillOpen)
{
    TfmTransparentMsg::ExecuteTransparentMsg(ShowML, false);
    // Turns null when the overlay is deleted. A plain pointer could not show this, as the new
    // overlay might even get the same address.
    QPointer<TfmTransparentMsg> first = TfmTransparentMsg::Current();
    ASSERT_TRUE(first);
    TfmTransparentMsg::ExecuteTransparentMsg(DaDDisable, false);
    EXPECT_FALSE(first);
    ASSERT_TRUE(TfmTransparentMsg::Current());
    EXPECT_TRUE(TfmTransparentMsg::Current()->layDaDDisable->isVisible());
}

TEST_F(TransparentMsg, aModalOverlayClosesOnItsCrossOrItsBackdropAndIsFreed)
{
    // The two names are the object names of the labels, by which findChild looks them up below.
    for (const char* target : {"imgClose", "imgBkGroundClik"}) {
        SCOPED_TRACE(target);
        QPointer<TfmTransparentMsg> seen;
        // A null seen could mean that the overlay was freed or that none ever came up; this flag
        // tells the two apart.
        bool appeared = false;
        // Must be set up before the modal call, which blocks until the click made in here closes
        // the overlay.
        kvntest::WhenModal<TfmTransparentMsg>([&seen, &appeared, target](TfmTransparentMsg* overlay) {
            ASSERT_TRUE(overlay);
            appeared = true;
            seen = overlay;
            QTest::mouseClick(overlay->findChild<QLabel*>(QString::fromLatin1(target)), Qt::LeftButton);
        });
        EXPECT_EQ(TfmTransparentMsg::ExecuteTransparentMsg(ShowML, true), mrCancel);
        EXPECT_TRUE(appeared);
        EXPECT_TRUE(seen.isNull()) << "freed after it closed";
        EXPECT_EQ(TfmTransparentMsg::Current(), nullptr);
    }
}

TEST_F(TransparentMsg, aClickOnTheMessageItselfLeavesItOpen)
{
    TfmTransparentMsg::ExecuteTransparentMsg(ShowML, false);
    TfmTransparentMsg* overlay = TfmTransparentMsg::Current();
    ASSERT_TRUE(overlay);
    // The casts give the list one element type, so that both parts can go through the same loop.
    for (QWidget* part :
         {static_cast<QWidget*>(overlay->imgBackground), static_cast<QWidget*>(overlay->labShowML_Body1)})
        QTest::mouseClick(part, Qt::LeftButton);
    EXPECT_TRUE(overlay->isVisible());
    // Without a position QTest clicks the middle of a widget, where the message lies. The point
    // (3, 3) is in the corner, on the bare backdrop.
    QTest::mouseClick(overlay->imgBkGroundClik, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_FALSE(overlay->isVisible()) << "the backdrop beside the message closes it";
}

TEST_F(TransparentMsg, textSizesFollowTheInterfaceLanguage)
{
    const struct
    {
        const char* language;
        int title;
        int body;
    } cases[] = {{"en", 20, 14}, {"de", 16, 13}, {"fr", 16, 13}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        // Set before the request, as each pass makes a new overlay and the one before it is freed.
        Settings.TranslationLanguageCode = QString::fromLatin1(c.language);
        TfmTransparentMsg::ExecuteTransparentMsg(DaDDisable, false);
        const TfmTransparentMsg* overlay = TfmTransparentMsg::Current();
        ASSERT_TRUE(overlay);
        // The labels of both kinds are checked, although only the refused drop is on view: the
        // sizes apply to the hidden message as well.
        for (const QLabel* title : {overlay->labShowML_Title, overlay->labDaDDisableTitle}) {
            EXPECT_EQ(title->font().pixelSize(), c.title) << title->objectName().toStdString();
            EXPECT_TRUE(title->font().bold());
        }
        for (const QLabel* body : {overlay->labShowML_Body1, overlay->labShowML_Body2,
                                   overlay->labDaDDisable_Body1, overlay->labDaDDisable_Body_2})
            EXPECT_EQ(body->font().pixelSize(), c.body) << body->objectName().toStdString();
    }
}

// ---- Picture window --------------------------------------------------------------------------

// Closes every picture window that comes up, noting what it showed, until it goes out of scope.
class PictureWindowWatch
{
public:
    // An act replaces the click on btnClose, so it has to close the window itself or the modal
    // call it interrupts will not return.
    explicit PictureWindowWatch(std::function<void(TfmPicturePreview*)> act = {}) : fAct(std::move(act))
    {
        // The lambda uses this, which is sound because the timer is a member: it stops, and the
        // connection ends, when the watch is destroyed.
        QObject::connect(&fTimer, &QTimer::timeout, [this] {
            auto* window = qobject_cast<TfmPicturePreview*>(QApplication::activeModalWidget());
            // The timer can tick several times while one window is open; fLast keeps it from being
            // noted and acted on twice.
            if (!window || window == fLast)
                return;
            fLast = window;
            // Everything is copied before the window is closed below, since it is freed
            // afterwards.
            titles << window->windowTitle();
            infos << window->lPictureInfo->text();
            shownPixmaps << window->imgPicture->pixmap().size();
            labelSizes << window->imgPicture->size();
            if (fAct)
                fAct(window);
            else
                window->btnClose->click();
        });
        // The ticks are delivered by the modal window's own event loop, so the watch works while
        // ShowPicturePreview is blocking.
        fTimer.start(10);
    }
    QStringList titles;
    QStringList infos;
    QList<QSize> shownPixmaps;
    QList<QSize> labelSizes;

private:
    QTimer fTimer;
    // A QPointer, so it is null again once the window is freed. A later window at the same address
    // is then not mistaken for the old one.
    QPointer<TfmPicturePreview> fLast;
    std::function<void(TfmPicturePreview*)> fAct;
};

class PicturePreview : public ::testing::Test
{
protected:
    // A failed ASSERT here skips the test body, so no test tries to write into a folder that could
    // not be made.
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }
    // The format is passed to save explicitly, so the name may carry an extension that does not
    // match the contents.
    QString picture(const char* name, QSize size, const char* format)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = folder.filePath(QString::fromLatin1(name));
        // An ASSERT returns without a value and so cannot be used in a function that returns one;
        // a failed save is reported and the test goes on.
        EXPECT_TRUE(image.save(path, format));
        return path;
    }
    // The file is closed by the destructor of QFile on return, so the bytes are written out before
    // the caller uses the path.
    QString rawFile(const char* name, const QByteArray& bytes)
    {
        const QString path = folder.filePath(QString::fromLatin1(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    StandInMainForm main;
    QTemporaryDir folder;
    // Records the requests for message dialogs, so that the tests can count them and read their
    // text.
    ScopedScriptedDialog dialog;
};

TEST_F(PicturePreview, aPictureShowsWithItsOwnPixelSize)
{
    const struct
    {
        const char* name;
        QSize size;
        const char* format;
        QString info;
    } cases[] = {
        {"small.png", {31, 17}, "png", "Width: 31 px; Height: 17 px"},
        {"photo.jpg", {64, 48}, "jpg", "Width: 64 px; Height: 48 px"},
        // Larger than the window: fitted to it, but the text gives the file's own size.
        {"large.bmp", {2400, 1500}, "bmp", "Width: 2400 px; Height: 1500 px"},
        // The extension does not decide: the contents do.
        {"named-wrong.txt", {10, 12}, "png", "Width: 10 px; Height: 12 px"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = picture(c.name, c.size, c.format);
        // Made anew for each case, so its lists hold the entries of that case alone.
        PictureWindowWatch watch;
        ShowPicturePreview(path);
        // An ASSERT, because first() below must not be called on an empty list.
        ASSERT_EQ(watch.infos, QStringList{c.info});
        EXPECT_EQ(watch.titles, QStringList{"Picture preview"});
        const QSize shown = watch.shownPixmaps.first();
        const QSize room = watch.labelSizes.first();
        // The room is measured from the label, not assumed, so the case picks its own branch: 31 x
        // 17 has to stay as it is, while 2400 x 1500 has to shrink.
        if (c.size.width() <= room.width() && c.size.height() <= room.height()) {
            EXPECT_EQ(shown, c.size) << "a small picture is not enlarged";
        } else {
            EXPECT_LE(shown.width(), room.width());
            EXPECT_LE(shown.height(), room.height());
            // The proportions must survive the shrinking: 2400 / 1500 is 1.6, and a size such as
            // 800 x 500 gives 1.6 too. The tolerance covers the rounding to whole pixels.
            EXPECT_NEAR(double(shown.width()) / shown.height(), double(c.size.width()) / c.size.height(),
                        0.02);
        }
    }
    EXPECT_EQ(dialog->count(), 0u);
    EXPECT_TRUE(main.findChildren<TfmPicturePreview*>().isEmpty()) << "each window is freed";
}

TEST_F(PicturePreview, aClickOnThePictureClosesTheWindow)
{
    const QString path = picture("click.png", {40, 40}, "png");
    // With this act the watch does not press btnClose, so the click on the picture is the only
    // thing that ends the modal window.
    PictureWindowWatch watch([](TfmPicturePreview* window) {
        QTest::mouseClick(window->imgPicture, Qt::LeftButton, {}, window->imgPicture->rect().center());
    });
    ShowPicturePreview(path); // returns only once the window has closed
    EXPECT_EQ(watch.infos.size(), 1);
    EXPECT_TRUE(main.findChildren<TfmPicturePreview*>().isEmpty());
}

TEST_F(PicturePreview, aFileWithoutAReadablePictureGivesTheErrorAndNoWindow)
{
    // The cut PNG is given its length of 16 because its bytes contain zeros, at which a plain C
    // string would end.
    const struct
    {
        const char* name;
        QString path;
    } cases[] = {
        {"text", rawFile("notes.png", "just some words, no picture\n")},
        {"empty", rawFile("empty.jpg", {})},
        {"truncated header", rawFile("cut.png", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16))},
        {"missing", folder.filePath("gone.png")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PictureWindowWatch watch;
        // The recorded requests add up over the cases, so each case is compared with the count
        // before it.
        const size_t before = dialog->count();
        ShowPicturePreview(c.path);
        EXPECT_TRUE(watch.infos.isEmpty()) << "no picture window";
        // Exactly one message for each file, and an ASSERT, because last() needs a request to
        // return.
        ASSERT_EQ(dialog->count(), before + 1);
        const TDialogRequest asked = dialog->last();
        EXPECT_EQ(asked.message,
                  "Error when reading the specified picture file.\r\nThis is not a valid image file "
                  "or its format is not currently supported.");
        EXPECT_EQ(asked.type, mtError);
        EXPECT_TRUE(asked.buttons.contains(mbOK));
    }
    EXPECT_TRUE(main.findChildren<TfmPicturePreview*>().isEmpty());
}

} // namespace
