#pragma once

#include "music/kvnAudioFormat.h"
#include "music/kvnHashedFingerprint.h"
#include "platform/Result.h"

#include <atomic>
#include <memory>
#include <QString>
#include <vector>

class TMP4Tags;
class TMPEGaudio;
class TFLACfile;
class TOggVorbis;
class TWMAfile;
class TRealMediaFile;

namespace kvn::fs {
class BoundedFile;
}

// The program's own tag readers, for the files the audio library refuses (broken or unusual files,
// so every reader works through a bounded file window). Recognize hands back a parser holding the
// first reader that accepts the file, asked in this order: MP4, MPEG audio, FLAC, Ogg Vorbis, WMA,
// RealMedia.
class TAudioParserClass
{
public:
    TAudioParserClass();
    ~TAudioParserClass();

    // None when no reader accepts the file; throws when the file cannot be opened.
    static std::unique_ptr<TAudioParserClass> Recognize(const QString& fileName);
    static std::unique_ptr<TAudioParserClass> Recognize(kvn::fs::BoundedFile& file);
    // The eight values of the reader held, each trimmed of blanks and control characters.
    TTagsInfo Tags() const;

    QString GetTitle() const;
    QString GetArtist() const;
    QString GetAlbum() const;
    QString GetTrack() const;
    QString GetYear() const;
    QString GetGenre() const;
    QString GetDuration() const;
    QString GetBitRate() const;

    // The fingerprints of the first 20 s of a song, by image number; BitRate gets the decoder's
    // figure, or -1 (and an error) when the file cannot be decoded.
    static kvn::Result<std::vector<THashedFingerprint>>
    GetFingerprints(const QString& AFileName, float& BitRate, const std::atomic<bool>* cancel = nullptr);

private:
    // The eight values as the reader held gives them, untrimmed.
    TTagsInfo values() const;
    QString value(QString TTagsInfo::*field) const;

    std::unique_ptr<TFLACfile> fFLAC;
    std::unique_ptr<TOggVorbis> fOGG;
    std::unique_ptr<TWMAfile> fWMA;
    std::unique_ptr<TRealMediaFile> fRM;
    std::unique_ptr<TMP4Tags> fMP4;
    std::unique_ptr<TMPEGaudio> fMPA;
};
