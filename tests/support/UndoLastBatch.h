#pragma once

#include "engine/actions/kvnFileActions.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/actions/kvnUndo.h"

namespace kvntest {

// Undoes the last batch of `history`, as the window's Undo button does, and returns what came back.
inline TUndoOutcome undoLastBatch(TScanEngine& engine, const TActionHistory& history)
{
    int count = 0;
    quint8 type = 0;
    engine.GetActionInfo(history.fActionNo, count, type);
    TUndoOutcome outcome;
    engine.UndoAction(history.fActionNo, count, history.fActionStarted.value(history.fActionNo - 1), &outcome);
    return outcome;
}

} // namespace kvntest
