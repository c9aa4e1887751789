/*
 * Checks the rotating quote panel, a widget with a logo, a quote and a signature label that
 * TTestimonials fills from a list. The position in the list is static and outlives each rotator,
 * so the fixture sets it to 0 before every test. Some tests build a rotator on the stack with a
 * list of their own, while the first goes through CreateTestimonials and the shared instance,
 * which TearDown frees. The last test covers only the loading of lists from files.
 */
#include "core/ui/kvnWidgetUtils.h"
#include "views/dialogs/kvnTestimonials.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QWidget>

namespace {

class TestimonialsPanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TTestimonials::SetNextIndex(0);
        panel.resize(400, 200);
        quote->setGeometry(60, 0, 300, 20);
        // Starting hidden means that a panel found visible later was shown by the rotator.
        panel.hide();
    }
    // Runs before the fixture's members are destroyed, so the shared rotator goes while its panel
    // and labels still exist.
    void TearDown() override { FreeTestimonials(); }

    const QVector<TTestimInfo> three = {
        {QStringLiteral("none"), QStringLiteral("First."), QStringLiteral("A")},
        {QString(), QStringLiteral("Second."), QStringLiteral("B")},
        {QString(), QStringLiteral("Third."), QStringLiteral("C")}};
    QWidget panel;
    // The panel is the parent of the three labels and deletes them.
    QLabel* logo = new QLabel(&panel);
    QLabel* quote = new QLabel(&panel);
    QLabel* sign = new QLabel(&panel);
};

TEST_F(TestimonialsPanel, theShippedListIsEmptySoThePanelStaysHidden)
{
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/testimonials/testimonials.json")))
        << "the list is part of the program, empty";
    EXPECT_TRUE(TTestimonials::LoadTestimonials().isEmpty());
    // Shown first, so that the hidden state checked below can only come from CreateTestimonials.
    panel.show();
    CreateTestimonials(&panel, logo, quote, sign);
    ASSERT_NE(Testimonials(), nullptr);
    EXPECT_TRUE(panel.isHidden());
    EXPECT_FALSE(Testimonials()->IsRunning());
    EXPECT_TRUE(quote->text().isEmpty());
}

TEST_F(TestimonialsPanel, quotesFollowInTurnAndTheFirstFollowsTheLast)
{
    TTestimonials rotator(&panel, logo, quote, sign, three);
    EXPECT_FALSE(panel.isHidden());
    EXPECT_TRUE(rotator.IsRunning());
    // The quote gets quotation marks and the signature six leading dots. The fourth row repeats
    // the first because the index wraps from 2 to 0.
    const char* const expected[][2] = {{"\"First.\"", "......A"},
                                       {"\"Second.\"", "......B"},
                                       {"\"Third.\"", "......C"},
                                       {"\"First.\"", "......A"}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(quote->text(), QLatin1String(expected[i][0]));
        EXPECT_EQ(sign->text(), QLatin1String(expected[i][1]));
        rotator.ShowNext();
    }
}

TEST_F(TestimonialsPanel, theNextQuoteSurvivesARecreation)
{
    {
        TTestimonials first(&panel, logo, quote, sign, three);
        // The constructor showed index 0 and this call shows 1, so the rotator built after this
        // scope goes on with 2, "Third."
        first.ShowNext();
        EXPECT_EQ(quote->text(), QStringLiteral("\"Second.\""));
    }
    EXPECT_TRUE(panel.isHidden()) << "a freed rotator hides its panel";
    TTestimonials again(&panel, logo, quote, sign, three);
    EXPECT_EQ(quote->text(), QStringLiteral("\"Third.\""));
}

TEST_F(TestimonialsPanel, theQuoteLabelIsAsHighAsItsLinesNeed)
{
    const QString text = QStringLiteral("A long quote that needs several lines at this width.");
    // Measured with the quotation marks, since the label shows them too.
    const qreal oneLine = FitTextWidth(quote->font(), QLatin1Char('"') + text + QLatin1Char('"'), &panel);
    const struct
    {
        // How many times the text is wider than the label: at 1.5 the label has two thirds of the
        // needed width and takes two lines, and at 2.1 two lines can no longer hold it.
        double ratio;
        int lines;
    } cases[] = {{0.9, 1}, {1.5, 2}, {2.1, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ratio);
        quote->setFixedWidth(int(oneLine / c.ratio));
        TTestimonials rotator(&panel, logo, quote, sign, {{QString(), text, QString()}});
        EXPECT_EQ(quote->height(), c.lines * quote->fontMetrics().height());
    }
}

TEST_F(TestimonialsPanel, brokenOrForeignListsGiveNoQuotes)
{
    QTemporaryDir dir;
    const struct
    {
        const char* name;
        QByteArray content;
        // Entries are judged one by one: in blankQuote the entry of spaces is dropped, while the
        // one without a Sign is kept, which gives 1.
        int count;
    } cases[] = {
        {"notJson", "{{{", 0},
        {"object", "{\"Testim\":\"x\"}", 0},
        {"blankQuote", "[{\"Testim\":\"  \",\"Sign\":\"S\"}, {\"Testim\":\"Kept.\"}]", 1},
        {"wrongTypes", "[1, \"x\", {\"Testim\": 5}]", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QLatin1String(c.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.content);
        file.close();
        EXPECT_EQ(TTestimonials::LoadTestimonials(path).size(), c.count);
    }
    EXPECT_TRUE(TTestimonials::LoadTestimonials(dir.filePath(QStringLiteral("missing"))).isEmpty());
}

} // namespace
