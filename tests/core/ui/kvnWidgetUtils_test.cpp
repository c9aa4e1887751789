/*
 * Checks text measuring and shortening, the folder choosers and the scaling of icons. Chooser
 * tests either install a function that answers in place of the dialog, or let the real dialog open
 * and reject it from a timer. That function, the remembered start folder, HOME and the settings
 * are shared by the whole process, so the tests put them back or clear them at the end.
 */
#include "core/kvnSettings.h"
#include "core/ui/kvnWidgetUtils.h"
#include "support/ScriptedDialog.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>

namespace {

TEST(kvnWidgetUtils, FitTextWidth_measuresAndSizeReplacesTheFontSize)
{
    QFont font = QApplication::font();
    font.setPointSizeF(10);
    const QString text = QStringLiteral("Some text to measure");
    EXPECT_DOUBLE_EQ(FitTextWidth(font, text), QFontMetricsF(font).horizontalAdvance(text));
    // The size 20 takes the place of the font's 10, so the width should about double; the factor
    // 1.5 leaves room for glyph widths that do not scale evenly.
    EXPECT_GT(FitTextWidth(font, text, nullptr, 20), FitTextWidth(font, text) * 1.5);
    EXPECT_GT(TextHeightForWidth(font, QStringLiteral("a\nb")),
              TextHeightForWidth(font, QStringLiteral("a")) * 1.5);
}

TEST(kvnWidgetUtils, ShortenTextMiddle_keepsBothEndsAndFits)
{
    const QFont font = QApplication::font();
    const QString text = QStringLiteral("/home/user/Documents/projects/very/long/path/report-final.pdf");
    // With one unit more than the text needs, it comes back unchanged and without dots.
    EXPECT_EQ(ShortenTextMiddle(font, text, FitTextWidth(font, text) + 1), text);
    const qreal width = FitTextWidth(font, text) / 2;
    const QString shortened = ShortenTextMiddle(font, text, width);
    EXPECT_LT(FitTextWidth(font, shortened), width);
    ASSERT_TRUE(shortened.contains(QLatin1String("...")));
    // The text has no three dots in a row itself, so cutting at the first ones yields the kept
    // beginning and the kept end, which must both be pieces of the original.
    const QString left = shortened.section(QStringLiteral("..."), 0, 0);
    const QString right = shortened.section(QStringLiteral("..."), 1);
    EXPECT_TRUE(text.startsWith(left));
    EXPECT_TRUE(text.endsWith(right));
    EXPECT_GT(right.size(), 3);
    EXPECT_EQ(ShortenTextMiddle(font, text, 1), QString()); // nothing fits
}

TEST(kvnWidgetUtils, GetLabelOuterHeight_heightAndMargins)
{
    EXPECT_EQ(GetLabelOuterHeight(nullptr), 0);
    QLabel label(QStringLiteral("x"));
    label.setContentsMargins(1, 3, 1, 4);
    label.resize(50, 20);
    // The height of 20 plus the top margin 3 and the bottom margin 4; the side margins of 1 do not
    // count. A null label gives 0.
    EXPECT_EQ(GetLabelOuterHeight(&label), 27);
}

TEST(kvnWidgetUtils, SelectFolderChecked_cancelExclusionAndSuccess)
{
    ScopedScriptedDialog dialogs;
    const QStringList savedExclusions = Settings.PermanentExclusions;
    // Replaces the exclusions for this test, so that /usr is the only excluded folder whatever the
    // settings held before.
    Settings.PermanentExclusions = {QStringLiteral("/usr")};
    QStringList answers;
    bool cancel = false;
    // Answers in place of the dialog: nullopt means cancelled, and a request for a single folder
    // gets just the first answer.
    SetFolderDialog([&](const QString& caption, bool multiple) -> std::optional<QStringList> {
        EXPECT_EQ(caption, QStringLiteral("Pick"));
        if (cancel)
            return std::nullopt;
        return multiple ? answers : answers.mid(0, 1);
    });

    QString folder = QStringLiteral("unchanged");
    cancel = true;
    EXPECT_FALSE(SelectFolderChecked(QStringLiteral("Pick"), folder, false));
    cancel = false;
    answers = {QStringLiteral("/usr/share")};
    // /usr/share lies inside the excluded /usr, so the choice is refused, a message is shown and
    // the caller's variable keeps its old value.
    EXPECT_FALSE(SelectFolderChecked(QStringLiteral("Pick"), folder, false));
    EXPECT_EQ(folder, QStringLiteral("unchanged"));
    EXPECT_EQ(dialogs->count(), 1u); // the exclusion said why
    // The last argument lets an excluded folder through, so the same answer is now accepted and
    // stored.
    EXPECT_TRUE(SelectFolderChecked(QStringLiteral("Pick"), folder, true));
    EXPECT_EQ(folder, QStringLiteral("/usr/share"));
    answers = {QStringLiteral("/usrlocal")}; // not inside /usr
    EXPECT_TRUE(SelectFolderChecked(QStringLiteral("Pick"), folder, false));
    EXPECT_EQ(folder, QStringLiteral("/usrlocal"));

    QStringList list;
    answers = {QStringLiteral("/a"), QStringLiteral("/b")};
    EXPECT_TRUE(SelectFolders(QStringLiteral("Pick"), list));
    EXPECT_EQ(list, answers);
    cancel = true;
    EXPECT_FALSE(SelectFolders(QStringLiteral("Pick"), list));

    // An empty function brings the real dialog back, which later tests rely on.
    SetFolderDialog({});
    Settings.PermanentExclusions = savedExclusions;
}

// The file and folder dialogs never open in the working directory: the folder asked for while it
// exists, else where a dialog was last left, else the home folder.
class DialogStartFolder : public ::testing::Test
{
protected:
    // Points HOME to an empty temporary folder and forgets the last used one, so a test knows
    // exactly where a dialog should start.
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid() && elsewhere.isValid());
        savedHome = qgetenv("HOME");
        qputenv("HOME", home.path().toUtf8());
        RememberFileDialogFolder({});
    }
    void TearDown() override
    {
        qputenv("HOME", savedHome);
        // The remembered folder may be one of this fixture's temporary ones, which are deleted
        // with it, so it must not carry over to other tests.
        RememberFileDialogFolder({});
        SetFolderDialog({});
    }
    QTemporaryDir home;
    QTemporaryDir elsewhere;
    QByteArray savedHome;
};

// Goes through the order of choice. A missing folder first leads to home, but to elsewhere once
// that has been remembered; an existing folder asked for wins over the remembered one.
TEST_F(DialogStartFolder, askedFolderElseLastUsedElseHome)
{
    EXPECT_EQ(FileDialogStartFolder(), home.path());
    EXPECT_EQ(FileDialogStartFolder("/no/such/folder"), home.path());
    EXPECT_EQ(FileDialogStartFolder(elsewhere.path()), elsewhere.path());
    RememberFileDialogFolder(elsewhere.path());
    EXPECT_EQ(FileDialogStartFolder(), elsewhere.path());
    EXPECT_EQ(FileDialogStartFolder("/no/such/folder"), elsewhere.path());
    EXPECT_EQ(FileDialogStartFolder(home.path()), home.path());
}

TEST_F(DialogStartFolder, theFolderDialogOpensThereAndNotInTheWorkingDirectory)
{
    // If both folders were the same, the check at the end could not tell which one the dialog had
    // used.
    ASSERT_NE(QDir::currentPath(), home.path());
    QString shown;
    QTimer look;
    // SelectFolders does not return while its dialog is open, so the timer, running in the
    // dialog's event loop, notes the folder and rejects the dialog. Without the rejection the test
    // would hang.
    QObject::connect(&look, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            if (dialog && dialog->isVisible()) {
                shown = dialog->directory().absolutePath();
                dialog->reject();
            }
        }
    });
    look.start(10);
    QStringList picked;
    EXPECT_FALSE(SelectFolders(QStringLiteral("Folders"), picked));
    look.stop();
    EXPECT_EQ(shown, QDir(home.path()).absolutePath());
}

// Asked from a modal window over the main one (the wizard's "Add"), the folder dialog belongs to
// that window: without a window manager a dialog of no window opens under the others.
TEST_F(DialogStartFolder, theFolderDialogBelongsToTheModalWindowItWasAskedFrom)
{
    QWidget main;
    main.show();
    QDialog wizard(&main);
    QList<QWidget*> owners;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            if (dialog && dialog->isVisible()) {
                // Noted before the rejection, which hides the dialog, so the next tick does not
                // count the same one twice.
                owners << dialog->parentWidget();
                dialog->reject();
            }
        }
    });
    // Runs once the wizard's event loop has started, so the wizard is the open modal window when
    // both choosers look for an owner.
    QTimer::singleShot(0, &wizard, [&] {
        look.start(10);
        QString folder;
        QStringList folders;
        EXPECT_FALSE(SelectFolderChecked(QStringLiteral("Folder"), folder, false));
        EXPECT_FALSE(SelectFolders(QStringLiteral("Folders"), folders));
        look.stop();
        // Ends the exec below, which would otherwise never return.
        wizard.accept();
    });
    wizard.exec();
    // One entry for each chooser, in the order of the calls, and both name the wizard and not the
    // main window.
    EXPECT_EQ(owners, (QList<QWidget*>{&wizard, &wizard}));
}

} // namespace

namespace {

// Pictures of 16, 32 and 64 pixels all come out at the size asked for, so icons side by side
// match whatever sizes the theme (or the style, without one) has.
TEST(IconFillingTest, everyPictureFillsTheSizeAskedFor)
{
    // 16 and 32 must be enlarged to reach 48 and 64 must be reduced, so both directions are
    // covered.
    for (const int side : {16, 32, 64}) {
        SCOPED_TRACE(side);
        QPixmap picture(side, side);
        picture.fill(Qt::red);
        const QPixmap shown = IconFilling(QIcon(picture), QSize(48, 48)).pixmap(QSize(48, 48));
        // The size is taken without the device pixel ratio, so the check also holds on a scaled
        // screen.
        EXPECT_EQ(shown.deviceIndependentSize().toSize(), QSize(48, 48));
    }
    // An icon without a picture stays null, so a caller can still tell that there is nothing to
    // show.
    EXPECT_TRUE(IconFilling(QIcon(), QSize(48, 48)).isNull());
}

} // namespace
