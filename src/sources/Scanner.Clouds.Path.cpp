/*
 * String helpers that split and join separator-delimited paths and turn a path under a provider's
 * root into the provider's own "/"-rooted path.
 */
#include "sources/Scanner.Clouds.Path.h"

QString TCloudsPath::Combine(const QString& APath1, const QString& APath2)
{
    if (APath1.isEmpty())
        return APath2;
    if (APath2.isEmpty())
        return APath1;
    return APath1.endsWith(QLatin1Char('/')) ? APath1 + APath2 : APath1 + QLatin1Char('/') + APath2;
}

QString TCloudsPath::GetDirectoryName(const QString& APath, QChar ASeparator)
{
    const qsizetype last = APath.lastIndexOf(ASeparator);
    return last < 0 ? QString() : APath.left(last + 1);
}

QString TCloudsPath::GetFileName(const QString& APath, QChar ASeparator)
{
    // With no separator lastIndexOf gives -1, so mid starts at 0 and returns the whole path.
    return APath.mid(APath.lastIndexOf(ASeparator) + 1);
}

QString TCloudsPath::PathToCloudsPath(const QString& ARootPath, const QString& APath)
{
    // Only a leading root is cut: a folder that merely contains the root's name further down
    // ("/Dropbox/a/Dropbox/") keeps its own path.
    QString rest = APath;
    if (!ARootPath.isEmpty() && rest.startsWith(ARootPath, Qt::CaseInsensitive))
        rest = rest.mid(ARootPath.size());
    rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // A root given without its last slash leaves one here: "/Dropbox" cut from "/Dropbox/Photos/"
    // gives "/Photos/". Stripping first and adding one back keeps a single leading slash, and the
    // root itself becomes "/".
    while (rest.startsWith(QLatin1Char('/')))
        rest.remove(0, 1);
    return QLatin1Char('/') + rest;
}
