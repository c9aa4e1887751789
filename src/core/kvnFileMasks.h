#pragma once

#include <functional>
#include <QString>
#include <QStringList>

// The mask group lists of the settings: comma text, one quoted entry per group, each entry the
// group name, " | " and the masks separated by ";" (or only the masks for a group without name).
namespace KvnFileMasks {

// "Any File | *.*" followed by the nine general groups.
QString DefaultIncludeFileMasks();
// The nine general groups.
QString DefaultExcludeFileMasks();
// Sixteen audio formats, for both music lists.
QString DefaultMusicFileMasks();

// The nine general group names in the order in which partner editions translate them.
QStringList GeneralGroupNames();

// Every group name of `maskList` replaced, ignoring letter case, by `translate` of it.
QString TranslateGroupNames(const QString& maskList,
                            const std::function<QString(const QString&)>& translate);

// Comma text: entries that hold a blank, a comma or a quote are quoted, quotes doubled.
QStringList FromCommaText(const QString& text);
QString ToCommaText(const QStringList& entries);

// The masks of one entry: everything from the second character after the first "|" on, or the
// whole entry when it has no "|".
QString MaskPart(const QString& entry);

} // namespace KvnFileMasks
