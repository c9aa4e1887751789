#pragma once

#include <functional>
#include <QString>

// How the mail scanners show a message or a folder of a store: through the desktop's handler of
// the file (a message as a temporary ".eml", a folder in the file manager). Tests install their own.
using TMailOpener = std::function<bool(const QString& path)>;
void SetMailOpener(TMailOpener opener); // an empty one restores xdg-open
bool OpenMailPath(const QString& path);

// Copies a message into a new temporary ".eml" file that outlives the program (the viewer may still
// read it); the file's path, or empty when it could not be written.
QString WriteTemporaryEml(const QByteArray& message);
