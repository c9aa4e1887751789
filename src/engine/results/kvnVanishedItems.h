#pragma once

#include <QStringList>

class TScanEngine;

// Files that went away after the scan. An action fails on them (there is nothing left to delete,
// move or link), and without more they would stay listed as ticked copies, counted in the totals.
// A list loaded from a file shows such files as processed (struck through, out of the totals and
// the ticks); these bring an action's vanished files to the same state. Such an item gets no batch
// of its own, so undo passes it over.

// Whether the file at `path` is gone: no name there any more, a path through something that is no
// folder now, or a folder in its place. A file that cannot be looked at (no permission, a failing
// disk) is not taken for gone.
bool ItemFileGone(const QString& path);

// Marks the items of the engine's visible list whose full path is one of `failedPaths` (the items
// an action failed on) and whose file is gone; the others are left alone. Files of a mail store,
// a picture library or a scanner plug-in are not local files and are never marked. Returns the
// number of items marked.
int MarkVanishedItems(TScanEngine& engine, const QStringList& failedPaths);
