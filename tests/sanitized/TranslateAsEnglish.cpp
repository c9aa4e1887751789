// The parsers of hostile input pass their error texts through the program's translation. Built
// alone for the sanitizers and the fuzzers they carry no language controller: there their texts
// stay English, as the program's are before a language is chosen.
#include "core/kvnLanguages.h"

QString Translate(const QString& text)
{
    return text;
}
