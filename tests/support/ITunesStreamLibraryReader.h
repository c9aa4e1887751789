#pragma once

#include "music/kvnITunesLibraryReader.h"

#include <QByteArray>

namespace kvntest {

// The scan's reading of a library as Qt's general XML stream reader gives it: the reference the
// program's own reader is checked against, value for value.
kvn::Result<TITunesLibraryContent> ParseLibraryWithStreamReader(const QByteArray& text);

} // namespace kvntest
