#include "platform/PathText.h"

namespace kvn::fs {

QString normalizeSeparators(const QString& path)
{
    // Most paths are clean already (no doubled separator, none at the end): they are shared, not
    // copied, as the walk and every "folder or below" test ask this of each path they compare.
    if (!(path.size() > 1 && path.endsWith(QLatin1Char('/'))) && !path.contains(QLatin1String("//")))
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
    const QString p = normalizeSeparators(path);
    const QString f = normalizeSeparators(folder);
    if (f.isEmpty() || p.isEmpty())
        return false;
    if (f == QLatin1String("/"))
        return p.startsWith(QLatin1Char('/'));
    return p == f || (p.startsWith(f) && p.at(f.size()) == QLatin1Char('/'));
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
