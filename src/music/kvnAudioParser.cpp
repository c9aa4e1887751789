/*
 * Finds the one tag reader that accepts a file and turns what it read into eight texts of a common
 * form. Recognize fills a single reader slot of a new parser, and values() looks for the filled
 * slot and converts that reader's fields. The getters reach values() through value(), which turns
 * an exception into an empty text. Tags() is built from the getters, so it shares that protection
 * and adds the trimming.
 */
#include "music/kvnAudioParser.h"

#include "music/kvnFLACfile.h"
#include "music/kvnMP4Tags.h"
#include "music/kvnMPEGaudio.h"
#include "music/kvnOggVorbis.h"
#include "music/kvnRMFile.h"
#include "music/kvnTagBytes.h"
#include "music/kvnWMAfile.h"
#include "platform/BoundedFile.h"

#include <stdexcept>

using namespace kvn::tags;

// Defined here because the header only forward-declares the readers: destroying their unique_ptr
// slots needs the complete types.
TAudioParserClass::TAudioParserClass() = default;
TAudioParserClass::~TAudioParserClass() = default;

std::unique_ptr<TAudioParserClass> TAudioParserClass::Recognize(const QString& fileName)
{
    auto file = kvn::fs::BoundedFile::open(fileName);
    // A file that cannot be opened is an exception, so that a null result is left to mean that no
    // reader accepted it.
    if (!file)
        throw std::runtime_error(file.error().message.toStdString());
    // The file window is local and gone after this return, so the getters must find everything
    // they need already in the reader.
    return Recognize(*file);
}

namespace {

// Hands the reader to the parser's slot when `accepts` says it takes the file.
template <typename Reader, typename Accepts>
bool tryReader(kvn::fs::BoundedFile& file, std::unique_ptr<Reader>& slot, Accepts accepts)
{
    // Each try gets a fresh reader. A refused one is destroyed here with whatever it had read, and
    // its slot stays null.
    auto reader = std::make_unique<Reader>();
    if (!accepts(*reader))
        return false;
    slot = std::move(reader);
    return true;
}

} // namespace

// The || chain stops at the first acceptance, so at most one slot is filled and the later readers
// are not even made. A successful read is not enough: the reader must also call its result valid.
// All readers share one file object, so a later one gets it as the refused ones left it.
std::unique_ptr<TAudioParserClass> TAudioParserClass::Recognize(kvn::fs::BoundedFile& file)
{
    auto p = std::make_unique<TAudioParserClass>();
    // MP4 first, so that an MP4 file is never taken for an MPEG stream.
    const bool accepted =
        tryReader(file, p->fMP4, [&](TMP4Tags& r) { return r.ReadFromFile(file) && r.IsValid; }) ||
        tryReader(file, p->fMPA, [&](TMPEGaudio& r) { return r.ReadFromFile(file) && r.Valid(); }) ||
        tryReader(file, p->fFLAC,
                  [&](TFLACfile& r) { return r.ReadFromFile(file) && r.Exists && r.Valid(); }) ||
        tryReader(file, p->fOGG, [&](TOggVorbis& r) { return r.ReadFromFile(file) && r.Valid(); }) ||
        tryReader(file, p->fWMA, [&](TWMAfile& r) { return r.ReadFromFile(file) && r.Valid; }) ||
        tryReader(file, p->fRM, [&](TRealMediaFile& r) { return r.ReadFromFile(file) && r.IsValid; });
    // The move is needed: without it the conditional expression would have to copy the unique_ptr.
    return accepted ? std::move(p) : nullptr;
}

namespace {

// An MP3 file's tags: from the ID3v2 tag when it exists, else from ID3v1, else from APE; never a
// mix of them.
TTagsInfo mpegValues(const TMPEGaudio& m)
{
    // With none of the three tags the text fields stay empty, but duration and bit rate are still
    // filled in below. The choice rests on Exists alone, so an ID3v2 tag with an empty title hides
    // a title in ID3v1.
    TTagsInfo t;
    if (m.ID3v2.Exists) {
        const TID3v2& v = m.ID3v2;
        // The two empty values hold the places of Duration and BitRate, which come from the audio
        // stream and not from the tag.
        t = {v.Title, v.Artist, v.Album, QString::number(v.Track), v.Year, v.Genre, {}, {}};
    } else if (m.ID3v1.Exists) {
        const TID3v1& v = m.ID3v1;
        t = {v.Title, v.Artist, v.Album, QString::number(v.Track), v.Year, v.Genre(), {}, {}};
    } else if (m.APEtag.Exists) {
        const TAPETag& a = m.APEtag;
        t = {a.SeekField("TITLE"),
             a.SeekField("ARTIST"),
             a.SeekField("ALBUM"),
             a.SeekField("TRACKNUMBER"),
             a.SeekField("DATE") + a.SeekField("YEAR"),
             a.SeekField("GENRE"),
             {},
             {}};
    }
    t.Duration = secondsText(m.Duration());
    t.BitRate = QString::number(m.BitRate());
    return t;
}

} // namespace

// Every branch fills TTagsInfo by position: title, artist, album, track, year, genre, duration,
// bit rate. All eight are strings, so two swapped values would still compile.
TTagsInfo TAudioParserClass::values() const
{
    // A numeric track of 0 becomes "0", not an empty text; the tag key code counts that as absent.
    auto number = [](auto n) { return QString::number(n); };
    if (fMP4) {
        const TMP4Tags& r = *fMP4;
        return {
            r.Title,          r.Artist, r.Album, number(r.Track), r.Year, r.Genre, secondsText(r.Duration),
            number(r.BitRate)};
    }
    if (fMPA)
        return mpegValues(*fMPA);
    if (fFLAC) {
        const TFLACfile& r = *fFLAC;
        return {
            r.Title,          r.Artist, r.Album, r.TrackString, r.Year, r.Genre, secondsText(r.Duration()),
            number(r.Bitrate)};
    }
    if (fOGG) {
        const TOggVorbis& r = *fOGG;
        return {r.Title,
                r.Artist,
                r.Album,
                number(r.Track),
                r.Date,
                r.Genre,
                secondsText(r.Duration()),
                number(r.BitRate())};
    }
    if (fWMA) {
        const TWMAfile& r = *fWMA;
        return {
            r.Title,          r.Artist, r.Album, number(r.Track), r.Year, r.Genre, secondsText(r.Duration),
            number(r.BitRate)};
    }
    // Only title and author are taken from RealMedia; the other six values stay empty.
    if (fRM)
        return {fRM->Title, fRM->Author, {}, {}, {}, {}, {}, {}};
    return {};
}

// Each call builds all eight values and hands out one. If a single conversion in values() throws,
// every getter therefore gives an empty text, not just the one for that field.
QString TAudioParserClass::value(QString TTagsInfo::*field) const
{
    try {
        return values().*field;
    } catch (...) {
        return {};
    }
}

TTagsInfo TAudioParserClass::Tags() const
{
    return {trimmed(GetTitle()), trimmed(GetArtist()), trimmed(GetAlbum()),    trimmed(GetTrack()),
            trimmed(GetYear()),  trimmed(GetGenre()),  trimmed(GetDuration()), trimmed(GetBitRate())};
}

// Like the other getters, this gives the text untrimmed; only Tags() trims.
QString TAudioParserClass::GetTitle() const
{
    return value(&TTagsInfo::Title);
}
QString TAudioParserClass::GetArtist() const
{
    return value(&TTagsInfo::Artist);
}
QString TAudioParserClass::GetAlbum() const
{
    return value(&TTagsInfo::Album);
}
QString TAudioParserClass::GetTrack() const
{
    return value(&TTagsInfo::Track);
}
QString TAudioParserClass::GetYear() const
{
    return value(&TTagsInfo::Year);
}
QString TAudioParserClass::GetGenre() const
{
    return value(&TTagsInfo::Genre);
}
QString TAudioParserClass::GetDuration() const
{
    return value(&TTagsInfo::Duration);
}
QString TAudioParserClass::GetBitRate() const
{
    return value(&TTagsInfo::BitRate);
}
