// The notice about an iTunes library that cannot be read: where the file is looked for, its two
// ways out, and a layout with room for its texts.
#include "music/ui/kvnITunesNotice.h"
#include "support/ui/LayoutFaults.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QPushButton>

using namespace kvntest;

namespace {

TEST(ITunesNotice, namesTheFileItLooksForAndBothButtonsEndIt)
{
    const QString file = QStringLiteral("/home/ann/Music/iTunes/iTunes Music Library.xml");
    struct Case
    {
        const char* button;
        int result;
    } cases[] = {{"txtContinue", 1}, {"imgClose", QDialog::Rejected}};
    for (const Case& c : cases) {
        TfmiTunes notice(file);
        notice.show();
        EXPECT_EQ(notice.Text1->text(), "Korvane can not access iTunes media library.");
        EXPECT_TRUE(notice.Text2->text().contains(file)) << notice.Text2->text().toStdString();
        EXPECT_TRUE(LayoutFaults(&notice).isEmpty()) << LayoutFaults(&notice).join('\n').toStdString();
        auto* button = notice.findChild<QPushButton*>(QString::fromLatin1(c.button));
        ASSERT_TRUE(button) << c.button;
        button->click();
        EXPECT_EQ(notice.result(), c.result) << c.button;
        EXPECT_FALSE(notice.isVisible()) << c.button;
    }
}

TEST(ITunesNotice, withoutAMusicFolderItSaysWhereTheFileBelongs)
{
    TfmiTunes notice(QString{});
    EXPECT_TRUE(notice.Text2->text().contains(QLatin1String("in your music folder")));
}

} // namespace
