#include "mainwindow/widgets/kvnWrapRow.h"

#include <gtest/gtest.h>
#include <QBoxLayout>
#include <QLabel>

namespace {

// Two captions side by side while the row holds them, one under the other when it does not, and
// never narrower than the wider of them.
TEST(WrapRow, PartsGoOnToASecondLineOnlyWhenTheWidthDoesNotHoldThem)
{
    TWrapRow row;
    auto* first = new QLabel(QStringLiteral("duplicates found 12"), &row);
    auto* second = new QLabel(QStringLiteral("duplicates selected 3"), &row);
    row.Row()->addWidget(first);
    row.Row()->addWidget(second);
    row.Row()->addStretch();
    const int sideBySide = row.SideBySideWidth();
    EXPECT_EQ(sideBySide, first->sizeHint().width() + second->sizeHint().width() + row.Row()->spacing());
    EXPECT_EQ(row.minimumSizeHint().width(), qMax(first->sizeHint().width(), second->sizeHint().width()));

    int fitted = -1;
    row.BeforeFit = [&fitted](int width) { fitted = width; };
    const struct
    {
        int width;
        bool wrapped;
    } cases[] = {
        {sideBySide + 40, false}, {sideBySide, false}, {sideBySide - 1, true}, {sideBySide + 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        row.resize(c.width, 40);
        row.Refit();
        EXPECT_EQ(fitted, c.width) << "the owner is asked first";
        EXPECT_EQ(row.Wrapped(), c.wrapped);
    }
    // A hidden part takes no room.
    second->hide();
    row.resize(first->sizeHint().width(), 40);
    row.Refit();
    EXPECT_FALSE(row.Wrapped());
}

} // namespace
