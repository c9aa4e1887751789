#include "music/kvnAudioParser.h"

#include "music/kvnFLACfile.h"
#include "music/kvnMPEGaudio.h"
#include "music/kvnOggVorbis.h"
#include "music/kvnTagBytes.h"
#include "platform/BoundedFile.h"

#include <stdexcept>

using namespace kvn::tags;

TAudioParserClass::TAudioParserClass() = default;
TAudioParserClass::~TAudioParserClass() = default;

std::unique_ptr<TAudioParserClass> TAudioParserClass::Recognize(const QString& fileName)
{
    auto file = kvn::fs::BoundedFile::open(fileName);
    if (!file)
        throw std::runtime_error(file.error().message.toStdString());
    return Recognize(*file);
}

std::unique_ptr<TAudioParserClass> TAudioParserClass::Recognize(kvn::fs::BoundedFile& file)
{
    auto parser = std::make_unique<TAudioParserClass>();
    auto mpeg = std::make_unique<TMPEGaudio>();
    if (mpeg->ReadFromFile(file) && mpeg->Valid()) {
        parser->fMPA = std::move(mpeg);
        return parser;
    }
    auto flac = std::make_unique<TFLACfile>();
    if (flac->ReadFromFile(file) && flac->Exists && flac->Valid()) {
        parser->fFLAC = std::move(flac);
        return parser;
    }
    auto ogg = std::make_unique<TOggVorbis>();
    if (ogg->ReadFromFile(file) && ogg->Valid()) {
        parser->fOGG = std::move(ogg);
        return parser;
    }
    return nullptr;
}

TTagsInfo TAudioParserClass::Tags() const
{
    return {trimmed(GetTitle()), trimmed(GetArtist()), trimmed(GetAlbum()),
            trimmed(GetTrack()), trimmed(GetYear()),   trimmed(GetGenre()),
            trimmed(GetDuration()), trimmed(GetBitRate())};
}

namespace {

// An MP3 file's field: from the ID3v2 tag when it exists, else from ID3v1, else from APE.
template <typename V2, typename V1, typename Ape>
QString mpegField(const TMPEGaudio& m, V2 v2, V1 v1, Ape ape)
{
    if (m.ID3v2.Exists)
        return v2(m.ID3v2);
    if (m.ID3v1.Exists)
        return v1(m.ID3v1);
    if (m.APEtag.Exists)
        return ape(m.APEtag);
    return {};
}

} // namespace

QString TAudioParserClass::GetTitle() const
{
    if (fFLAC)
        return fFLAC->Title;
    if (fOGG)
        return fOGG->Title;
    if (fMPA)
        return mpegField(
            *fMPA, [](const TID3v2& t) { return t.Title; }, [](const TID3v1& t) { return t.Title; },
            [](const TAPETag& t) { return t.SeekField("TITLE"); });
    return {};
}

QString TAudioParserClass::GetArtist() const
{
    if (fFLAC)
        return fFLAC->Artist;
    if (fOGG)
        return fOGG->Artist;
    if (fMPA)
        return mpegField(
            *fMPA, [](const TID3v2& t) { return t.Artist; }, [](const TID3v1& t) { return t.Artist; },
            [](const TAPETag& t) { return t.SeekField("ARTIST"); });
    return {};
}

QString TAudioParserClass::GetAlbum() const
{
    if (fFLAC)
        return fFLAC->Album;
    if (fOGG)
        return fOGG->Album;
    if (fMPA)
        return mpegField(
            *fMPA, [](const TID3v2& t) { return t.Album; }, [](const TID3v1& t) { return t.Album; },
            [](const TAPETag& t) { return t.SeekField("ALBUM"); });
    return {};
}

QString TAudioParserClass::GetTrack() const
{
    if (fFLAC)
        return fFLAC->TrackString;
    if (fOGG)
        return QString::number(fOGG->Track);
    if (fMPA)
        return mpegField(
            *fMPA, [](const TID3v2& t) { return QString::number(t.Track); },
            [](const TID3v1& t) { return QString::number(t.Track); },
            [](const TAPETag& t) { return t.SeekField("TRACKNUMBER"); });
    return {};
}

QString TAudioParserClass::GetYear() const
{
    if (fFLAC)
        return fFLAC->Year;
    if (fOGG)
        return fOGG->Date;
    if (fMPA)
        return mpegField(
            *fMPA, [](const TID3v2& t) { return t.Year; }, [](const TID3v1& t) { return t.Year; },
            [](const TAPETag& t) { return t.SeekField("DATE") + t.SeekField("YEAR"); });
    return {};
}

QString TAudioParserClass::GetGenre() const
{
    if (fFLAC)
        return fFLAC->Genre;
    if (fOGG)
        return fOGG->Genre;
    if (fMPA)
        return mpegField(
            *fMPA, [](const TID3v2& t) { return t.Genre; }, [](const TID3v1& t) { return t.Genre(); },
            [](const TAPETag& t) { return t.SeekField("GENRE"); });
    return {};
}

QString TAudioParserClass::GetDuration() const
{
    if (fFLAC)
        return secondsText(fFLAC->Duration());
    if (fOGG)
        return secondsText(fOGG->Duration());
    if (fMPA)
        return secondsText(fMPA->Duration());
    return {};
}

QString TAudioParserClass::GetBitRate() const
{
    if (fFLAC)
        return QString::number(fFLAC->Bitrate);
    if (fOGG)
        return QString::number(fOGG->BitRate());
    if (fMPA)
        return QString::number(fMPA->BitRate());
    return {};
}
