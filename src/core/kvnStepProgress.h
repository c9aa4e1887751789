#pragma once

#include <QVector>

// The progress of a task made of weighted steps, as one fraction from 0 to 1.
struct TStepProgress
{
    QVector<float> FSteps; // the weight of each step, as given
    qint32 FStep = 0;      // the current step, from 0
    bool FDone = false;
    float FProgress = 0; // fraction of the current step done

    static TStepProgress Create(const QVector<float>& AStepsPercent);
    // n steps of weight 1/n each (none for n below 1).
    static TStepProgress FromCount(int n);

    void Clear();
    float SetProgress(float fraction);
    // Moves to the next step; at the last step nothing changes.
    float NextStep();
    float Done();
    // 1 when done; 0 without steps; else the weights before the current step plus its done part.
    float Progress() const;
};
