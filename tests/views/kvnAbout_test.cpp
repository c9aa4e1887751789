/*
 * Checks the about window's texts, links, copy button and OK button without starting a browser.
 * Most tests build a TfmAbout directly; the last one lets Execute build it and closes it from a
 * callback arranged beforehand. The link test replaces the shared shell launcher with a recorder
 * and has to put it back for the tests that run after it.
 */
#include "core/ui/kvnShellUtils.h"
#include "core/WinUtils.h"
#include "support/ui/ModalDriver.h"
#include "views/dialogs/kvnAbout.h"

#include <gtest/gtest.h>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>

namespace {

TEST(About, Texts_nameTheVersionAndTheVendor)
{
    TfmAbout window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("About"));
    EXPECT_EQ(window.txtVersion->text(), QStringLiteral("Version " KORVANE_VERSION));
    EXPECT_FALSE(window.txtReleaseDate->text().isEmpty());
    EXPECT_EQ(window.lbURL->text(), GetWebSiteHost());
    EXPECT_EQ(window.lbHelp->text(), QStringLiteral("Need Help?"));
}

TEST(About, Links_openTheVendorsPages)
{
    QStringList opened;
    // The recorder holds a reference to the local list, so the launcher must be reset before this
    // test returns.
    SetShellLauncher([&](const QString&, const QStringList& args) {
        opened << args.join(QLatin1Char(' '));
        return true;
    });
    TfmAbout window;
    const struct
    {
        QPushButton* link;
        QString url;
    } cases[] = {
        {window.lbURL, GetHomePageURL()},
        {window.lbHelp, GetHelpURL()},
        {window.lbEula, GetEulaURL()},
    };
    for (const auto& c : cases) {
        // Emptied per link, so the comparison demands exactly one launch per click.
        opened.clear();
        c.link->click();
        EXPECT_EQ(opened, QStringList{c.url});
    }
    SetShellLauncher({});
}

TEST(About, ProductInfo_threeLinesOnTheClipboard)
{
    TfmAbout window;
    window.lCopyToClipboard->click();
    const QString info = QGuiApplication::clipboard()->text();
    EXPECT_EQ(info, TfmAbout::ProductInfo());
    const QStringList lines = info.split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 4); // three lines, each ended by CR LF
    EXPECT_TRUE(lines[3].isEmpty());
    EXPECT_EQ(lines[0], QStringLiteral("Product: Korvane"));
    EXPECT_EQ(lines[1], QStringLiteral("Build: " KORVANE_VERSION));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("linux "))) << lines[2].toStdString();
}

TEST(About, Execute_endsWithOk)
{
    // Arranged first, because Execute returns only once the window has been closed.
    kvntest::WhenModal<TfmAbout>([](TfmAbout* w) {
        ASSERT_NE(w, nullptr);
        w->imButton->click();
    });
    EXPECT_EQ(TfmAbout::Execute(), QDialog::Accepted);
}

} // namespace
