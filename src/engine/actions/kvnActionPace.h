#pragma once

#include <functional>

// The beat between two items of an action (a delete, move, rename, link replacement, undo or a
// store's action). The window installs its pace: it lets its own events through now and then, so
// that the progress shows and a close can be asked, and it answers whether the action is to stop.
// An action asks before each item and, told to stop, ends there: an item is never cut in the
// middle, and what was done stays done. Without an installed pace nothing stops. Main thread only.
namespace KvnActionPace {

// `done` items of `total` are behind the action; true: go on with the next one.
using TPace = std::function<bool(int done, int total)>;
void Install(TPace pace);

// Asked before each item.
bool Next(int done, int total);
// The pace has said stop, and not yet been told that a new action starts.
bool Stopped();
// A new action starts: a stop asked of the one before does not carry over.
void Reset();

} // namespace KvnActionPace
