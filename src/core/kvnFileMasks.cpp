/*
 * Supplies the default mask group lists and turns such lists from stored text into entries and
 * back. The defaults are constants already in comma text, so they can be stored as they stand or
 * split with FromCommaText, after which MaskPart cuts the masks out of one entry. ToCommaText is
 * the reverse of FromCommaText, and the two must agree on what counts as a blank and on how a
 * quote is doubled. No state is kept between calls.
 */
#include "core/kvnFileMasks.h"
#include "core/kvnText.h"

namespace KvnFileMasks {

namespace {

// The stored texts, exactly as every earlier version wrote them ("*.BZ2" stands twice).
const char kGeneralGroups[] =
    "\"Adobe Acrobat Files | *.PDF\","
    "\"Archive Files | *.7Z;*.ACE;*.ALZ;*.ARC;*.ARJ;*.BZ2;*.BZ2;*.CAB;*.JAR;*.LZH;*.PAK;*.RAR;*.AT3;*.TGZ;"
    "*.TAR;*.GZ;*.UHA;*.ZIP\","
    "\"MS Office Files | "
    "*.MDB;*.ADP;*.MDA;*.MDE;*.ADE;*.XL;*.XLA;*.XLS*;*.XLT;*.XLM;*.XLC;*.XLW;*.PPS;*.PPT*;"
    "*.DOC*;*.WRI;*.CSV\","
    "\"Music Files | "
    "*.M4A;*.M4P;*.MP2;*.AAC;*.AIFF;*.APE;*.AU;*.FLAC;*.MID;*.MP3;*.OGG;*.WAV;*.WMA;*.MP3PRO;"
    "*.RM;*.RA\","
    "\"Open Office Files | *.ODT;*.ODS;*.ODG;*.ODP;*.ODM;*.ODF\","
    "\"Photo Images | *.BMP;*.GIF;*.ICO;*.JNG;*.JPG;*.JPEG;*.JPE;*.JP2;*.JPC;*.J2K;*.PNG;*.TIF;*.TIFF;*.EPS;"
    "*.CLP;*.CRW;*.CR2;*.DCX;*.EXR;*.KDC;*.PCX;*.PSD;*.RAW;*.SFW;*.WMF\","
    "\"Text Files | *.TXT;*.RTF\","
    "\"Video Files | *.3GP;*.MP4;*.SWF;*.FLA;*.FLV;*.MKV;*.MPEG;*.MPG;*.M1V;*.MP2;*.MPA;*.MPE;*.MOV;*.AVI;"
    "*.WMV;*.DIVX;*.M2TS\","
    "\"Web Files | *.ASP;*.CSS;*.HTML;*.HTM;*.PHP;*.XHTML;*.JS\"";

const char kMusicGroups[] =
    "\"MPEG-4 Audio, iTunes | *.M4A\",\"MPEG-4 Protected | *.M4P\",\"MPEG Audio Layer II | *.MP2\","
    "\"MPEG-2 Advanced Audio Coding  | *.AAC\",\"Audio Interchange File | *.AIFF\",\"Monkey's Audio | "
    "*.APE\","
    "\"AU Audio File | *.AU\",\"Free Lossless Audio Codec | *.FLAC\",\"MIDI-sequention Sound | *.MID\","
    "\"MPEG Audio Layer III | *.MP3\",\"Ogg Vorbis | *.OGG\",\"Waveform Audio | *.WAV\","
    "\"Windows Media Audio | *.WMA\",\"mp3PRO | *.MP3PRO\",\"Real Media | *.RM\",\"Real Audio | *.RA\"";

} // namespace

QString DefaultIncludeFileMasks()
{
    // The first group brings its own comma, which joins it to the constant. Its name is not in
    // GeneralGroupNames, so TranslateGroupNames does not look for it.
    return QStringLiteral("\"Any File | *.*\",") + QString::fromLatin1(kGeneralGroups);
}

QString DefaultExcludeFileMasks()
{
    return QString::fromLatin1(kGeneralGroups);
}

QString DefaultMusicFileMasks()
{
    return QString::fromLatin1(kMusicGroups);
}

QStringList GeneralGroupNames()
{
    return {QStringLiteral(KVN_TEXT("Adobe Acrobat Files")),
            QStringLiteral(KVN_TEXT("Archive Files")),
            QStringLiteral(KVN_TEXT("MS Office Files")),
            QStringLiteral(KVN_TEXT("Music Files")),
            QStringLiteral(KVN_TEXT("Open Office Files")),
            QStringLiteral(KVN_TEXT("Photo Images")),
            QStringLiteral(KVN_TEXT("Text Files")),
            QStringLiteral(KVN_TEXT("Video Files")),
            QStringLiteral(KVN_TEXT("Web Files"))};
}

// Works on the raw text, not entry by entry: a name is replaced wherever it occurs, and each pass
// runs over the result of the one before. The translation goes in unescaped, between the quotes of
// its entry.
QString TranslateGroupNames(const QString& maskList, const std::function<QString(const QString&)>& translate)
{
    QString text = maskList;
    for (const QString& name : GeneralGroupNames())
        text.replace(name, translate(name), Qt::CaseInsensitive);
    return text;
}

QStringList FromCommaText(const QString& text)
{
    // The reading rule of the comma text: a quoted entry runs to its closing quote ("" is a
    // quote inside it); an unquoted one ends at a comma or a blank; blanks between entries skip.
    QStringList entries;
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto skipBlanks = [&] {
        while (i < n && text[i] <= QLatin1Char(' '))
            ++i;
    };
    skipBlanks();
    while (i < n) {
        QString entry;
        if (text[i] == QLatin1Char('"')) {
            ++i;
            while (i < n) {
                if (text[i] == QLatin1Char('"')) {
                    if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
                        entry += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    // Text right after the closing quote starts a new entry even without a comma:
                    // "a"b reads as a and b.
                    ++i;
                    break;
                }
                entry += text[i++];
            }
        } else {
            // Blanks are already skipped, so this adds nothing only at a comma: a,,b gives an
            // empty middle entry, and the comma test below moves i on.
            while (i < n && text[i] > QLatin1Char(' ') && text[i] != QLatin1Char(','))
                entry += text[i++];
        }
        entries << entry;
        skipBlanks();
        if (i < n && text[i] == QLatin1Char(',')) {
            ++i;
            skipBlanks();
            // A comma at the very end stands before one more, empty entry.
            if (i == n)
                entries << QString();
        }
    }
    return entries;
}

QString ToCommaText(const QStringList& entries)
{
    QStringList parts;
    for (const QString& entry : entries) {
        // An empty entry is written as "", or a list holding just that one would read back as no
        // entries.
        bool quote = entry.isEmpty();
        for (QChar c : entry) {
            if (c <= QLatin1Char(' ') || c == QLatin1Char(',') || c == QLatin1Char('"')) {
                quote = true;
                break;
            }
        }
        if (!quote) {
            parts << entry;
            continue;
        }
        QString quoted = entry;
        quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
        parts << QLatin1Char('"') + quoted + QLatin1Char('"');
    }
    return parts.join(QLatin1Char(','));
}

QString MaskPart(const QString& entry)
{
    const qsizetype bar = entry.indexOf(QLatin1Char('|'));
    // Only the first bar counts, and the two characters skipped are the bar and its blank: in
    // "Text Files | *.TXT;*.RTF" the bar is at 11 and the masks start at 13.
    return bar < 0 ? entry : entry.mid(bar + 2);
}

} // namespace KvnFileMasks
