#pragma once

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QVector>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

// The language files as the source tree ships them (resources/languages/<code>.lng), read the way
// a translator's editor reads them, for tests that hold the program's texts against the files.
namespace kvntest {

inline const char* const kShippedLanguageCodes[] = {"br", "ch", "de", "es", "fr", "it",
                                                    "jp", "pt", "ru", "tr", "ua"};

inline QString ShippedLanguagePath(const QString& code)
{
    return QStringLiteral(KORVANE_SOURCE_DIR "/resources/languages/") + code + QStringLiteral(".lng");
}

inline QByteArray ShippedLanguageBytes(const QString& code)
{
    QFile file(ShippedLanguagePath(code));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The lines of a shipped file (UTF-16LE with byte-order mark, CR LF), empty when it is missing.
inline QStringList ShippedLanguageLines(const QString& code)
{
    const QByteArray bytes = ShippedLanguageBytes(code);
    if (!bytes.startsWith("\xFF\xFE"))
        return {};
    QStringDecoder decode(QStringDecoder::Utf16LE);
    QString text = decode(bytes.mid(2));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text.split(QLatin1Char('\n'));
}

// English text (line breaks as shown) -> translation, with the product name filled in; keys are
// case-folded, the first line of a key counts.
class LanguageTable
{
public:
    explicit LanguageTable(const QStringList& lines)
    {
        for (const QString& line : lines) {
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (line.startsWith(QLatin1Char(';')) || eq < 0)
                continue;
            const QString key = named(line.left(eq)).toCaseFolded();
            if (!m_entries.contains(key))
                m_entries.insert(key, named(line.mid(eq + 1)).replace(QStringLiteral("\\n"), QStringLiteral("\n")));
        }
    }
    bool isEmpty() const { return m_entries.isEmpty(); }
    // Whether a shown text is a key, or is glued together from keys (placeholders filled with
    // anything) and runs of blanks, digits and punctuation, as the windows build their captions.
    bool composedOfKeys(const QString& shown) const
    {
        const QString text = keyOf(shown);
        QVector<bool> reached(text.size() + 1, false);
        reached[0] = true;
        for (qsizetype at = 0; at < text.size(); ++at) {
            if (!reached[at])
                continue;
            if (!text[at].isLetter()) {
                reached[at + 1] = true;
                continue;
            }
            for (auto it = m_entries.keyBegin(); it != m_entries.keyEnd(); ++it) {
                const QString& key = *it;
                if (!key.contains(QLatin1Char('%'))) {
                    if (QStringView(text).mid(at).startsWith(key))
                        reached[at + key.size()] = true;
                    continue;
                }
                const QRegularExpressionMatch m =
                    patternOf(key).match(text, at, QRegularExpression::NormalMatch,
                                         QRegularExpression::AnchorAtOffsetMatchOption);
                if (m.hasMatch())
                    reached[m.capturedEnd()] = true;
            }
        }
        return reached[text.size()];
    }
    bool holds(const QString& english) const { return m_entries.contains(keyOf(english)); }
    // The translation, or a null string when the file has none.
    QString of(const QString& english) const { return m_entries.value(keyOf(english)); }

private:
    static QString named(QString text)
    {
        return text.replace(QStringLiteral("$APP_NAME$"), QStringLiteral("Korvane"), Qt::CaseInsensitive);
    }
    static QString keyOf(const QString& english)
    {
        QString key = english;
        key.replace(QStringLiteral("\r\n"), QStringLiteral("\\n")).replace(QLatin1Char('\n'), QStringLiteral("\\n"));
        return named(key).toCaseFolded();
    }
    const QRegularExpression& patternOf(const QString& key) const
    {
        auto it = m_patterns.find(key);
        if (it == m_patterns.end()) {
            static const QRegularExpression placeholder(QStringLiteral("%(\\d+|d|s)"));
            QStringList pieces;
            for (const QString& piece : key.split(placeholder))
                pieces << QRegularExpression::escape(piece);
            const QString pattern = pieces.join(QStringLiteral(".*?"));
            it = m_patterns.insert(key, QRegularExpression(pattern));
        }
        return *it;
    }

    QHash<QString, QString> m_entries;
    mutable QHash<QString, QRegularExpression> m_patterns;
};

} // namespace kvntest
