#include "core/kvnStepProgress.h"

#include <gtest/gtest.h>

TEST(TStepProgress, FromCount_stepsAndLastStepStops)
{
    TStepProgress progress = TStepProgress::FromCount(4);
    progress.NextStep();
    progress.NextStep();
    EXPECT_FLOAT_EQ(progress.SetProgress(0.5f), 0.625f);
    EXPECT_FLOAT_EQ(progress.NextStep(), 0.75f);
    EXPECT_FLOAT_EQ(progress.NextStep(), 0.75f); // already the last step
    EXPECT_EQ(progress.FStep, 3);
    EXPECT_FLOAT_EQ(progress.Done(), 1.0f);
    progress.Clear();
    EXPECT_FLOAT_EQ(progress.Progress(), 0.0f);
}

TEST(TStepProgress, WeightsAreTakenAsGivenAndNoStepsMeansZero)
{
    TStepProgress weighted = TStepProgress::Create({0.2f, 0.8f});
    EXPECT_FLOAT_EQ(weighted.SetProgress(0.5f), 0.1f);
    EXPECT_FLOAT_EQ(weighted.NextStep(), 0.2f);
    EXPECT_FLOAT_EQ(weighted.SetProgress(0.5f), 0.6f);

    TStepProgress none = TStepProgress::FromCount(0);
    EXPECT_FLOAT_EQ(none.SetProgress(0.7f), 0.0f);
    EXPECT_FLOAT_EQ(none.NextStep(), 0.0f);
    EXPECT_FLOAT_EQ(none.Done(), 1.0f);
}
