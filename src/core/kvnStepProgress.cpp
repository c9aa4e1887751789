/*
 * Turns a step index and a fraction within that step into one overall fraction, worked out afresh
 * on each call.
 */
#include "core/kvnStepProgress.h"

TStepProgress TStepProgress::Create(const QVector<float>& AStepsPercent)
{
    TStepProgress progress;
    progress.FSteps = AStepsPercent;
    progress.Clear();
    return progress;
}

TStepProgress TStepProgress::FromCount(int n)
{
    return Create(n < 1 ? QVector<float>() : QVector<float>(n, 1.0f / float(n)));
}

void TStepProgress::Clear()
{
    FDone = false;
    FStep = 0;
    FProgress = 0;
}

float TStepProgress::SetProgress(float fraction)
{
    FProgress = fraction;
    return Progress();
}

float TStepProgress::NextStep()
{
    // An empty list gives the bound -1, so the step stays 0.
    if (FStep < FSteps.size() - 1) {
        ++FStep;
        FProgress = 0;
    }
    return Progress();
}

float TStepProgress::Done()
{
    FDone = true;
    return Progress();
}

float TStepProgress::Progress() const
{
    if (FDone)
        return 1;
    if (FSteps.isEmpty())
        return 0;
    float sum = 0;
    for (qint32 i = 0; i < FStep; ++i)
        sum += FSteps[i];
    // Weights 0.25 and 0.75, step 1 half done: 0.25 + 0.5 * 0.75 = 0.625.
    return sum + FProgress * FSteps[FStep];
}
