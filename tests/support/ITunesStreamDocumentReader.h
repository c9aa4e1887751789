#pragma once

#include "platform/stores/ITunesLibraryDocument.h"

#include <QByteArray>
#include <QString>

namespace kvntest {

// The cuts of an iTunes library document as a pass of Qt's general XML reader makes them: the
// reference that the library's own reader is checked against, piece for piece and value for value.
kvn::Result<kvn::platform::ITunesLibraryDocument> ParseDocumentWithStreamReader(const QString& text);
kvn::Result<kvn::platform::ITunesLibraryDocument> ParseDocumentUtf8WithStreamReader(const QByteArray& utf8);

} // namespace kvntest
