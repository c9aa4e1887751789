#pragma once

#include <QChar>
#include <QString>

// The "/"-separated paths of the cloud providers.
class TCloudsPath
{
public:
    // APath1 and APath2 joined by one "/"; either alone when the other is empty.
    static QString Combine(const QString& APath1, const QString& APath2);
    // Up to and including the last separator; empty when there is none.
    static QString GetDirectoryName(const QString& APath, QChar ASeparator = QLatin1Char('/'));
    // After the last separator; the whole path when there is none.
    static QString GetFileName(const QString& APath, QChar ASeparator = QLatin1Char('/'));
    // The cloud path of a virtual path below ARootPath: "/Dropbox/Photos/2019/" under the root
    // "/Dropbox/" gives "/Photos/2019/". The root is matched at the start only, ignoring case.
    static QString PathToCloudsPath(const QString& ARootPath, const QString& APath);
};
