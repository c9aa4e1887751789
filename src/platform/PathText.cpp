#include "platform/PathText.h"

namespace kvn::fs {

namespace {

// Most paths are normal already: the walk asks these tests of every folder it meets, several
// times, so a path with nothing to collapse is handed back as it is (shared, no copy).
bool isNormal(QStringView path)
{
    const qsizetype n = path.size();
    if (n > 1 && path[n - 1] == QLatin1Char('/'))
        return false;
    const char16_t* d = path.utf16();
    for (qsizetype i = 1; i < n; ++i)
        if (d[i] == u'/' && d[i - 1] == u'/')
            return false;
    return true;
}

} // namespace

QString normalizeSeparators(const QString& path)
{
    if (isNormal(path))
        return path;
    QString out;
    out.reserve(path.size());
    for (const QChar c : path) {
        if (c == QLatin1Char('/') && out.endsWith(QLatin1Char('/')))
            continue;
        out.append(c);
    }
    if (out.size() > 1 && out.endsWith(QLatin1Char('/')))
        out.chop(1);
    return out;
}

bool isSameOrBelow(const QString& path, const QString& folder)
{
    return isSameOrBelowNormal(normalizeSeparators(path), normalizeSeparators(folder));
}

bool isSameOrBelowNormal(QStringView p, QStringView f)
{
    if (f.isEmpty() || p.isEmpty())
        return false;
    if (f == u"/")
        return p.startsWith(QLatin1Char('/'));
    return p.size() >= f.size() && (p.size() == f.size() || p[f.size()] == QLatin1Char('/')) &&
           p.first(f.size()) == f;
}

bool containsComponents(const QString& path, const QString& fragment)
{
    const QString f = normalizeSeparators(fragment);
    if (f.isEmpty())
        return false;
    if (f.startsWith(QLatin1Char('/')))
        return isSameOrBelow(path, f);
    // Framing both with "/" turns a component-boundary match into a plain substring search.
    const QString framedPath = QLatin1Char('/') + normalizeSeparators(path) + QLatin1Char('/');
    const QString framedFragment = QLatin1Char('/') + f + QLatin1Char('/');
    return framedPath.contains(framedFragment);
}

QString baseName(const QString& path)
{
    const QString p = normalizeSeparators(path);
    if (p == QLatin1String("/"))
        return {};
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

QString parentPath(const QString& path)
{
    const QString p = normalizeSeparators(path);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {};
    if (slash == 0)
        return QStringLiteral("/");
    return p.left(slash);
}

} // namespace kvn::fs
