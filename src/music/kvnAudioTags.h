#pragma once

#include "music/kvnAudioFormat.h"

#include <atomic>
#include <functional>
#include <optional>
#include <QString>
#include <QStringList>

// The names of the eight tag lines GetAudioTagsKey appends, in their order.
extern const char* const kAudioTagNames[8];

// Reads a song's tags and builds its music tag key: the selected fields (bit 0 Title, 1 Artist,
// 2 Album, 3 Track, 4 Year, 5 Genre, 6 Duration, 7 BitRate of `selection`) joined in that order.
// A Track of "0" counts as absent. Strict: the key is empty as soon as a selected field is absent.
// Lenient: absent fields are left out. When the call gets to the key (strict: a key was made), the
// eight lines "Title=..." ... "BitRate=..." are appended to tagList (Duration in whole seconds,
// BitRate in kbit/s; empty values too).
// The key is empty, and the list untouched, when the scan is being stopped, the file is missing or
// no tags could be read. Never throws: a failure is a log line and an empty key.
// cancel: none means the engine's stop request.
QString GetAudioTagsKey(const QString& fileName, QStringList* tagList, bool strict, quint8 selection,
                        const std::atomic<bool>* cancel = nullptr);
// The same with the fields the settings select.
QString GetAudioTagsKey(const QString& fileName, QStringList* tagList, bool strict);
// Reads a song's tags once for both forms: appends the eight lines to tagList as a lenient call does
// and returns the strict key (empty when a selected field is absent). No value, and the list
// untouched, where both forms find no tags: the scan is being stopped, the file is missing or
// unreadable.
std::optional<QString> ReadAudioTagLines(const QString& fileName, QStringList& tagList, quint8 selection,
                                         const std::atomic<bool>* cancel = nullptr);

// Where GetAudioTagsKey reads tags first: FFmpeg unless a test puts another source in its place
// (none puts FFmpeg back). True when the source read the tags.
using TAudioTagSource =
    std::function<bool(const QString& fileName, const std::atomic<bool>* cancel, TTagsInfo& tags)>;
void SetAudioTagSource(TAudioTagSource source);
