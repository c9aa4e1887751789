/*
 * Decides whether a scanned file or folder is left out, by wildcard masks, excluded paths, fixed
 * name lists and scan options. Name masks and path masks share one wildcard matcher and differ in
 * case folding and in whether the end of the text must match. FileSkipReason puts the name tests
 * together with the facts gathered about a file, and the first test that applies gives the reason.
 * Folder exclusion is a separate entry point that takes its own list of paths.
 */
#include "engine/scan/kvnFileFilters.h"

#include "core/kvnPaths.h"
#include "core/kvnSpecialFolders.h"

namespace {

QChar lowerAscii(QChar c)
{
    return c >= QLatin1Char('A') && c <= QLatin1Char('Z') ? QChar(c.unicode() + 32) : c;
}

// Folding works on single UTF-16 units, so it never changes the length of the text being matched.
QChar fold(QChar c)
{
    return c.unicode() < 128 ? lowerAscii(c) : c.toCaseFolded();
}

// Wildcard matching with backtracking to the last "*": linear in practice, never exponential.
template <typename Eq>
bool wildcardMatch(QStringView mask, QStringView text, Eq equal)
{
    qsizetype m = 0, t = 0, starM = -1, starT = 0;
    while (t < text.size()) {
        // The star test comes before the equality test, or a "*" in the text would use up the
        // mask's star as a plain character.
        if (m < mask.size() && mask[m] == QLatin1Char('*')) {
            starM = m++;
            starT = t;
        } else if (m < mask.size() && (mask[m] == QLatin1Char('?') || equal(mask[m], text[t]))) {
            ++m;
            ++t;
        } else if (starM >= 0) {
            // On a mismatch the last star takes one more character and matching resumes behind it.
            // With "*.tmp" and "a.tmp.tmp" the mask runs out at position 5, the star grows, and
            // the second ".tmp" then matches up to the end.
            m = starM + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    // Stars left over match nothing, so "a*" accepts "a".
    while (m < mask.size() && mask[m] == QLatin1Char('*'))
        ++m;
    return m == mask.size();
}

// Handled apart from the matcher, which would demand a dot and so refuse a name like "README".
bool isStarDotStar(const QString& mask)
{
    return mask == QLatin1String("*.*");
}

QString maskUpperAscii(QString text)
{
    for (QChar& c : text) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 32);
    }
    return text;
}

QString filterWithSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

const TFileMaskList& temporaryFileMasks()
{
    static const TFileMaskList masks({QStringLiteral("*.tmp"), QStringLiteral("*.~*")});
    return masks;
}

} // namespace

// The added star makes this a prefix match, and "*" also runs across slashes.
bool MatchPathMask(const QString& AMask, const QString& AText)
{
    if (isStarDotStar(AMask))
        return true;
    return wildcardMatch(QString(AMask + QLatin1Char('*')), AText,
                         [](QChar a, QChar b) { return lowerAscii(a) == lowerAscii(b); });
}

bool MatchFileMask(const QString& mask, const QString& name)
{
    if (isStarDotStar(mask))
        return true;
    return wildcardMatch(mask, name, [](QChar a, QChar b) { return a == b || fold(a) == fold(b); });
}

TFileMaskList::TFileMaskList(const QStringList& masks) : m_masks(masks)
{
    for (const QString& mask : masks)
        m_matchesAll = m_matchesAll || mask == QLatin1String("*") || isStarDotStar(mask);
}

bool TFileMaskList::MatchesAny(const QString& name) const
{
    if (m_matchesAll)
        return true;
    for (const QString& mask : m_masks) {
        if (MatchFileMask(mask, name))
            return true;
    }
    return false;
}

bool IsExcludedFolder(const QStringList& excludePaths, const QString& folder)
{
    for (const QString& entry : excludePaths) {
        if (entry.isEmpty())
            continue;
        if (entry.contains(QLatin1Char('*')) || entry.contains(QLatin1Char('?'))) {
            if (MatchPathMask(maskUpperAscii(filterWithSlash(entry)), maskUpperAscii(filterWithSlash(folder))))
                return true;
        } else if (IsFolderOrBelow(folder, entry)) {
            return true;
        }
    }
    return false;
}

bool IsTemporaryFileName(const QString& name)
{
    return temporaryFileMasks().MatchesAny(name);
}

bool IsSystemFilePath(const QString& path)
{
    return !path.isEmpty() && TKvnSpecialFolders::IsProtectedFolder(path);
}

bool IsBootFileName(const QString& name)
{
    // Asked for every file: a name of another length is none of them, without a comparison.
    static constexpr QLatin1StringView kBoot[] = {
        QLatin1StringView("boot.ini"),    QLatin1StringView("AUTOEXEC.BAT"), QLatin1StringView("IO.SYS"),
        QLatin1StringView("MSDOS.SYS"),   QLatin1StringView("NTDETECT.COM"), QLatin1StringView("ntldr"),
        QLatin1StringView("pagefile.sys")};
    for (const QLatin1StringView boot : kBoot)
        if (name.size() == boot.size() && name.compare(boot, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Returns null when the file stays in the scan. The order of the tests decides which reason is
// given when several apply.
const char* FileSkipReason(const TFileFilterOptions& filter, const TFileFacts& file)
{
    const TKvnScanOptions& o = filter.options;
    if (!filter.includeMasks.MatchesAny(file.name))
        return KvnSkipReason::IncludeMasks;
    if (filter.excludeMasks.MatchesAny(file.name))
        return KvnSkipReason::ExcludeMasks;
    if (o.contains(soSkipZero) && file.size == 0)
        return KvnSkipReason::ZeroSized;
    // A limit of 0 is off, and both limits are inclusive: a minimum of 1024 keeps a file of 1024
    // bytes.
    if (filter.sizeMin > 0 && file.size < filter.sizeMin)
        return KvnSkipReason::MinSize;
    if (filter.sizeMax > 0 && file.size > filter.sizeMax)
        return KvnSkipReason::MaxSize;
    if (o.contains(soSkipCompressed) && file.compressed)
        return KvnSkipReason::Compressed;
    if (!o.contains(soIncludeHidden) && file.name.startsWith(QLatin1Char('.')))
        return KvnSkipReason::IncludeHidden;
    if (o.contains(soSkipTemp) && IsTemporaryFileName(file.name))
        return KvnSkipReason::Temporary;
    if (o.contains(soProtectSystem) && file.systemFolder)
        return KvnSkipReason::ProtectFiles;
    // Boot files and symbolic links are skipped whatever the options say.
    if (IsBootFileName(file.name))
        return KvnSkipReason::SystemCritical;
    if (file.symbolicLink)
        return KvnSkipReason::SymbolicLink;
    // The link count is the same for each name of a file, so all its names are skipped, not all
    // but one.
    if (o.contains(soSkipNtfsHardLinks) && file.linkCount > 1)
        return KvnSkipReason::HardLink;
    return nullptr;
}
