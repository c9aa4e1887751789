#pragma once

// The pieces the header readers of FLAC and Ogg Vorbis share (kvnAudioHeaderTags.cpp,
// kvnAudioHeaderTagsOgg.cpp); nothing else includes this.
#include "music/kvnAudioFormat.h"
#include "platform/PosixFs.h"

#include <array>
#include <cstring>
#include <optional>
#include <QByteArray>

namespace kvn::headertags {

// The tags Tags() asks the container for, by their lower-case names.
constexpr std::array<const char*, 7> kAskedKeys = {"title", "artist", "author", "album",
                                                   "track", "date",   "genre"};

class TComments
{
public:
    // Keeps `value` under `key` (upper-case, as a comment names it). False when that tag is given
    // twice: which one the decoder keeps depends on the order it stores them in.
    bool add(QByteArray key, const QByteArray& value)
    {
        // The decoder's names for the Vorbis comment fields the tags are asked by.
        if (key == "TRACKNUMBER")
            key = "TRACK";
        const QByteArray lower = key.toLower();
        for (size_t i = 0; i < kAskedKeys.size(); ++i) {
            if (lower != kAskedKeys[i])
                continue;
            if (m_values[i])
                return false;
            m_values[i] = value;
        }
        return true;
    }

    const char* value(const char* key) const
    {
        for (size_t i = 0; i < kAskedKeys.size(); ++i)
            if (std::strcmp(key, kAskedKeys[i]) == 0)
                return m_values[i] ? m_values[i]->constData() : nullptr;
        return nullptr;
    }

private:
    std::array<std::optional<QByteArray>, kAskedKeys.size()> m_values;
};

inline quint32 le32(const uchar* p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

// A Vorbis comment block (vendor, then "NAME=value" entries). False where the decoder could read
// it otherwise: a malformed or cut block, a tag given twice, a cover picture (which the decoder
// turns into a stream of its own).
bool readComments(const uchar* p, qint64 size, TComments& into);
// The values, as Tags() of the decoder gives them for these figures and comments; none when the
// length is not one the decoder would keep.
std::optional<TTagsInfo> tagsOf(const TComments& comments, int sampleRate, int channels, double seconds,
                                qint64 bitRate, qint64 fileSize);
// The file's bytes from `offset`, as many as there are up to `size`.
std::optional<QByteArray> readAt(kvn::fs::FileHandle& file, qint64 offset, qint64 size);

// The readers of the two formats, given the file's first bytes and its size.
std::optional<TTagsInfo> flacTags(kvn::fs::FileHandle& file, QByteArray head, qint64 fileSize);
std::optional<TTagsInfo> oggVorbisTags(kvn::fs::FileHandle& file, QByteArray head, qint64 fileSize);

} // namespace kvn::headertags
