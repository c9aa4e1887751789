#pragma once

// The pieces the header readers of FLAC and Ogg Vorbis share (kvnAudioHeaderTags.cpp,
// kvnAudioHeaderTagsOgg.cpp); nothing else includes this.
#include "music/kvnAudioFormat.h"
#include "platform/PosixFs.h"

#include <array>
#include <cstring>
#include <optional>
#include <QByteArray>
#include <utility>
#include <vector>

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

// The decoder's dictionary of tags as the MP3 and MP4 readers fill it: one entry per name, names
// matched without regard to ASCII letter case; a replaced entry gives its place to the last one
// and the new value goes to the end, as the library's own dictionary does (the order decides
// which of two names that a later renaming makes equal wins).
class TDecoderDictionary
{
public:
    void set(const QByteArray& key, const QByteArray& value, bool overwrite = true)
    {
        const qsizetype at = find(key);
        if (at >= 0) {
            if (!overwrite)
                return;
            m_entries[size_t(at)] = m_entries.back();
            m_entries.pop_back();
        }
        m_entries.push_back({key, value});
    }
    void erase(const QByteArray& key)
    {
        const qsizetype at = find(key);
        if (at < 0)
            return;
        m_entries[size_t(at)] = m_entries.back();
        m_entries.pop_back();
    }
    const QByteArray* get(const char* key) const
    {
        const qsizetype at = find(QByteArray::fromRawData(key, qsizetype(std::strlen(key))));
        return at >= 0 ? &m_entries[size_t(at)].second : nullptr;
    }
    bool empty() const { return m_entries.empty(); }
    const std::vector<std::pair<QByteArray, QByteArray>>& entries() const { return m_entries; }

private:
    qsizetype find(const QByteArray& key) const
    {
        for (size_t i = 0; i < m_entries.size(); ++i)
            if (m_entries[i].first.compare(key, Qt::CaseInsensitive) == 0)
                return qsizetype(i);
        return -1;
    }

    std::vector<std::pair<QByteArray, QByteArray>> m_entries;
};

inline quint32 be32(const uchar* p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
}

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
// The same for tags the decoder would keep in `dictionary`.
std::optional<TTagsInfo> tagsOf(const TDecoderDictionary& dictionary, int sampleRate, int channels,
                                double seconds, qint64 bitRate, qint64 fileSize);
// The file's bytes from `offset`, as many as there are up to `size`.
std::optional<QByteArray> readAt(kvn::fs::FileHandle& file, qint64 offset, qint64 size);

// The readers of the two formats, given the file's first bytes and its size.
std::optional<TTagsInfo> flacTags(kvn::fs::FileHandle& file, QByteArray head, qint64 fileSize);
std::optional<TTagsInfo> oggVorbisTags(kvn::fs::FileHandle& file, QByteArray head, qint64 fileSize);
std::optional<TTagsInfo> mp3Tags(kvn::fs::FileHandle& file, QByteArray head, qint64 fileSize);
std::optional<TTagsInfo> mp4Tags(kvn::fs::FileHandle& file, QByteArray head, qint64 fileSize);

} // namespace kvn::headertags
