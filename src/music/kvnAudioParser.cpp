#include "music/kvnAudioParser.h"

std::unique_ptr<TAudioParserClass> TAudioParserClass::Recognize(const QString& fileName)
{
    Q_UNUSED(fileName);
    return nullptr;
}

TTagsInfo TAudioParserClass::Tags() const
{
    return {};
}
